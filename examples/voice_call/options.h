/*
 * options.h - the command line of the voice call.
 */
#ifndef VOICE_CALL_OPTIONS_H
#define VOICE_CALL_OPTIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "amrwb_payload.h"

typedef enum call_mode { CALL_LOOPBACK, CALL_SEND, CALL_LISTEN } call_mode;

typedef struct options {
  call_mode mode;
  const char *address; /* of --send or --listen */
  const char *input, *output, *sdp, *pcap, *pcap_received;
  amrwb_format format;
  unsigned ptime_ms;
  bool dtx;
  uint32_t frames; /* 0: the whole input */
  uint64_t seed;
  bool seeded;                     /* --seed was given */
  double loss, reorder, duplicate; /* negative until set */
  unsigned maxptime_ms;
  double rtcp_interval_s;
  double idle_s, delay_s;
  /* the video beside the voice */
  bool no_video;
  const char *video_input, *video_output, *sdp_in;
  const char *video_sent; /* the encoder's stream, kept for the loopback check */
  bool video_h264_given;  /* --video-h264: kept by --send too */
  unsigned video_kbps, mtu;
} options;

extern const char usage_text[];

/* Fills o from the command line over its defaults; returns 0, the exit
 * status 2 after a one-line error and the usage, or -1 after --help. */
int options_parse(int argc, char **argv, options *o);

#endif /* VOICE_CALL_OPTIONS_H */
