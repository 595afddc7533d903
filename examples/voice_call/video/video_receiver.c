/*
 * video_receiver.c - putting pictures together, decoding and showing them
 * at their times.
 */
#include "video_receiver.h"

#include <stdlib.h>
#include <string.h>

#include "lumo/helpers.h"

/* Takes RTP packets into the access-unit buffer, and at each display tick takes out the units that
   are due, decodes the complete ones and writes one picture. Packets and ticks meet only in the
   buffer; the newest decoded picture, with its fresh flag, links decoding to showing. Damage found
   while taking units out sets the state from which the PLI decision is made. Opening comes first,
   and closing drains what is left before it releases the decoder and the memory. */
bool video_receiver_open(video_receiver *r, const video_sdp *sdp, const char *path, unsigned fps,
                         char *error, size_t size) {
  memset(r, 0, sizeof *r);
  au_buffer_init(&r->buffer);
  /* Only the pointer is kept, so the string must stay valid until the file has been created. */
  r->path = path;
  r->fps = fps;
  r->unit.bytes = malloc(VIDEO_UNIT_MAX_BYTES);
  r->unit.capacity = VIDEO_UNIT_MAX_BYTES;
  uint8_t sets[2 * H264_SPROP_MAX_BYTES];
  size_t length = 0;
  if (sdp != NULL && sdp->have_sprop) {
    h264_nal nal[2] = {sdp->sprop.sps, sdp->sprop.pps};
    length = h264_annex_b(nal, 2, sets, sizeof sets);
  }
  if (r->unit.bytes == NULL || !video_decoder_open(&r->decoder, sets, length, error, size)) {
    if (r->unit.bytes == NULL) snprintf(error, size, "out of memory");
    free(r->unit.bytes);
    return false;
  }
  return true;
}

void video_receiver_packet(video_receiver *r, struct packet *p, uint32_t extended) {
  ++r->packets;
  au_push pushed = au_buffer_push(&r->buffer, p, extended);
  r->late += pushed == AU_LATE;
  r->duplicates += pushed == AU_DUPLICATE;
  /* The buffer keeps a packet only when it answers AU_BUFFERED; any other is freed here. */
  if (pushed != AU_BUFFERED) lumo_free(p);
}

static void decode(video_receiver *r) {
  if (!video_decoder_send(&r->decoder, r->unit.bytes, r->unit.length)) {
    ++r->undecodable;
    return;
  }
  /* One unit may yield several pictures: the hook sees each, but current keeps only the last. */
  for (int got; (got = video_decoder_receive(&r->decoder, &r->current)) != 0;) {
    if (got < 0) {
      ++r->undecodable;
      continue;
    }
    ++r->decoded;
    r->fresh = true;
    r->current_timestamp = r->unit.timestamp;
    if (r->on_picture != NULL) r->on_picture(r->hook_context, &r->current, &r->unit);
  }
}

/* Takes one unit out and deals with it by its verdict. */
static bool take_unit(video_receiver *r, bool give_up) {
  au_status status = au_buffer_pop(&r->buffer, give_up, &r->unit);
  /* Nothing was ready to come out; the loops that call this stop on it. */
  if (status == AU_NONE) return false;
  r->fragments += r->unit.fragments;
  r->staps += r->unit.staps;
  if (status == AU_DAMAGED) {
    ++r->damaged;
    r->last_damage = r->unit.damage;
    /* Until the caller clears damage_new, further damage leaves the first timestamp in place. */
    if (!r->damage_new) r->damage_timestamp = r->unit.timestamp;
    r->damage_new = true;
    r->pli_sent = false; /* this damage gets a PLI of its own */
  }
  r->skipped += status == AU_SKIPPED;
  if (status == AU_COMPLETE) {
    ++r->complete;
    decode(r);
  }
  return true;
}

static void show(video_receiver *r) {
  if (r->current.y == NULL) return; /* nothing good yet: nothing to show */
  char error[200];
  /* The file is created with the first picture, since its size is not known earlier. If that
     fails, path is cleared so that later ticks do not try again. */
  if (r->out.file == NULL && r->path != NULL &&
      !y4m_create(&r->out, r->path, r->current.width, r->current.height, r->fps, error,
                  sizeof error))
    r->path = NULL;
  if (r->out.file != NULL) y4m_write(&r->out, &r->current);
  ++r->shown;
  r->frozen += !r->fresh;
  r->fresh = false;
}

void video_receiver_tick(video_receiver *r, uint32_t now, uint32_t grace) {
  uint32_t front;
  /* The signed difference orders timestamps across the wrap: front 4294967280 and now 16 give -32,
     so the unit is due. */
  while (au_buffer_front_timestamp(&r->buffer, &front) && (int32_t)(front - now) <= 0) {
    /* With now 10000 and grace 3000, a unit at 6500 is given up, while one at 8000 may still wait
       for its packets. */
    bool give_up = (int32_t)(front - (now - grace)) <= 0;
    if (!take_unit(r, give_up)) break;
  }
  show(r);
}

bool video_receiver_wants_pli(video_receiver *r, int64_t now_ns) {
  /* A receiver that has had damage, or units it cannot decode, asks; one
   * that has had nothing yet waits for the first IDR. */
  if (!r->buffer.need_keyframe || r->damaged + r->skipped == 0) return false;
  /* New damage clears pli_sent, so it is asked for at once; the interval only spaces repeats.
     Returning true already records the PLI as sent, so the caller must send it. */
  if (r->pli_sent && now_ns - r->last_pli_ns < (int64_t)VIDEO_PLI_INTERVAL_MS * 1000000)
    return false;
  r->pli_sent = true;
  r->last_pli_ns = now_ns;
  ++r->plis;
  return true;
}

bool video_receiver_close(video_receiver *r) {
  /* Showing only fresh pictures keeps the drain from adding frozen ones to the file. */
  while (take_unit(r, true))
    if (r->fresh) show(r);
  au_buffer_clear(&r->buffer);
  bool ok = r->out.file == NULL || y4m_finish(&r->out);
  video_decoder_close(&r->decoder);
  picture_free(&r->current);
  free(r->unit.bytes);
  r->unit.bytes = NULL;
  return ok;
}
