/*
 * receiver_playout.c - the receiver's playout: at each tick of the clock,
 * on the timer service's dispatch thread, the frame due (or what stands in
 * for it) through the decoder into the WAV, and the delay moved a frame at
 * a time towards its target.
 */
#include <stdlib.h>
#include <string.h>

#include "receiver_parts.h"

#define HYSTERESIS_NS 5000000 /* the delay may be this much under target, or a frame over */

static void remember(receiver *r, const buffered_frame *f) {
  if (!r->config.keep_frames) return;
  if (r->played_count == r->played_capacity) {
    size_t capacity = r->played_capacity ? 2 * r->played_capacity : 256;
    played_frame *grown = realloc(r->played_frames, capacity * sizeof *grown);
    if (grown == NULL) return;
    r->played_frames = grown;
    r->played_capacity = capacity;
  }
  r->played_frames[r->played_count].timestamp = f->timestamp;
  memcpy(r->played_frames[r->played_count].storage, f->storage, AMRWB_STORAGE_BYTES);
  ++r->played_count;
}

/* Plays the frame due, or what stands in for it, into pcm. */
static void play_due(receiver *r, int64_t now_ns, int16_t pcm[FRAME_SAMPLES]) {
  static const uint8_t no_data[AMRWB_STORAGE_BYTES] = {AMRWB_FT_NO_DATA << 3 | 1 << 2};
  if (r->config.on_play != NULL) r->config.on_play(r->config.hook_context, r->jb.next, now_ns);
  const buffered_frame *f = jitter_buffer_due(&r->jb);
  if (f == NULL) {
    /* In silence (DTX) the decoder goes on with comfort noise; in speech
     * the frame is missing and the decoder conceals it. */
    if (r->in_silence) {
      ++r->comfort;
      decoder_decode(&r->decoder, no_data, false, pcm);
    } else {
      ++r->missing;
      ++r->concealed;
      decoder_conceal(&r->decoder, pcm);
    }
    jitter_buffer_advance(&r->jb);
    return;
  }
  bool bad = !f->good || f->type == AMRWB_FT_SPEECH_LOST;
  r->damaged += bad;
  r->concealed += bad;
  r->no_data += f->type == AMRWB_FT_NO_DATA;
  r->sid += f->type == AMRWB_FT_SID;
  r->in_silence = f->type == AMRWB_FT_SID || f->type == AMRWB_FT_NO_DATA;
  decoder_decode(&r->decoder, f->storage, bad, pcm);
  remember(r, f);
  ++r->played;
  int64_t delay = now_ns - f->media_ns;
  r->delay_sum_ns += delay;
  if (r->played == 1 || delay > r->delay_max_ns) r->delay_max_ns = delay;
  jitter_buffer_advance(&r->jb);
}

/*
 * One tick of the playout clock. The frame due would now be played this
 * long after its fastest arrival; when that is below the target (less the
 * hysteresis), the decoder stretches the sound by one concealed frame and
 * the frame waits a tick; when it is more than a frame (and the hysteresis)
 * above, the frame due is dropped and the next one plays. So the delay
 * moves by one frame at a time, and stays put inside a frame's width.
 */
bool receiver_tick(void *context, uint64_t tick, int64_t now_ns) {
  (void)tick;
  receiver *r = context;
  int16_t pcm[FRAME_SAMPLES];
  pthread_mutex_lock(&r->lock);
  bool more = !(r->draining && r->jb.count == 0);
  r->stopped = !more;
  if (more) {
    int64_t target = r->delay.target_ns;
    int64_t now_delay = now_ns - (media_ns(r, r->jb.next) + r->delay.fastest_ns);
    ++r->ticks;
    if (now_delay < target - HYSTERESIS_NS) {
      ++r->stretched;
      ++r->adaptations;
      if (r->in_silence) {
        static const uint8_t no_data[AMRWB_STORAGE_BYTES] = {AMRWB_FT_NO_DATA << 3 | 1 << 2};
        decoder_decode(&r->decoder, no_data, false, pcm);
      } else {
        decoder_conceal(&r->decoder, pcm);
      }
    } else {
      if (now_delay >= target + FRAME_NS + HYSTERESIS_NS && jitter_buffer_due(&r->jb) != NULL &&
          jitter_buffer_after_due(&r->jb) != NULL) {
        ++r->shrunk;
        ++r->adaptations;
        jitter_buffer_advance(&r->jb);
        now_delay -= FRAME_NS;
      }
      bool from_buffer = jitter_buffer_due(&r->jb) != NULL;
      play_due(r, now_ns, pcm);
      if (r->recovering && from_buffer &&
          now_delay < r->stall_target_ns + FRAME_NS + HYSTERESIS_NS) {
        r->recovering = false;
        int64_t after = now_ns - r->stall_end_ns;
        if (after > r->recovered_ns) r->recovered_ns = after;
      }
    }
  }
  pthread_mutex_unlock(&r->lock);
  if (more) wav_append(&r->wav, pcm, FRAME_SAMPLES);
  return more;
}
