/*
 * video_capture.c - a pcap of the call's video for the tshark check: the
 * sender's RTP packets for a few seconds of the moving picture (STAP-A,
 * FU-A and single NAL unit packets, through the video sender), and from
 * the receiver a compound RR + SDES + PLI, answered by an IDR.
 *
 * usage: video_capture OUT.pcap   (prints the RTP and RTCP ports it used)
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "capture.h"
#include "rtcp.h"
#include "rtcp_pli.h"
#include "video_sender.h"

enum { SENDER_PORT = 40000, RECEIVER_PORT = 40002, PICTURES = 45, PLI_AT = 20 };

static struct sockaddr_in address(uint16_t port) {
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

typedef struct wire {
  capture cap;
  struct sockaddr_in from, to;
} wire;

static void send_datagram(void *context, const uint8_t *datagram, size_t length) {
  wire *w = context;
  capture_datagram(&w->cap, &w->from, &w->to, datagram, length);
}

/* The receiver's compound: RR with no block, its CNAME, the PLI. */
static void send_pli(wire *w, uint32_t media_ssrc) {
  uint8_t b[RTCP_MAX_BYTES];
  size_t n = rtcp_write_rr(b, 0xFEED0001u, NULL);
  n += rtcp_write_sdes(b + n, 0xFEED0001u, "receiver@127.0.0.1");
  n += rtcp_write_pli(b + n, 0xFEED0001u, media_ssrc);
  struct sockaddr_in from = address(RECEIVER_PORT + 1), to = address(SENDER_PORT + 1);
  capture_datagram(&w->cap, &from, &to, b, n);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: video_capture OUT.pcap\n");
    return 2;
  }
  static wire w;
  char error[200];
  if (!capture_open(&w.cap, argv[1], error, sizeof error)) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  w.from = address(SENDER_PORT);
  w.to = address(RECEIVER_PORT);
  video_sender_config config = {320, 240, 15, 300, 1200, 97, 0x5EED0264u, 4242, 90000, NULL};
  video_sender s;
  picture p;
  if (!video_sender_open(&s, &config, error, sizeof error) || !picture_alloc(&p, 320, 240)) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  for (unsigned i = 0; i < PICTURES; ++i) {
    if (i == PLI_AT) {
      send_pli(&w, config.ssrc);
      video_sender_pli(&s);
    }
    picture_draw_test(&p, i);
    video_sender_send(&s, &p, i, send_datagram, &w);
  }
  printf("rtp %d rtcp %d %d: %u pictures, %u packets, %u FU-A, %u STAP-A, %u IDRs\n", RECEIVER_PORT,
         RECEIVER_PORT + 1, SENDER_PORT + 1, s.pictures, s.packets, s.fragments, s.staps,
         s.encoder.idrs);
  picture_free(&p);
  video_sender_close(&s);
  capture_close(&w.cap);
  return 0;
}
