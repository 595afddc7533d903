/*
 * video_rtp_receive.c - the video layer's receiver for the interop test:
 * takes one H.264 RTP stream on a UDP port until it has been idle for two
 * seconds, then the sender's SDP (sprop-parameter-sets through
 * DecodeBase64, the picture size from the SPS), puts the access units
 * together in the access-unit buffer and decodes every complete one into a
 * YUV4MPEG2 file. Exits 0 when every access unit on the wire was complete
 * and decoded.
 *
 * usage: video_rtp_receive PORT SDP_FILE OUT.y4m
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "au_buffer.h"
#include "h264_codec.h"
#include "lumo/helpers.h"
#include "net.h"
#include "rtp.h"
#include "video_sdp.h"
#include "y4m.h"

enum { MAX_PACKETS = 20000, FIRST_WAIT_MS = 20000, IDLE_MS = 2000 };

static packet *packets[MAX_PACKETS];

static int open_socket(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  struct sockaddr_in local = {.sin_family = AF_INET, .sin_port = htons(port)};
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
    perror("bind");
    exit(1);
  }
  return fd;
}

/* Takes datagrams until the stream has been idle; returns their count. */
static unsigned receive_all(int rtp, int rtcp) {
  unsigned count = 0;
  struct pollfd fds[2] = {{.fd = rtp, .events = POLLIN}, {.fd = rtcp, .events = POLLIN}};
  while (count < MAX_PACKETS && poll(fds, 2, count == 0 ? FIRST_WAIT_MS : IDLE_MS) > 0) {
    uint8_t ignored[PACKET_MAX_BYTES];
    if (fds[1].revents & POLLIN) recv(rtcp, ignored, sizeof ignored, 0); /* sender reports */
    if (!(fds[0].revents & POLLIN)) continue;
    packet *p = lumo_malloc(sizeof *p + PACKET_MAX_BYTES);
    ssize_t n = recv(rtp, p->bytes, PACKET_MAX_BYTES, 0);
    p->length = n > 0 ? (uint16_t)n : 0;
    packets[count++] = p;
  }
  return count;
}

static bool read_sdp(const char *path, video_sdp *v) {
  char text[4096], error[200], line[200];
  FILE *file = fopen(path, "r");
  size_t n = file != NULL ? fread(text, 1, sizeof text - 1, file) : 0;
  if (file != NULL) fclose(file);
  text[n] = '\0';
  if (!video_sdp_read(text, v, error, sizeof error)) {
    fprintf(stderr, "%s: %s\n", path, error);
    return false;
  }
  video_sdp_describe(v, line, sizeof line);
  printf("%s\n", line);
  return true;
}

typedef struct counts {
  unsigned units, marked, complete, damaged, skipped, pictures;
} counts;

/* What the pictures go through on their way to the file. */
typedef struct sink {
  video_decoder decoder;
  picture picture;
  const char *path;
  y4m_writer out;
  counts c;
} sink;

static void decode(sink *s, const uint8_t *bytes, size_t length) {
  video_decoder_send(&s->decoder, bytes, length);
  while (video_decoder_receive(&s->decoder, &s->picture) == 1) {
    char error[200];
    if (s->out.file == NULL && !y4m_create(&s->out, s->path, s->picture.width, s->picture.height,
                                           15, error, sizeof error)) {
      fprintf(stderr, "%s\n", error);
      exit(1);
    }
    y4m_write(&s->out, &s->picture);
    ++s->c.pictures;
  }
}

/* The units on the wire: the runs of one timestamp in sequence order. */
static void count_units(unsigned n, counts *c) {
  rtp_header h;
  uint32_t last = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (!rtp_read_header(packets[i]->bytes, packets[i]->length, &h)) continue;
    if (c->units == 0 || h.timestamp != last) ++c->units;
    c->marked += h.marker;
    last = h.timestamp;
  }
}

static void take(sink *s, au_buffer *b, access_unit *au, bool end) {
  for (au_status status; (status = au_buffer_pop(b, end, au)) != AU_NONE;) {
    if (status == AU_COMPLETE) {
      ++s->c.complete;
      decode(s, au->bytes, au->length);
    }
    if (status == AU_DAMAGED) fprintf(stderr, "damaged: %s\n", au->damage), ++s->c.damaged;
    s->c.skipped += status == AU_SKIPPED;
  }
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: video_rtp_receive PORT SDP_FILE OUT.y4m\n");
    return 2;
  }
  uint16_t port = (uint16_t)atoi(argv[1]);
  int rtp = open_socket(port), rtcp = open_socket((uint16_t)(port + 1));
  printf("listening on %u\n", port);
  fflush(stdout);
  unsigned n = receive_all(rtp, rtcp);
  static video_sdp v;
  if (!read_sdp(argv[2], &v)) return 1;
  static sink s;
  char error[200];
  s.path = argv[3];
  static uint8_t sets[2 * H264_SPROP_MAX_BYTES], unit_bytes[1 << 20];
  h264_nal parameter_sets[2] = {v.sprop.sps, v.sprop.pps};
  size_t length = v.have_sprop ? h264_annex_b(parameter_sets, 2, sets, sizeof sets) : 0;
  if (!video_decoder_open(&s.decoder, sets, length, error, sizeof error)) return 1;
  count_units(n, &s.c);

  au_buffer b;
  au_buffer_init(&b);
  access_unit au = {.bytes = unit_bytes, .capacity = sizeof unit_bytes};
  uint16_t highest = 0;
  uint32_t cycles = 0;
  for (unsigned i = 0; i < n; ++i) {
    rtp_header h;
    if (!rtp_read_header(packets[i]->bytes, packets[i]->length, &h) ||
        h.payload_type != v.payload_type) {
      lumo_free(packets[i]);
      continue;
    }
    /* the extended number, as the reception statistics keep it */
    if (i > 0 && h.sequence < highest && highest - h.sequence > 0x8000) cycles += 65536;
    if (i == 0 || (uint16_t)(h.sequence - highest) < 0x8000) highest = h.sequence;
    if (au_buffer_push(&b, packets[i], cycles + h.sequence) != AU_BUFFERED) lumo_free(packets[i]);
    take(&s, &b, &au, false);
  }
  take(&s, &b, &au, true);
  decode(&s, NULL, 0); /* what a reordering stream still holds */
  au_buffer_clear(&b);
  bool written = s.out.file == NULL || y4m_finish(&s.out);
  printf(
      "%u packets, %u access units on the wire (%u marked), %u complete, %u damaged, "
      "%u skipped, %u pictures decoded\n",
      n, s.c.units, s.c.marked, s.c.complete, s.c.damaged, s.c.skipped, s.c.pictures);
  video_decoder_close(&s.decoder);
  picture_free(&s.picture);
  return written && s.c.units > 0 && s.c.complete == s.c.units && s.c.pictures == s.c.units ? 0 : 1;
}
