/*
 * network_queue - the call's one network thread against a simple model:
 * two streams' socket pairs (the voice's and the video's) read by one
 * thread into one queue. Each datagram names the socket it was sent to;
 * the packet that comes out must carry that stream and socket. Then,
 * with nobody taking packets off, a burst over all four sockets: the
 * queue holds exactly its bound, and for each stream what it holds plus
 * what it counted as dropped is what was sent there; and packets taken
 * off but handed on (network_taken not yet called) still count against
 * the bound. Seeded; every wait is bounded. Exit status 0 when all holds, 1 with a line saying what
 * did not.
 *
 * usage: network_queue
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lumo/helpers.h"
#include "net.h"

enum { TARGETS = 2 * NETWORK_MAX_STREAMS, ROUND_TRIPS = 200, BURST = NETWORK_MAX_QUEUED + 64 };

static int failures;
#define CHECK(condition, ...)                         \
  do {                                                \
    if (!(condition)) {                               \
      fprintf(stderr, "network_queue: " __VA_ARGS__); \
      fprintf(stderr, " (%s)\n", #condition);         \
      ++failures;                                     \
    }                                                 \
  } while (0)

static uint64_t next(uint64_t *state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  return *state >> 33;
}

/* Target t: stream t / 2, its RTCP socket when t is odd. */
static const struct sockaddr_in *target_address(udp_pair *pairs, unsigned t) {
  return t % 2 ? &pairs[t / 2].rtcp_local : &pairs[t / 2].rtp_local;
}

static void send_to(int fd, udp_pair *pairs, unsigned t, uint32_t serial) {
  uint8_t b[8] = {(uint8_t)t};
  memcpy(b + 4, &serial, sizeof serial);
  const struct sockaddr_in *to = target_address(pairs, t);
  if (sendto(fd, b, sizeof b, 0, (const struct sockaddr *)to, sizeof *to) != (ssize_t)sizeof b) {
    perror("network_queue: sendto");
    exit(1);
  }
}

static void pause_ms(long ms) {
  struct timespec t = {0, ms * 1000000};
  nanosleep(&t, NULL);
}

/* Sends count datagrams to random targets, counting them by stream, and
 * waits (at most 5 s) until the network thread has queued or dropped them
 * all. */
static void burst(int fd, udp_pair *pairs, network *net, uint64_t *random, unsigned count,
                  unsigned sent[NETWORK_MAX_STREAMS]) {
  unsigned before = 0;
  for (unsigned s = 0; s < NETWORK_MAX_STREAMS; ++s) before += atomic_load(&net->overflow[s]);
  unsigned queued = atomic_load(&net->queued);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned t = (unsigned)(next(random) % TARGETS);
    send_to(fd, pairs, t, i);
    ++sent[t / 2];
  }
  unsigned handled = 0;
  for (int tries = 0; tries < 500 && handled < count; ++tries) {
    pause_ms(10);
    handled = atomic_load(&net->queued) - queued;
    for (unsigned s = 0; s < NETWORK_MAX_STREAMS; ++s) handled += atomic_load(&net->overflow[s]);
    handled -= before;
  }
  CHECK(handled == count, "the network thread handled %u of %u datagrams", handled, count);
}

