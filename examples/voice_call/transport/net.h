/*
 * net.h - the call's UDP sockets and the thread that reads them.
 *
 * Each stream has a pair of sockets: RTP on an even port, RTCP on the
 * next. The receiving side has one network thread for the whole call: it
 * waits on every socket of every stream (the audio's pair and the video's),
 * stamps each datagram with its arrival time and the stream and socket it
 * came in on, and hands it through one q_ queue to the one receiving
 * thread, as a stack's network thread would. The queue holds at most
 * NETWORK_MAX_QUEUED datagrams of all streams together, each in a block of
 * its own size, those the receiving thread has handed on to a medium's own
 * thread and that thread has not yet taken included: when the receiving
 * side falls behind (a flood on any port), the network thread reads and
 * drops what does not fit, and counts it for the stream it came on.
 */
#ifndef VOICE_CALL_NET_H
#define VOICE_CALL_NET_H

#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "capture.h"
#include "lumo/ordered_list.h"
#include "lumo/queue.h"

enum {
  PACKET_MAX_BYTES = 4096,  /* a larger datagram is counted as malformed */
  NETWORK_MAX_QUEUED = 256, /* datagrams waiting for the receiving thread */
  NETWORK_MAX_STREAMS = 2,  /* socket pairs one network thread reads: audio, video */
};

/* One datagram on its way from the network thread to the receiving thread,
 * which takes it apart once and frees it. A video packet then waits in the
 * access-unit buffer, never in both containers at once, so the two links
 * share the front of the item (each needs its link first). */
typedef struct packet {
  union {
    queue_link queued;          /* while in the network queue */
    ordered_list_link buffered; /* while in the access-unit buffer */
  } link;
  int64_t arrival_ns; /* CLOCK_MONOTONIC */
  uint8_t stream;     /* the index of the pair it came in on, in network_start's order */
  bool control;       /* came in on the RTCP socket */
  bool truncated;     /* longer than PACKET_MAX_BYTES */
  struct sockaddr_in from;
  uint16_t length;
  uint8_t bytes[]; /* length of them */
} packet;

int64_t monotonic_ns(void);

typedef struct udp_pair {
  int rtp, rtcp;
  struct sockaddr_in rtp_local, rtcp_local;
} udp_pair;

/* Parses "HOST:PORT" (or "PORT" when host_optional, host 127.0.0.1) with an
 * even port from 2 to 65534. Returns 0, or with one line in error the exit
 * status: 2 when the text is no such address, 1 when the host cannot be
 * resolved. */
int parse_address(const char *text, bool host_optional, struct sockaddr_in *address, char *error,
                  size_t size);
/* Binds RTP to the address and RTCP to the port after it; port 0 takes the
 * first free pair the system offers. */
bool udp_pair_open(udp_pair *pair, const struct sockaddr_in *address, char *error, size_t size);
/* Sends only to the peer from now on (RTP to its port, RTCP to the next),
 * so that a peer with no socket there shows as an error. */
bool udp_pair_connect(udp_pair *pair, const struct sockaddr_in *peer_rtp, char *error, size_t size);
void udp_pair_close(udp_pair *pair);
struct sockaddr_in next_port(const struct sockaddr_in *address);
/* The address this host sends from towards peer (a socket bound to any
 * address has none of its own); false when there is no route. */
bool local_address_towards(const struct sockaddr_in *peer, struct in_addr *address);

/* Packets from one thread to another, first in first out: a q_ queue and
 * a count of what it holds. No bound of its own: the network's counts for
 * it. */
typedef struct packet_queue {
  queue_header queue;
  sem_t ready; /* posted once per packet put */
} packet_queue;

void packet_queue_init(packet_queue *q);
void packet_queue_put(packet_queue *q, packet *p);
/* The next packet, waiting at most timeout_ms; null when none came. */
packet *packet_queue_next(packet_queue *q, int timeout_ms);
/* Frees the packets left. */
void packet_queue_destroy(packet_queue *q);

typedef struct network {
  udp_pair *pair[NETWORK_MAX_STREAMS];
  unsigned streams;
  capture *received; /* every datagram as it arrived, or null */
  packet_queue queue;
  atomic_uint queued; /* packets queued and not yet taken, of all streams */
  /* datagrams dropped because the queue was full, by stream */
  atomic_uint overflow[NETWORK_MAX_STREAMS];
  atomic_bool stop;
  pthread_t thread;
} network;

/* Starts the thread that reads the streams' pairs (at most
 * NETWORK_MAX_STREAMS; a packet's stream is its pair's index here). */
bool network_start(network *net, udp_pair *const *pairs, unsigned streams, capture *received);
/* The next packet, waiting at most timeout_ms; null when none came. It
 * counts against the bound until network_taken says it has left: freed,
 * or taken into a buffer with bounds of its own. Handed on to another
 * thread's packet_queue, it still counts until that thread takes it. */
packet *network_next(network *net, int timeout_ms);
void network_taken(network *net);
void network_stop(network *net);

#endif /* VOICE_CALL_NET_H */
