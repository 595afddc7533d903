/*
 * check.c - comparing both ends of the loopback call.
 */
#include "check.h"

#include <stdlib.h>
#include <string.h>

#include "codec.h"
#include "wav.h"

/* The encoder's frame with the given timestamp, or null. */
static const uint8_t *encoded_frame(const sender *s, uint32_t timestamp) {
  uint32_t index = (timestamp - s->first_timestamp) / FRAME_SAMPLES;
  if ((timestamp - s->first_timestamp) % FRAME_SAMPLES != 0 || index >= s->tick) return NULL;
  return s->encoded[index];
}

/* Decodes the encoder's frames directly, from the first one played, one
 * for each tick of the playout clock, and compares the result with the WAV
 * the receiver wrote. */
static bool compare_direct_decode(const sender *s, const receiver *r, call_check *check) {
  int16_t *played;
  size_t count;
  if (!wav_read(r->config.output_path, &played, &count, check->error, sizeof check->error))
    return false;
  speech_decoder decoder;
  if (!decoder_open(&decoder)) {
    free(played);
    snprintf(check->error, sizeof check->error, "the AMR-WB decoder did not start");
    return false;
  }
  uint32_t frames = r->ticks, first = r->played_frames[0].timestamp;
  check->decoded = true;
  check->decode_identical = count == (size_t)frames * FRAME_SAMPLES;
  for (uint32_t i = 0; i < frames && check->decode_identical; ++i) {
    const uint8_t *frame = encoded_frame(s, first + i * FRAME_SAMPLES);
    int16_t pcm[FRAME_SAMPLES];
    if (frame == NULL) {
      check->decode_identical = false;
      break;
    }
    decoder_decode(&decoder, frame, false, pcm);
    check->decode_identical = memcmp(pcm, played + (size_t)i * FRAME_SAMPLES, sizeof pcm) == 0;
    if (check->decode_identical) check->samples += FRAME_SAMPLES;
  }
  decoder_close(&decoder);
  free(played);
  return true;
}

bool check_call(const sender *s, const receiver *r, call_check *check) {
  memset(check, 0, sizeof *check);
  for (size_t i = 0; i < r->played_count; ++i) {
    const uint8_t *frame = encoded_frame(s, r->played_frames[i].timestamp);
    ++check->frames;
    if (frame == NULL) continue;
    size_t bytes = 1 + ((size_t)amrwb_frame_bits(frame[0] >> 3 & 15u) + 7) / 8;
    check->identical += memcmp(frame, r->played_frames[i].storage, bytes) == 0;
  }
  if (r->concealed == 0 && r->adaptations == 0 && r->played_count > 0)
    return compare_direct_decode(s, r, check);
  return true;
}
