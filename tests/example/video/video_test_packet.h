/*
 * video_test_packet.h - RTP packets of a video stream for the suites, made
 * as the network thread makes them (net.h is C only: its atomics).
 */
#ifndef VOICE_CALL_VIDEO_TEST_PACKET_H
#define VOICE_CALL_VIDEO_TEST_PACKET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct packet;

/* A packet (lumo_malloc) of payload type 97 holding the payload. */
struct packet *video_test_packet(const uint8_t *payload, size_t length, uint16_t sequence,
                                 uint32_t timestamp, bool marker);
/* Its datagram, to damage it in place. */
uint8_t *video_test_packet_bytes(struct packet *p, size_t *length);
void video_test_packet_free(struct packet *p);

#ifdef __cplusplus
}
#endif

#endif /* VOICE_CALL_VIDEO_TEST_PACKET_H */