int main(void) {
  udp_pair pairs[NETWORK_MAX_STREAMS];
  udp_pair *pointers[NETWORK_MAX_STREAMS];
  struct sockaddr_in local = {.sin_family = AF_INET};
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char error[256];
  for (unsigned s = 0; s < NETWORK_MAX_STREAMS; ++s) {
    if (!udp_pair_open(&pairs[s], &local, error, sizeof error)) {
      fprintf(stderr, "network_queue: %s\n", error);
      return 1;
    }
    pointers[s] = &pairs[s];
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  network net;
  if (fd < 0 || !network_start(&net, pointers, NETWORK_MAX_STREAMS, NULL)) {
    fprintf(stderr, "network_queue: cannot start\n");
    return 1;
  }
  uint64_t random = 0x4E4554ull;

  /* One at a time: each comes out tagged with the socket it went to. */
  for (uint32_t i = 0; i < ROUND_TRIPS; ++i) {
    unsigned t = (unsigned)(next(&random) % TARGETS);
    send_to(fd, pairs, t, i);
    packet *p = network_next(&net, 2000);
    CHECK(p != NULL, "datagram %u to target %u never came out", i, t);
    if (p == NULL) break;
    uint32_t serial;
    memcpy(&serial, p->bytes + 4, sizeof serial);
    CHECK(p->length == 8 && serial == i && p->bytes[0] == t, "datagram %u: other bytes", i);
    CHECK(p->stream == t / 2 && p->control == (t % 2 == 1),
          "datagram %u to stream %u%s came out as stream %u%s", i, t / 2, t % 2 ? " RTCP" : "",
          p->stream, p->control ? " RTCP" : "");
    lumo_free(p);
    network_taken(&net);
  }

  /* A burst nobody takes off: the bound holds for all streams together. */
  unsigned sent[NETWORK_MAX_STREAMS] = {0}, held[NETWORK_MAX_STREAMS] = {0};
  burst(fd, pairs, &net, &random, BURST, sent);
  CHECK(atomic_load(&net.queued) == NETWORK_MAX_QUEUED, "%u queued, not the bound %u",
        atomic_load(&net.queued), (unsigned)NETWORK_MAX_QUEUED);
  /* Taken off, but a quarter of them handed on to another thread that
   * has not taken them yet: those still count, and a second burst finds
   * room for the rest alone. */
  packet *handed[NETWORK_MAX_QUEUED / 4];
  unsigned handed_count = 0;
  for (packet *p; handed_count < NETWORK_MAX_QUEUED / 4 && (p = network_next(&net, 0)) != NULL;) {
    if (p->stream < NETWORK_MAX_STREAMS) ++held[p->stream];
    handed[handed_count++] = p;
  }
  for (packet *p; (p = network_next(&net, 0)) != NULL; lumo_free(p)) {
    if (p->stream < NETWORK_MAX_STREAMS) ++held[p->stream];
    network_taken(&net);
  }
  CHECK(atomic_load(&net.queued) == handed_count,
        "%u count against the bound, not the %u handed on", atomic_load(&net.queued), handed_count);
  burst(fd, pairs, &net, &random, BURST, sent);
  CHECK(atomic_load(&net.queued) == NETWORK_MAX_QUEUED, "%u queued after the second burst, not %u",
        atomic_load(&net.queued), (unsigned)NETWORK_MAX_QUEUED);
  for (unsigned i = 0; i < handed_count; ++i) {
    lumo_free(handed[i]);
    network_taken(&net);
  }
  unsigned total = 0;
  for (packet *p; (p = network_next(&net, 0)) != NULL; lumo_free(p)) {
    CHECK(p->stream < NETWORK_MAX_STREAMS, "a packet of stream %u", p->stream);
    if (p->stream < NETWORK_MAX_STREAMS) ++held[p->stream];
    network_taken(&net);
    ++total;
  }
  CHECK(total == NETWORK_MAX_QUEUED - handed_count, "%u taken off after the second burst, not %u",
        total, NETWORK_MAX_QUEUED - handed_count);
  for (unsigned s = 0; s < NETWORK_MAX_STREAMS; ++s) {
    unsigned dropped = atomic_load(&net.overflow[s]);
    CHECK(held[s] + dropped == sent[s], "stream %u: %u sent, %u held and %u dropped", s, sent[s],
          held[s], dropped);
  }
  network_stop(&net);
  close(fd);
  for (unsigned s = 0; s < NETWORK_MAX_STREAMS; ++s) udp_pair_close(&pairs[s]);
  if (failures == 0)
    printf(
        "network_queue: %u datagrams tagged right; two bursts of %u held at %u, %u of it handed "
        "on; the rest counted by stream (%u, %u)\n",
        (unsigned)ROUND_TRIPS, (unsigned)BURST, (unsigned)NETWORK_MAX_QUEUED, handed_count,
        sent[0] - held[0], sent[1] - held[1]);
  return failures == 0 ? 0 : 1;
}
