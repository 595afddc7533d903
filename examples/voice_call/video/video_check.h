/*
 * video_check.h - the loopback call's checks of its video: the pictures the
 * receiver decoded against a direct decode of the encoder's own output
 * (the .264 the sender kept), picture for picture by RTP timestamp.
 */
#ifndef VOICE_CALL_VIDEO_CHECK_H
#define VOICE_CALL_VIDEO_CHECK_H

#include <stdbool.h>

#include "video_stream.h"

typedef struct video_check {
  unsigned direct;    /* pictures the direct decode made */
  unsigned compared;  /* pictures the receiver decoded, each compared */
  unsigned identical; /* of them bit-identical to the direct decode's picture */
  char error[256];
} video_check;

/* Decodes the .264 at path and compares; false with one line in error when
 * the file cannot be read or decoded. */
bool check_video(const video_stream *v, const char *path, video_check *c);
/* The summary's video block. */
void print_video_summary(const video_stream *v, const video_check *c);

#endif /* VOICE_CALL_VIDEO_CHECK_H */
