/*
 * net.c - the call's sockets and its network thread.
 */
#include "net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lumo/helpers.h"

/* Opens the call's RTP and RTCP socket pairs and runs the one thread that reads them. That thread
   polls the sockets, stamps each datagram and puts it on a queue, from which the receiving side
   takes it with network_next; network_taken then makes room under the shared bound. A pair is
   opened, optionally connected, and then given to network_start, which keeps only the pointer, so
   it must stay open and in place until network_stop has joined the thread. */
int64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int parse_address(const char *text, bool host_optional, struct sockaddr_in *address, char *error,
                  size_t size) {
  const char *colon = strrchr(text, ':');
  const char *port_text = colon != NULL ? colon + 1 : text;
  char host[256] = "127.0.0.1";
  if (colon == NULL && !host_optional) {
    snprintf(error, size, "'%s' is not HOST:PORT", text);
    return 2;
  }
  if (colon != NULL) {
    size_t length = (size_t)(colon - text);
    /* Rejects an empty host, as in ":5004", and one that would leave no room for the terminator:
       255 characters still fit. */
    if (length == 0 || length >= sizeof host) {
      snprintf(error, size, "'%s' has no usable host", text);
      return 2;
    }
    memcpy(host, text, length);
    host[length] = '\0';
  }
  char *end;
  errno = 0;
  long port = strtol(port_text, &end, 10);
  /* strtol reports overflow only through errno, hence the reset above. Checking end refuses text
     without digits and trailing characters such as "5004x". */
  if (errno != 0 || end == port_text || *end != '\0' || port < 2 || port > 65534 || port % 2) {
    snprintf(error, size, "'%s' is not an even port from 2 to 65534 (RTP even, RTCP the next)",
             port_text);
    return 2;
  }
  struct addrinfo hints = {.ai_family = AF_INET, .ai_socktype = SOCK_DGRAM}, *found = NULL;
  int status = getaddrinfo(host, NULL, &hints, &found);
  if (status != 0 || found == NULL) {
    snprintf(error, size, "cannot resolve '%s': %s", host, gai_strerror(status));
    return 1;
  }
  /* The lookup was limited to AF_INET, so the first result fits a sockaddr_in. No service was
     passed to it, so the port is filled in separately. */
  memcpy(address, found->ai_addr, sizeof *address);
  address->sin_port = htons((uint16_t)port);
  freeaddrinfo(found);
  return 0;
}

struct sockaddr_in next_port(const struct sockaddr_in *address) {
  struct sockaddr_in next = *address;
  next.sin_port = htons((uint16_t)(ntohs(address->sin_port) + 1));
  return next;
}

bool local_address_towards(const struct sockaddr_in *peer, struct in_addr *address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in local;
  socklen_t length = sizeof local;
  /* Connecting a datagram socket sends nothing: it only picks the route. */
  bool ok = fd >= 0 && connect(fd, (const struct sockaddr *)peer, sizeof *peer) == 0 &&
            getsockname(fd, (struct sockaddr *)&local, &length) == 0;
  if (ok) *address = local.sin_addr;
  if (fd >= 0) close(fd);
  return ok;
}

