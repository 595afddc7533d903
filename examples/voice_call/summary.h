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
/* Frames received, lost, concealed, late and duplicated, the playout, the
 * packets dropped, the source and the jitter; sent is 0 where unknown. */
void print_receiver_summary(const receiver *r, uint32_t lost, uint32_t sent);
/* What the sender's impairment did, or none. */
void print_impairment(const impairment *imp);
/* The least RTCP interval, and whether it is the RFC's. */
void print_rtcp_interval(const options *o);
/* The files the call wrote, one a line. */
void print_files(const options *o, bool received_wav, const char *sdp);

#endif /* VOICE_CALL_SUMMARY_H */
