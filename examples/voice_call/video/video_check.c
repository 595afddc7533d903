/*
 * video_check.c - the loopback call's video against a direct decode.
 */
#include "video_check.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "h264_codec.h"

/* The start codes of an Annex B stream: where each begins, up to max. */
static size_t start_codes(const uint8_t *b, size_t length, size_t *at, size_t max) {
  size_t n = 0;
  for (size_t i = 0; i + 3 <= length && n < max; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      /* A zero just before 00 00 01 belongs to the four-byte form, so the code is taken to begin
         there: in 00 00 00 01 the match is at i = 1 and 0 is stored. Otherwise that zero would
         count as the tail of the unit before. */
      at[n++] = i > 0 && b[i - 1] == 0 ? i - 1 : i;
      i += 2;
    }
  return n;
}

/* The NAL unit after the start code at b + at. */
static const uint8_t *nal_after(const uint8_t *b, size_t at) {
  /* The third byte tells the two forms apart: 1 in 00 00 01, 0 in 00 00 00 01. */
  return b + at + (b[at + 2] == 1 ? 3 : 4);
}

static bool is_slice(const uint8_t *nal) {
  /* The low five bits of the header are the unit's type: 1 is a slice of a non-IDR picture, 5 a
     slice of an IDR. */
  unsigned type = nal[0] & 0x1F;
  return type == 1 || type == 5;
}

/* A slice whose first_mb_in_slice is 0 (ue(v) of one bit 1), or a unit
 * that comes before any slice (SPS, PPS, delimiter, SEI), after a slice:
 * a new access unit. */
static bool begins_unit(const uint8_t *nal) {
  /* 0x67 & 0x1F is 7, an SPS, which begins a unit. For a slice the top bit of the byte after the
     header decides: the second slice of a picture has a first_mb_in_slice above 0, whose code
     starts with a 0 bit, so it stays with the first. */
  unsigned type = nal[0] & 0x1F;
  return is_slice(nal) ? (nal[1] & 0x80) != 0 : type >= 6 && type <= 9;
}

/* Sends one access unit to the decoder and appends the hash of each picture that comes out, so a
   hash's index is its picture's place in decoding order. */
static void decode_unit(video_decoder *d, const uint8_t *bytes, size_t length, picture *p,
                        uint64_t *hash, unsigned *count) {
  if (!video_decoder_send(d, bytes, length)) return;
  /* Runs until the decoder reports 0, nothing more to give. A negative result is passed over, and
     pictures beyond VIDEO_MAX_PICTURES are still taken out but not stored, which keeps hash within
     its allocation. */
  for (int got; (got = video_decoder_receive(d, p)) != 0;)
    if (got > 0 && *count < VIDEO_MAX_PICTURES) hash[(*count)++] = video_picture_hash(p);
}

/* On true the caller owns *bytes and frees it. *length is what fread delivered, which may be less
   than the file's size. */
static bool read_file(const char *path, uint8_t **bytes, size_t *length, char *error, size_t size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    snprintf(error, size, "cannot read '%s': %s", path, strerror(errno));
    return false;
  }
  fseek(file, 0, SEEK_END);
  /* ftell gives -1 on failure. That and an empty file both end as a one-byte block with length 0,
     since malloc(0) may return NULL and would read as out of memory. */
  long n = ftell(file);
  fseek(file, 0, SEEK_SET);
  *bytes = malloc(n > 0 ? (size_t)n : 1);
  *length = *bytes != NULL && n > 0 ? fread(*bytes, 1, (size_t)n, file) : 0;
  fclose(file);
  if (*bytes == NULL) snprintf(error, size, "out of memory");
  return *bytes != NULL;
}

/* Cuts the file into access units at its start codes, decodes them in order into hash, then looks
   up each of the receiver's pictures there by the index its timestamp gives. Differing pictures do
   not make it return false: the caller compares identical with compared. */
bool check_video(const video_stream *v, const char *path, video_check *c) {
  memset(c, 0, sizeof *c);
  uint8_t *b;
  size_t length;
  if (!read_file(path, &b, &length, c->error, sizeof c->error)) return false;
  uint64_t *hash = calloc(VIDEO_MAX_PICTURES, sizeof *hash);
  video_decoder d;
  if (hash == NULL || !video_decoder_open(&d, NULL, 0, c->error, sizeof c->error)) {
    free(hash);
    free(b);
    return false;
  }
  picture p = {0};
  /* Each start code takes at least three bytes, so length / 3 + 1 entries hold them all; the one
     extra is for the end mark. */
  size_t max = length / 3 + 1;
  size_t *at = calloc(max + 1, sizeof *at);
  size_t n = at != NULL ? start_codes(b, length, at, max) : 0;
  /* The end of the data closes the last NAL unit, so at[i + 1] can be read for every i below n. */
  if (n < max + 1 && at != NULL) at[n] = length;
  size_t first = 0;
  bool have_slice = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *nal = nal_after(b, at[i]);
    /* Two start codes with nothing between them leave no header byte to look at. */
    if (nal >= b + at[i + 1]) continue;
    /* Units gather from at[first] until one begins a new access unit after a slice. For SPS, PPS,
       IDR slice, slice of the next picture, the first three go out together and first moves to the
       fourth. */
    if (have_slice && begins_unit(nal)) {
      decode_unit(&d, b + at[first], at[i] - at[first], &p, hash, &c->direct);
      first = i;
      have_slice = false;
    }
    have_slice = have_slice || is_slice(nal);
  }
  /* The last access unit has no successor to push it out of the loop. */
  if (n > 0) decode_unit(&d, b + at[first], length - at[first], &p, hash, &c->direct);
  free(at);
  video_decoder_close(&d);
  picture_free(&p);
  free(b);
  /* Each picture the receiver decoded against the direct decode's of its
   * index, which its timestamp gives. */
  const video_sender_config *s = &v->sender.config;
  for (unsigned i = 0; i < v->decoded_count; ++i) {
    /* Unsigned subtraction stays right when the timestamp wraps: 2000 less a first timestamp of
       4294966296 gives 3000. */
    uint32_t ticks = v->decoded_timestamp[i] - s->first_timestamp;
    /* At 30 pictures a second 9000 ticks give 9000 * 30 / 90000 = 3. Rounding matters where a
       picture's time is no whole number of ticks: at 7 a second, 12857 ticks give 0.99999, which
       must be index 1. */
    unsigned index = (unsigned)llround((double)ticks * s->fps / H264_CLOCK_RATE);
    ++c->compared;
    /* The bound comes first: a picture the direct decode did not reach counts as compared but not
       identical. */
    c->identical += index < c->direct && hash[index] == v->decoded_hash[i];
  }
  free(hash);
  return true;
}

