/*
 * hostile_peer - an RTP sender that means harm: it sends a genuine AMR-WB
 * stream (100 packets of one 12.65 kbit/s frame of seeded bits, 20 ms
 * apart, SR + SDES, then SR + SDES + BYE) to a --listen receiver, with one
 * attack of a table mixed in, and counts the receiver's reports that reach
 * its own RTCP socket. The attacks are the ways a peer hurt the receiver
 * before it validated sources and bounded what a peer controls.
 *
 * usage: hostile_peer ATTACK HOST PORT SEED
 * prints: "sent N rr M ssrc S lost L" (M: receiver reports about our
 * SSRC S, L: the cumulative lost of the last)
 */
#include <arpa/inet.h>
#include <errno.h>
#include <inttypes.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "amrwb_payload.h"
#include "rtcp.h"
#include "rtp.h"

enum { PACKETS = 100, FRAME_SAMPLES = 320 };

static uint64_t state;
static uint32_t next_random(void) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(state >> 32);
}

static int rtp_fd, rtcp_fd, stray_fd;
static struct sockaddr_in to_rtp, to_rtcp;
static uint32_t ssrc, timestamp0;
static uint16_t sequence0;
static unsigned sent, reports;
static int32_t last_lost;
static const char *our_cname = "hostile@test";

static void send_to(int fd, const struct sockaddr_in *to, const uint8_t *b, size_t n) {
  if (sendto(fd, b, n, 0, (const struct sockaddr *)to, sizeof *to) >= 0) ++sent;
}

/* One RTP packet of count frames of the given type, payload in the format. */
static size_t media(uint8_t *b, uint32_t s, uint16_t seq, uint32_t ts, unsigned type,
                    unsigned count, amrwb_format format) {
  static amrwb_dsp_frame frames[4000];
  rtp_header h = {
      .marker = seq == sequence0, .payload_type = 96, .sequence = seq, .timestamp = ts, .ssrc = s};
  size_t n = rtp_write_header(b, &h);
  for (unsigned i = 0; i < count; ++i) {
    frames[i].type = (uint8_t)type;
    frames[i].good = true;
    for (size_t w = 0; w < sizeof frames[i].words; ++w) frames[i].words[w] = (uint8_t)next_random();
  }
  return n + amrwb_payload_write(format, AMRWB_CMR_NONE, frames, count, b + n, 9000 - n);
}

static void send_media(uint32_t s, uint16_t seq, uint32_t ts) {
  uint8_t b[9000];
  send_to(rtp_fd, &to_rtp, b, media(b, s, seq, ts, AMRWB_FT_12_65, 1, AMRWB_BANDWIDTH_EFFICIENT));
}

static void send_control(int fd, uint32_t s, const char *cname, bool bye) {
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_sender_info info = {.rtp_timestamp = timestamp0, .packets = PACKETS, .octets = 0};
  ntp_now(info.ntp);
  size_t n = rtcp_write_sr(b, s, &info);
  n += rtcp_write_sdes(b + n, s, cname);
  if (bye) n += rtcp_write_bye(b + n, s);
  send_to(fd, &to_rtcp, b, n);
}

static void read_reports(void) {
  uint8_t b[RTCP_MAX_BYTES];
  ssize_t got;
  while ((got = recv(rtcp_fd, b, sizeof b, MSG_DONTWAIT)) > 0) {
    static rtcp_compound c;
    const char *why;
    if (!rtcp_read(b, (size_t)got, &c, &why)) continue;
    for (unsigned i = 0; i < c.blocks; ++i) {
      if (c.block[i].ssrc != ssrc) continue;
      ++reports;
      last_lost = c.block[i].lost;
    }
  }
}

static int bound_pair(uint16_t *port) {
  for (int tries = 0; tries < 100; ++tries) {
    struct sockaddr_in a = {.sin_family = AF_INET};
    a.sin_port = htons((uint16_t)(20000 + 2 * (next_random() % 5000)));
    int fd = socket(AF_INET, SOCK_DGRAM, 0), fd2 = socket(AF_INET, SOCK_DGRAM, 0);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) == 0) {
      a.sin_port = htons((uint16_t)(ntohs(a.sin_port) + 1));
      if (bind(fd2, (struct sockaddr *)&a, sizeof a) == 0) {
        *port = (uint16_t)(ntohs(a.sin_port) - 1);
        rtcp_fd = fd2;
        return fd;
      }
    }
    close(fd);
    close(fd2);
  }
  return -1;
}

static void sleep_until(const struct timespec *t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, t, NULL) == EINTR) {
  }
}

