/*
 * summary.h - the blocks of figures a call prints at its end.
 */
#ifndef VOICE_CALL_SUMMARY_H
#define VOICE_CALL_SUMMARY_H

#include <stdbool.h>

#include "amrwb_payload.h"
#include "options.h"
#include "receiver.h"
#include "sender.h"

const char *format_name(amrwb_format format);
/* Frames and packets sent, and the lateness of the frame timer. */
void print_sender_summary(sender *s);
/* The round trip the sender learnt from the receiver's reports. */
void print_round_trip(const sender *s);
/* Frames received, lost, concealed, late and duplicated, and the jitter. */
void print_receiver_summary(const receiver *r, uint32_t lost);
/* The files the call wrote, one a line. */
void print_files(const options *o, bool received_wav, const char *sdp);

#endif /* VOICE_CALL_SUMMARY_H */
