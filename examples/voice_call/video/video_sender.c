/*
 * video_sender.c - encoding pictures and sending them as RTP packets.
 */
#include "video_sender.h"

#include <errno.h>
#include <string.h>

#include "rtp.h"
#include "video_sdp.h"

/* Zeroing first matters beyond the counters: a null h264 is how keep and video_sender_close know
   that no file is kept. */
bool video_sender_open(video_sender *s, const video_sender_config *config, char *error,
                       size_t size) {
  memset(s, 0, sizeof *s);
  s->config = *config;
  s->sequence = config->first_sequence;
  if (config->h264_path != NULL) {
    s->h264 = fopen(config->h264_path, "wb");
    if (s->h264 == NULL) {
      snprintf(error, size, "cannot write '%s': %s", config->h264_path, strerror(errno));
      return false;
    }
  }
  if (!video_encoder_open(&s->encoder, config->width, config->height, config->fps, config->kbps,
                          error, size)) {
    /* A failed open leaves no file behind, so the caller has nothing to close. */
    if (s->h264 != NULL) fclose(s->h264);
    s->h264 = NULL;
    return false;
  }
  return true;
}

/* Computed from index rather than added up per picture, so rounding never accumulates: at 7 fps
   picture 1 is 12857 ticks in, yet picture 7 exactly 90000. The product is 64-bit because index *
   90000 passes 2^32 from index 47722 on. fps must not be 0. */
uint32_t video_sender_timestamp(const video_sender *s, unsigned index) {
  uint64_t ticks = (uint64_t)index * H264_CLOCK_RATE / s->config.fps;
  return s->config.first_timestamp + (uint32_t)ticks; /* modulo 2^32, as RTP has it */
}

/* Keeps the access unit in the .264 file. */
static void keep(video_sender *s, const h264_access_unit *au) {
  /* Write errors are not looked at here; they stay in the stream's error flag until
     video_sender_close reads it. */
  static const uint8_t start_code[4] = {0, 0, 0, 1};
  for (unsigned i = 0; s->h264 != NULL && i < au->count; ++i) {
    fwrite(start_code, 1, sizeof start_code, s->h264);
    fwrite(au->nal[i].bytes, 1, au->nal[i].length, s->h264);
  }
}

bool video_sender_send(video_sender *s, const picture *p, unsigned index, video_send_func send,
                       void *context) {
  h264_access_unit au;
  /* A failed encode returns before any sequence number or counter moves. */
  if (!video_encoder_encode(&s->encoder, p, index, &au)) return false;
  keep(s, &au);
  rtp_header h = {.payload_type = s->config.payload_type,
                  .timestamp = video_sender_timestamp(s, index),
                  .ssrc = s->config.ssrc};
  uint8_t datagram[H264_MTU_MAX];
  h264_packetiser packetiser;
  h264_packetiser_start(&packetiser, au.nal, au.count, s->config.mtu);
  h264_packet_kind kind;
  bool last = false;
  /* The payload is written behind room left for the RTP header, which is then filled in place. */
  for (size_t n;
       (n = h264_packetiser_next(&packetiser, datagram + RTP_HEADER_BYTES, &kind, &last)) != 0;) {
    h.marker = last;
    /* Wraps from 65535 to 0 by its 16-bit type. */
    h.sequence = s->sequence++;
    rtp_write_header(datagram, &h);
    send(context, datagram, RTP_HEADER_BYTES + n);
    ++s->packets;
    s->fragments += kind == H264_FRAGMENT;
    s->staps += kind == H264_STAP;
    s->octets += (uint32_t)n;
  }
  ++s->pictures;
  s->last_timestamp = h.timestamp;
  return true;
}

/* Runs beside the sending thread without a lock, so it must touch no other field of the sender. */
void video_sender_pli(video_sender *s) {
  video_encoder_request_idr(&s->encoder);
  ++s->plis;
}

size_t video_sender_sdp(video_sender *s, char *text, size_t size, uint16_t port) {
  h264_access_unit sets;
  /* Zero also when the encoder yields no parameter sets. Entry 0 is passed as the SPS, entry 1 as
     the PPS. */
  if (!video_encoder_parameter_sets(&s->encoder, &sets)) return 0;
  return video_sdp_write(text, size, port, s->config.payload_type, &sets.nal[0], &sets.nal[1]);
}

bool video_sender_close(video_sender *s) {
  bool ok = true;
  if (s->h264 != NULL) ok = !ferror(s->h264);
  /* fclose flushes what is buffered and can fail by itself; it stands left of && so that it runs
     even after an earlier error. */
  if (s->h264 != NULL) ok = fclose(s->h264) == 0 && ok;
  s->h264 = NULL;
  video_encoder_close(&s->encoder);
  return ok;
}