static int bound_socket(const struct sockaddr_in *address, struct sockaddr_in *local) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof *local;
  if (fd < 0) return -1;
  if (bind(fd, (const struct sockaddr *)address, sizeof *address) != 0 ||
      getsockname(fd, (struct sockaddr *)local, &length) != 0) {
    /* close may change errno, and udp_pair_open reads it to word its message. */
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool udp_pair_open(udp_pair *pair, const struct sockaddr_in *address, char *error, size_t size) {
  /* A free even port: ask for any port until the system offers an even one
   * whose neighbour is free too. */
  for (int attempt = 0; attempt < 100; ++attempt) {
    pair->rtcp = -1;
    pair->rtp = bound_socket(address, &pair->rtp_local);
    if (pair->rtp < 0) break;
    uint16_t port = ntohs(pair->rtp_local.sin_port);
    /* Offered 40001, the loop closes it and asks again; offered 40002, it tries 40003 for RTCP and
       keeps both if that binds. */
    if (port % 2 == 0 && port < 65535) {
      struct sockaddr_in control = next_port(&pair->rtp_local);
      pair->rtcp = bound_socket(&control, &pair->rtcp_local);
      if (pair->rtcp >= 0) return true;
    }
    int saved = errno;
    close(pair->rtp);
    errno = saved;
    /* A fixed port would give the same result each time, so only port 0 is tried again. */
    if (address->sin_port != 0) break;
  }
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  unsigned port = ntohs(address->sin_port);
  if (errno == EADDRINUSE)
    snprintf(error, size, "port %u or %u on %s is in use", port, port + 1, text);
  else
    snprintf(error, size, "cannot bind %s:%u: %s", text, port, strerror(errno));
  pair->rtp = pair->rtcp = -1;
  return false;
}

bool udp_pair_connect(udp_pair *pair, const struct sockaddr_in *peer_rtp, char *error,
                      size_t size) {
  struct sockaddr_in peer_rtcp = next_port(peer_rtp);
  socklen_t length = sizeof pair->rtp_local;
  /* The local addresses are read again because connecting gives a socket bound to any address a
     concrete one. On failure both sockets stay open for the caller to close. */
  if (connect(pair->rtp, (const struct sockaddr *)peer_rtp, sizeof *peer_rtp) != 0 ||
      connect(pair->rtcp, (const struct sockaddr *)&peer_rtcp, sizeof peer_rtcp) != 0 ||
      getsockname(pair->rtp, (struct sockaddr *)&pair->rtp_local, &length) != 0 ||
      getsockname(pair->rtcp, (struct sockaddr *)&pair->rtcp_local, &length) != 0) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer_rtp->sin_addr, text, sizeof text);
    snprintf(error, size, "cannot reach %s:%u: %s", text, ntohs(peer_rtp->sin_port),
             strerror(errno));
    return false;
  }
  return true;
}

void udp_pair_close(udp_pair *pair) {
  if (pair->rtp >= 0) close(pair->rtp);
  if (pair->rtcp >= 0) close(pair->rtcp);
  /* The -1 marks make a second close do nothing. */
  pair->rtp = pair->rtcp = -1;
}

/* Reads one datagram that poll found waiting, and queues it when there is
 * room. */
static void receive_one(network *net, unsigned stream, bool control) {
  const udp_pair *pair = net->pair[stream];
  int fd = control ? pair->rtcp : pair->rtp;
  const struct sockaddr_in *local = control ? &pair->rtcp_local : &pair->rtp_local;
  static _Thread_local uint8_t b[PACKET_MAX_BYTES];
  struct sockaddr_in from;
  socklen_t from_length = sizeof from;
  /* MSG_TRUNC returns the datagram's full length even when it exceeds the buffer: 5000 bytes give
     a length of 4096 and truncated set. MSG_DONTWAIT keeps the thread from blocking if the
     datagram is gone after poll. */
  ssize_t got =
      recvfrom(fd, b, sizeof b, MSG_TRUNC | MSG_DONTWAIT, (struct sockaddr *)&from, &from_length);
  if (got < 0) return;
  /* Stamped before the capture and the allocation, so that their time does not count as network
     delay. */
  int64_t arrival_ns = monotonic_ns();
  size_t length = (size_t)got > sizeof b ? sizeof b : (size_t)got;
  capture_datagram(net->received, &from, local, b, length);
  packet *p = NULL;
  /* Checking first and adding later cannot overshoot the bound, since only the network thread adds
     and other threads only subtract. */
  if (atomic_load(&net->queued) < NETWORK_MAX_QUEUED) p = lumo_malloc(sizeof *p + length);
  if (p == NULL) { /* dropped, as a full socket buffer would */
    atomic_fetch_add(&net->overflow[stream], 1);
    return;
  }
  p->arrival_ns = arrival_ns;
  p->stream = (uint8_t)stream;
  p->control = control;
  p->truncated = (size_t)got > sizeof b;
  p->from = from;
  p->length = (uint16_t)length;
  memcpy(p->bytes, b, length);
  /* Counted before it is queued; otherwise a quick network_taken could take the unsigned count
     below zero. */
  atomic_fetch_add(&net->queued, 1);
  packet_queue_put(&net->queue, p);
}

