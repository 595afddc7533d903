/*
 * video_stream_send.c - the video's sending thread: a picture every 1/fps
 * on an absolute schedule, through the encoder and the packetiser and the
 * impairment onto the video's socket pair, an SR + SDES every second, and
 * an IDR in answer to each PLI the receiver's RTCP carries.
 */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "rtcp.h"
#include "rtcp_pli.h"
#include "video_stream.h"

static void deliver(void *context, const uint8_t *bytes, size_t length) {
  video_stream *v = context;
  if (send(v->tx.rtp, bytes, length, 0) < 0 && errno != ECONNREFUSED) v->failed = true;
}

static void send_one(void *context, const uint8_t *datagram, size_t length) {
  video_stream *v = context;
  /* The capture as sent shows the packet before the network touches it. */
  capture_datagram(v->config.sent, &v->tx.rtp_local, &v->to_rtp, datagram, length);
  impairment_send(&v->imp, datagram, length, 1, v->sender.pictures);
}

static void send_sender_report(video_stream *v, bool bye) {
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_sender_info info = {.packets = v->sender.packets, .octets = v->sender.octets};
  ntp_now(info.ntp);
  /* The media clock at that instant, not the timestamp of a picture: the
   * report that ends the stream comes after the last picture, and one that
   * named the next picture's time would move the receiver's clock a
   * picture ahead. */
  int64_t since_ns = monotonic_ns() - v->send_start_ns;
  info.rtp_timestamp =
      video_sender_timestamp(&v->sender, 0) + (uint32_t)(since_ns / (1000000000 / H264_CLOCK_RATE));
  size_t n = rtcp_write_sr(b, v->sender.config.ssrc, &info);
  char cname[64];
  snprintf(cname, sizeof cname, "video.%d@127.0.0.1", (int)getpid());
  n += rtcp_write_sdes(b + n, v->sender.config.ssrc, cname);
  if (bye) n += rtcp_write_bye(b + n, v->sender.config.ssrc);
  capture_datagram(v->config.sent, &v->tx.rtcp_local, &v->to_rtcp, b, n);
  if (send(v->tx.rtcp, b, n, 0) < 0 && errno != ECONNREFUSED) v->failed = true;
}

/* Reads the receiver's RTCP: a PLI asks the encoder for an IDR. */
static void read_feedback(video_stream *v, int timeout_ms) {
  struct pollfd fd = {.fd = v->tx.rtcp, .events = POLLIN};
  while (poll(&fd, 1, timeout_ms) > 0) {
    uint8_t b[PACKET_MAX_BYTES];
    struct sockaddr_in from;
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(v->tx.rtcp, b, sizeof b, 0, (struct sockaddr *)&from, &from_length);
    if (n <= 0) break;
    capture_datagram(v->config.received, &from, &v->tx.rtcp_local, b, (size_t)n);
    rtcp_pli_found found;
    rtcp_find_pli(b, (size_t)n, v->sender.config.ssrc, &found);
    if (found.count != 0) {
      ++v->plis_received;
      video_sender_pli(&v->sender);
    }
    timeout_ms = 0;
  }
}

static void sleep_until(int64_t when_ns) {
  struct timespec t = {(time_t)(when_ns / 1000000000), (long)(when_ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

static void *send_main(void *context) {
  video_stream *v = context;
  picture p = {0};
  y4m_reader reader = {0};
  const video_sender_config *c = &v->sender.config;
  if (v->config.input != NULL && !y4m_open(&reader, v->config.input, v->error, sizeof v->error)) {
    v->failed = true;
    return NULL;
  }
  if (!picture_alloc(&p, c->width, c->height)) {
    v->failed = true;
    return NULL;
  }
  int64_t start = v->send_start_ns = monotonic_ns(), period = 1000000000 / (int64_t)c->fps;
  int64_t next_report = start;
  for (unsigned i = 0; i < v->config.pictures && !atomic_load(&v->stop); ++i) {
    sleep_until(start + (int64_t)i * period);
    read_feedback(v, 0);
    if (v->config.input != NULL) {
      if (!y4m_read(&reader, &p)) break;
    } else {
      picture_draw_test(&p, i);
    }
    unsigned idrs = v->sender.encoder.idrs;
    if (!video_sender_send(&v->sender, &p, i, send_one, v)) {
      snprintf(v->error, sizeof v->error, "the video encoder failed");
      v->failed = true;
      break;
    }
    if (i > 0 && v->sender.encoder.idrs > idrs) ++v->idr_answers;
    if (monotonic_ns() >= next_report) {
      send_sender_report(v, false);
      next_report += (int64_t)VIDEO_REPORT_INTERVAL_MS * 1000000;
    }
  }
  impairment_flush(&v->imp);
  send_sender_report(v, true);
  /* The receiver's last reports and PLIs, until the call ends. */
  while (!atomic_load(&v->stop)) read_feedback(v, 20);
  picture_free(&p);
  if (v->config.input != NULL) y4m_close(&reader);
  return NULL;
}

bool video_stream_send(video_stream *v, const struct sockaddr_in *to) {
  if (!udp_pair_connect(&v->tx, to, v->error, sizeof v->error)) return false;
  v->to_rtp = *to;
  v->to_rtcp = next_port(to);
  v->imp = (impairment){.random = mix64(v->config.impairment_seed),
                        .loss = v->config.loss,
                        .reorder = v->config.reorder,
                        .duplicate = v->config.duplicate,
                        .deliver = deliver,
                        .context = v};
  if (pthread_create(&v->send_thread, NULL, send_main, v) != 0) {
    snprintf(v->error, sizeof v->error, "cannot start the video's sending thread");
    return false;
  }
  v->sending = true;
  return true;
}