/* The attack, before packet i of the stream (i == PACKETS: before the BYE). */
static void attack(const char *name, unsigned i) {
  uint8_t b[9000];
  uint16_t seq = (uint16_t)(sequence0 + i);
  uint32_t ts = timestamp0 + i * FRAME_SAMPLES;
  if (strcmp(name, "stray-ssrc-first") == 0 && i == 0) {
    /* Another source's packet and BYE first, from another socket. */
    size_t n = media(b, ssrc ^ 0xFFFF, 7, 12345, AMRWB_FT_12_65, 1, AMRWB_BANDWIDTH_EFFICIENT);
    if (sendto(stray_fd, b, n, 0, (struct sockaddr *)&to_rtp, sizeof to_rtp) >= 0) ++sent;
  } else if (strcmp(name, "stray-bye") == 0 && i == 50) {
    send_control(stray_fd, ssrc ^ 0xFFFF, "stray@nowhere", true);
  } else if (strcmp(name, "sequence-30000-ahead") == 0 && i == 50) {
    send_media(ssrc, (uint16_t)(seq + 30000), ts);
  } else if (strcmp(name, "five-1000-ahead") == 0 && i == 50) {
    for (unsigned k = 0; k < 5; ++k)
      send_media(ssrc, (uint16_t)(seq + 1000 + k), ts + (1000 + k) * FRAME_SAMPLES);
  } else if (strcmp(name, "timestamp-2^31") == 0 && i == 50) {
    send_media(ssrc, seq, ts + 0x80000000u);
  } else if (strcmp(name, "timestamp-200-frames") == 0 && i == 50) {
    send_media(ssrc, seq, ts + 200 * FRAME_SAMPLES);
  } else if (strcmp(name, "4000-no-data") == 0 && i == 50) {
    size_t n = media(b, ssrc, seq, ts, AMRWB_FT_NO_DATA, 4000, AMRWB_BANDWIDTH_EFFICIENT);
    send_to(rtp_fd, &to_rtp, b, n);
  } else if (strcmp(name, "oversized") == 0 && i == 50) {
    size_t n = media(b, ssrc, seq, ts, AMRWB_FT_12_65, 1, AMRWB_BANDWIDTH_EFFICIENT);
    memset(b + n, 0, sizeof b - n);
    send_to(rtp_fd, &to_rtp, b, sizeof b);
  } else if (strcmp(name, "empty-sdes") == 0 && i == 10) {
    static const uint8_t rr_empty_sdes[] = {0x80, 201, 0, 1, 0, 0, 0, 0, 0x80, 202, 0, 0};
    memcpy(b, rr_empty_sdes, sizeof rr_empty_sdes);
    b[4] = (uint8_t)(ssrc >> 24), b[5] = (uint8_t)(ssrc >> 16), b[6] = (uint8_t)(ssrc >> 8),
    b[7] = (uint8_t)ssrc;
    send_to(rtcp_fd, &to_rtcp, b, sizeof rr_empty_sdes);
  } else if (strcmp(name, "flood") == 0 && i == 0) {
    /* 150,000 datagrams as fast as they go: one byte, or a packet of 4000
     * NO_DATA frames that costs the receiver a walk of its ToC. */
    size_t n = media(b, ssrc, seq, ts, AMRWB_FT_NO_DATA, 4000, AMRWB_BANDWIDTH_EFFICIENT);
    for (unsigned k = 0; k < 150000; ++k)
      send_to(stray_fd, &to_rtp, k % 2 ? b : (const uint8_t *)"x", k % 2 ? n : 1);
    struct timespec settle = {0, 300000000};
    nanosleep(&settle, NULL);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: hostile_peer ATTACK HOST PORT SEED\n");
    return 2;
  }
  const char *name = argv[1];
  state = strtoull(argv[4], NULL, 0);
  to_rtp = (struct sockaddr_in){.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[3]))};
  inet_pton(AF_INET, argv[2], &to_rtp.sin_addr);
  to_rtcp = to_rtp;
  to_rtcp.sin_port = htons((uint16_t)(atoi(argv[3]) + 1));
  uint16_t port;
  rtp_fd = bound_pair(&port);
  stray_fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (rtp_fd < 0 || stray_fd < 0) {
    fprintf(stderr, "hostile_peer: no sockets\n");
    return 1;
  }
  ssrc = next_random();
  sequence0 = (uint16_t)next_random();
  timestamp0 = next_random();
  bool octet = strcmp(name, "octet-aligned") == 0;
  /* A CNAME that would clear the screen and ring the bell. */
  if (strcmp(name, "cname-escapes") == 0) our_cname = "\x1b[2J\x1b[Hgotcha\x07\xff";
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  for (unsigned i = 0; i <= PACKETS; ++i) {
    attack(name, i);
    if (i == PACKETS) break;
    uint8_t b[9000];
    uint16_t seq = (uint16_t)(sequence0 + i);
    uint32_t ts = timestamp0 + i * FRAME_SAMPLES;
    send_to(rtp_fd, &to_rtp, b,
            media(b, ssrc, seq, ts, AMRWB_FT_12_65, 1,
                  octet ? AMRWB_OCTET_ALIGNED : AMRWB_BANDWIDTH_EFFICIENT));
    if (i == 20) send_control(rtcp_fd, ssrc, our_cname, false);
    read_reports();
    t.tv_nsec += 20000000;
    if (t.tv_nsec >= 1000000000) t.tv_sec += 1, t.tv_nsec -= 1000000000;
    sleep_until(&t);
  }
  send_control(rtcp_fd, ssrc, our_cname, true);
  struct pollfd p = {.fd = rtcp_fd, .events = POLLIN};
  for (int k = 0; k < 10 && poll(&p, 1, 100) >= 0; ++k) read_reports();
  printf("sent %u rr %u ssrc %08" PRIX32 " lost %" PRId32 "\n", sent, reports, ssrc, last_lost);
  return 0;
}