void print_video_summary(const video_stream *v, const video_check *c) {
  const video_sender *s = &v->sender;
  const video_receiver *r = &v->receiver;
  /* A frame rate of 0 in the sender's configuration stands for a call that sends no video; the
     size then comes from the SDP's SPS and the sender's counts are left out. */
  bool sent = s->config.fps != 0;
  if (sent)
    printf("  video              H.264 %ux%u, %u pictures a second, %u kbit/s, MTU %zu\n",
           s->config.width, s->config.height, s->config.fps, s->config.kbps, s->config.mtu);
  else
    printf("  video              H.264 %ux%u (the SDP's), payload type %u\n", v->sdp.sps.width,
           v->sdp.sps.height, v->sdp.payload_type);
  /* Everything below reads the receiver's counts, so a call that received no video ends here with
     the sender's alone. */
  if (!v->received) {
    printf("    pictures         %u sent\n", s->pictures);
    printf("    packets          %u sent (%u FU-A fragments, %u STAP-A)\n", s->packets,
           s->fragments, s->staps);
    printf("    keyframes        %u PLIs received, %u IDRs sent in answer\n", v->plis_received,
           v->idr_answers);
    return;
  }
  if (sent)
    printf("    pictures         %u sent, %u received whole, %u decoded, %u shown, %u frozen\n",
           s->pictures, r->complete, r->decoded, r->shown, r->frozen);
  else
    printf("    pictures         %u received whole, %u decoded, %u shown, %u frozen\n", r->complete,
           r->decoded, r->shown, r->frozen);
  /* A unit decoded after its time is replaced at the next display by the
   * one due then: the viewer never saw it. */
  unsigned fresh_shown = r->shown - r->frozen;
  /* With 100 decoded, 103 shown and 5 of those frozen, 98 were fresh and 2 are reported as never
     shown. */
  if (r->decoded > fresh_shown)
    printf("    not shown        %u decoded after their time, replaced before a display\n",
           r->decoded - fresh_shown);
  if (sent)
    printf(
        "    packets          %u sent (%u FU-A fragments, %u STAP-A), %u received, %u late, "
        "%u duplicated, %u queue full\n",
        s->packets, s->fragments, s->staps, r->packets, r->late, r->duplicates, v->overflow);
  else
    printf(
        "    packets          %u received (%u FU-A fragments, %u STAP-A), %u late, "
        "%u duplicated, %u queue full\n",
        r->packets, r->fragments, r->staps, r->late, r->duplicates, v->overflow);
  printf("    damage           %u access units damaged, %u skipped until an IDR\n", r->damaged,
         r->skipped);
  printf("    keyframes        %u PLIs sent, %u received, %u IDRs sent in answer\n", r->plis,
         v->plis_received, v->idr_answers);
  /* answered includes the late answers, so the ones in time are answered - over_goal: 5 answered
     with 1 over the goal print as 4 and 1. */
  printf(
      "    answers          %u damaged units: %u answered by a new IDR within %d ms, %u "
      "later, %u never; %.0f ms at the most%s\n",
      v->answered + v->never + v->end_pending, v->answered - v->over_goal, VIDEO_ANSWER_GOAL_MS,
      v->over_goal, v->never, v->answer_max_ms, v->end_pending ? " (one too near the end)" : "");
  /* The count is tested first because the mean divides by it; the PSNR line below does the same. */
  if (v->synced > 0)
    printf(
        "    A/V offset       %+.1f ms mean, %+.1f ms largest, over %u pictures shown by the "
        "SRs (%u before both streams' first SR)\n",
        v->av_sum_ms / v->synced, v->av_max_ms, v->synced, v->unsynced);
  else if (v->config.own_clock)
    printf("    A/V offset       none: no audio, the pictures shown on their arrival's clock\n");
  else
    printf("    A/V offset       none: no picture was shown after both streams' first SR\n");
  if (v->psnr_count > 0)
    printf(
        "    PSNR             %.1f dB mean, %.1f dB lowest, of %u pictures shown against "
        "the source\n",
        v->psnr_sum / v->psnr_count, v->psnr_min, v->psnr_count);
  /* c is null when no direct decode was made. */
  if (c != NULL)
    printf(
        "    direct decode    %u of %u pictures decoded equal the direct decode of the "
        "encoder's stream (%u pictures)\n",
        c->identical, c->compared, c->direct);
}
