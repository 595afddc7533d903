/*
 * check.h - the loopback call's proof that the chain is lossless where the
 * network was: every frame played is the encoder's own, bit for bit, and
 * without concealment the WAV played is a direct decode of the encoder's
 * output.
 */
#ifndef VOICE_CALL_CHECK_H
#define VOICE_CALL_CHECK_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "receiver.h"
#include "sender.h"

typedef struct call_check {
  uint32_t frames, identical; /* frames played, and those equal to the encoder's */
  bool decoded;               /* the direct decode was compared */
  bool decode_identical;
  uint32_t samples; /* compared */
  char error[256];
} call_check;

/* Compares what the receiver played with what the sender encoded. */
bool check_call(const sender *s, const receiver *r, call_check *check);

#endif /* VOICE_CALL_CHECK_H */
