/*
 * capture.h - pcap files of the call's datagrams, as UDP over IPv4 in
 * Ethernet frames (the way a capture on the loopback interface shows them),
 * with the real addresses and ports of the sockets.
 */
#ifndef VOICE_CALL_CAPTURE_H
#define VOICE_CALL_CAPTURE_H

#include <netinet/in.h>
#include <pcap/pcap.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct capture {
  pcap_t *handle;
  pcap_dumper_t *dumper;
  pthread_mutex_t lock; /* the sender's and the receiver's threads both write */
  uint8_t *frame;       /* the frame being written, under the lock */
  uint16_t ip_id;
  uint32_t packets;
} capture;

/* Opens path for writing; false with one line in error on failure. */
bool capture_open(capture *cap, const char *path, char *error, size_t size);
/* Writes one datagram from one socket address to another; a null capture
 * writes nothing. Safe from any thread. */
void capture_datagram(capture *cap, const struct sockaddr_in *from, const struct sockaddr_in *to,
                      const uint8_t *bytes, size_t length);
void capture_close(capture *cap);

#endif /* VOICE_CALL_CAPTURE_H */
