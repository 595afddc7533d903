/*
 * call.h - what the three ways of running a call share (loopback_call.c,
 * send_call.c, listen_call.c): what a call holds, released on every way
 * out of it; the input; the settings of each side from the options; the
 * call's SDP; the timer service.
 */
#ifndef VOICE_CALL_CALL_H
#define VOICE_CALL_CALL_H

#include <netinet/in.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "capture.h"
#include "options.h"
#include "receive_path.h"
#include "receiver.h"
#include "sdp.h"
#include "sender.h"
#include "video_stream.h"

/* What a call holds, released on every way out of it. */
struct held {
  int16_t *pcm;
  sender *tx;
  receive_path *path;
  receiver *rx;
  video_stream *video;
  capture *sent, *received;
};
extern struct held held;

/* Ends the receiving threads, closes both sides and frees what is held. */
void release(void);
/* Prints "voice_call: message", releases, and returns the exit status 1. */
int fail(const char *message);
/* Starts the receiving side of a call whose sockets are open, for the
 * media given (either rx or v may be null): the timer service (first: the
 * threads after it block its signal), the video's reassembly and decoder
 * from the SDP (printing the picture size), the voice's decoder and WAV,
 * told of the voice's SRs and frames played for the lip sync, and the one
 * network thread and receiving thread of both. */
bool start_receiving(const options *o, const char *sdp_text, const sdp_stream *stream, receiver *rx,
                     video_stream *v, capture *sent, capture *received, bool keep_frames,
                     char *error, size_t size);
/* Opens the captures the options ask for. */
bool open_captures(const options *o, capture *sent, capture *received, char *error, size_t size);
/* The input, padded with silence to whole frames and cut to --frames. */
int16_t *read_input(const options *o, uint32_t *frames, char *error, size_t size);
/* The timer service runs the sender and the receiver's playout clock; its
 * signal must reach only the dispatch thread, so every thread started
 * after this call blocks it. */
void start_timer_service(void);
/* Makes the folder of an output file when it is missing (out/ by default). */
void make_parent(const char *path);
/* An address with port 0: any free pair of ports. */
struct sockaddr_in any_port(uint32_t host);
/* Reads the address of --send (HOST:PORT) or --listen ([HOST:]PORT). Returns
 * 0, or the exit status after a line saying why, followed by the usage when
 * the command line is at fault. */
int read_address(const options *o, bool listening, struct sockaddr_in *address);

receiver_config receiver_settings(const options *o, const sdp_stream *stream, capture *sent,
                                  bool keep_frames);
sender_config sender_settings(const options *o, const int16_t *pcm, uint32_t frames, capture *sent,
                              capture *received);
/* The video of a call that sends: as long as the voice. */
video_stream_config video_settings(const options *o, uint32_t frames, bool loopback, capture *sent,
                                   capture *received);
/* Writes the SDP of the call to text, with the video's section when there
 * is a video, and to --sdp when given. */
bool describe(const options *o, const struct sockaddr_in *destination, video_stream *video,
              uint16_t video_port, char *text, char *error, size_t size);
void print_call_line(const sender *s, const options *o, uint32_t frames);

/* The three ways of running a call; each returns the exit status. */
int loopback_call(const options *o);
int send_call(const options *o);
int listen_call(const options *o);

#endif /* VOICE_CALL_CALL_H */
