/*
 * receive_path.h - the receiving side's one road for both media.
 *
 * One network thread reads every receive socket of the call - the voice's
 * RTP and RTCP, the video's RTP and RTCP - and puts each datagram, tagged
 * with the stream and the socket it came in on, on one bounded queue
 * (net.h). One receiving thread takes them off in the order they came: a
 * voice packet goes into the jitter buffer there and then, a video packet
 * is handed to the video's own thread (video_stream.h), which reassembles,
 * decodes and shows the pictures, so that decoding a picture never holds up
 * the voice. Between packets the receiving thread lets the voice look at
 * its clock: the reports due, the end of the call. The queue's bound is the
 * call's: a flood on any of its ports cannot make it hold more than
 * NETWORK_MAX_QUEUED datagrams, those handed to the video's thread and not
 * yet taken included, and what it drops is counted by stream.
 *
 * The call ends with the voice (the source's BYE, or idle, and the buffer
 * played out); a video received alone ends on its BYE, or idle.
 */
#ifndef VOICE_CALL_RECEIVE_PATH_H
#define VOICE_CALL_RECEIVE_PATH_H

#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

#include "capture.h"
#include "net.h"
#include "receiver.h"
#include "video_stream.h"

typedef struct receive_path {
  receiver *audio;                     /* or null: a video alone */
  video_stream *video;                 /* or null: the voice alone */
  unsigned audio_stream, video_stream; /* their indexes in the network's packets */
  int64_t idle_ns;                     /* a video alone ends this long without a packet */
  network net;
  atomic_bool stop;
  pthread_t thread;
  bool running;
} receive_path;

/* Starts the network thread on the pairs of the media given (one or both,
 * each already started: receiver_start, video_stream_receive), the video's
 * receiving thread and the call's. False when a thread cannot start. */
bool receive_path_start(receive_path *path, receiver *audio, video_stream *video, double idle_s,
                        capture *received);
/* Waits for the end of the call, or ends it now when stop; then stops the
 * network thread and gives each medium the count of its datagrams the
 * queue had no room for. Nothing when it is not running. */
void receive_path_wait(receive_path *path, bool stop);

#endif /* VOICE_CALL_RECEIVE_PATH_H */