static void *network_main(void *argument) {
  network *net = argument;
  /* fds[2 * stream] is the stream's RTP socket, the one after its RTCP. */
  struct pollfd fds[2 * NETWORK_MAX_STREAMS];
  nfds_t count = 2 * net->streams;
  for (unsigned i = 0; i < net->streams; ++i) {
    fds[2 * i] = (struct pollfd){.fd = net->pair[i]->rtp, .events = POLLIN};
    fds[2 * i + 1] = (struct pollfd){.fd = net->pair[i]->rtcp, .events = POLLIN};
  }
  while (!atomic_load(&net->stop)) {
    /* The 50 ms limit bounds how long network_stop waits when no traffic arrives. */
    if (poll(fds, count, 50) <= 0) continue; /* a timeout, or a signal: look at stop again */
    /* Reads at most one datagram per socket each round, so a flood on one does not starve the
       others. Index 3 is stream 1's RTCP socket. */
    for (nfds_t i = 0; i < count; ++i)
      if (fds[i].revents & POLLIN) receive_one(net, (unsigned)(i / 2), i % 2 == 1);
  }
  return NULL;
}

bool network_start(network *net, udp_pair *const *pairs, unsigned streams, capture *received) {
  if (streams == 0 || streams > NETWORK_MAX_STREAMS) return false;
  net->streams = streams;
  for (unsigned i = 0; i < streams; ++i) {
    net->pair[i] = pairs[i];
    atomic_init(&net->overflow[i], 0);
  }
  net->received = received;
  packet_queue_init(&net->queue);
  atomic_init(&net->queued, 0);
  atomic_init(&net->stop, false);
  /* The thread uses these fields at once, so it is created after all of them are set. */
  return pthread_create(&net->thread, NULL, network_main, net) == 0;
}

void packet_queue_init(packet_queue *q) {
  q_init(&q->queue);
  sem_init(&q->ready, 0, 0);
}

void packet_queue_put(packet_queue *q, packet *p) {
  q_put(&q->queue, q_link(NULL, &p->link.queued));
  /* Posted after the put, so a woken reader finds the packet in the queue. */
  sem_post(&q->ready);
}

packet *packet_queue_next(packet_queue *q, int timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000;
  /* Carries whole seconds before the remainder is cut: 1500 ms from 10.7 s makes 1200000000 ns, so
     the deadline is 12.2 s. sem_timedwait refuses a nanosecond field of a full second or more. */
  deadline.tv_sec += timeout_ms / 1000 + deadline.tv_nsec / 1000000000;
  deadline.tv_nsec %= 1000000000;
  while (sem_timedwait(&q->ready, &deadline) != 0) {
    /* The deadline is absolute, so waiting again after a signal does not lengthen the timeout. */
    if (errno != EINTR) return NULL;
  }
  return (packet *)q_get(&q->queue);
}

/* No thread may still put or wait here, as the semaphore goes too. */
void packet_queue_destroy(packet_queue *q) {
  for (packet *p; (p = (packet *)q_get(&q->queue)) != NULL;) lumo_free(p);
  sem_destroy(&q->ready);
}

packet *network_next(network *net, int timeout_ms) {
  return packet_queue_next(&net->queue, timeout_ms);
}

void network_taken(network *net) { atomic_fetch_sub(&net->queued, 1); }

void network_stop(network *net) {
  atomic_store(&net->stop, true);
  /* The join must come before the queue is destroyed, because the thread may still be adding a
     packet. */
  pthread_join(net->thread, NULL);
  packet_queue_destroy(&net->queue);
}
