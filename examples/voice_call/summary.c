/*
 * summary.c - the figures a voice engineer reads at the end of a call.
 */
#include "summary.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

/* Prints the blocks of figures that close a call, each under labels padded to one column. The
   print functions don't call each other: each reads the counters in the struct it is given and
   works out percentiles, shares or means on the spot. No lock is taken, so the figures agree with
   one another only once the threads that update them are done. */
const char *format_name(amrwb_format format) {
  return format == AMRWB_OCTET_ALIGNED ? "octet-aligned" : "bandwidth-efficient";
}

/* Two comparisons give -1, 0 or 1; a 64-bit difference returned as int could lose its high bits,
   and the sign with them. */
static int compare_ns(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return (x > y) - (x < y);
}

/* The nearest-rank percentile of sorted values, in milliseconds. */
static double percentile_ms(const int64_t *sorted, uint32_t count, unsigned percent) {
  /* Adding 99 rounds the division up: 250 values at 99 percent give 24849 / 100 = 248, so the
     element at index 247. The product is taken in 64 bits because count times percent can overflow
     32. */
  uint32_t rank = (uint32_t)(((uint64_t)count * percent + 99) / 100);
  return count == 0 ? 0 : (double)sorted[(rank < 1 ? 1 : rank) - 1] / 1e6;
}

void print_sender_summary(sender *s) {
  printf("  frames sent        %" PRIu32 " in %" PRIu32 " packets, %" PRIu32 " talkspurt%s\n",
         s->frames_sent, s->packets, s->talkspurts, s->talkspurts == 1 ? "" : "s");
  printf("  send failures      %" PRIu32 " (%" PRIu32 " refused by ICMP unreachable)\n",
         s->send_failures, s->refused);
  /* percentile_ms needs ascending order, so the sort comes before both calls. It reorders the
     sender's own array: afterwards an index no longer tells the tick. */
  qsort(s->lateness_ns, s->tick, sizeof *s->lateness_ns, compare_ns);
  printf("  timer lateness     p50 %.3f ms, p99 %.3f ms\n",
         percentile_ms(s->lateness_ns, s->tick, 50), percentile_ms(s->lateness_ns, s->tick, 99));
}

void print_round_trip(const sender *s) {
  if (s->have_rtt)
    printf("  round trip         %.3f ms (RTCP, %" PRIu32 " receiver report%s)\n", s->rtt_us / 1e3,
           s->reports, s->reports == 1 ? "" : "s");
  else
    printf("  round trip         none: no receiver report echoed a sender report\n");
}

void print_receiver_summary(const receiver *r, uint32_t lost, uint32_t sent) {
  /* The base for the share of late frames: the sent count if known, else what came plus what was
     lost. With sent 0, 980 received and 20 lost, 10 late frames print as 1.00% of 1000 expected. */
  uint32_t expected = sent != 0 ? sent : r->received + lost;
  printf("  frames received    %" PRIu32 " in %" PRIu32 " packets\n", r->received, r->packets);
  printf("  frames lost        %" PRIu32 "\n", lost);
  printf("  frames concealed   %" PRIu32 " (%" PRIu32 " missing at their time, %" PRIu32
         " damaged)\n",
         r->concealed, r->missing, r->damaged);
  printf("  frames late        %" PRIu32 " (%.2f%% of %" PRIu32 " %s)\n", r->late,
         expected != 0 ? 100.0 * r->late / expected : 0.0, expected,
         sent != 0 ? "sent" : "expected");
  printf("  frames duplicated  %" PRIu32 "\n", r->duplicated);
  printf("  playout clock      %" PRIu32 " ticks of 20 ms: %" PRIu32 " frames played, %" PRIu32
         " comfort noise\n",
         r->ticks, r->played, r->comfort);
  /* The fastest delay is the baseline: 600 ms summed over 10 frames with a fastest of 15 ms gives
     a mean of 45.0 ms. */
  double mean =
      r->played != 0 ? (double)r->delay_sum_ns / r->played - (double)r->delay.fastest_ns : 0;
  double max = r->played != 0 ? (double)(r->delay_max_ns - r->delay.fastest_ns) : 0;
  printf("  playout delay      mean %.1f ms, max %.1f ms, target %.1f ms at the end\n", mean / 1e6,
         max / 1e6, (double)r->delay.target_ns / 1e6);
  printf("  adaptations        %" PRIu32 " (%" PRIu32 " frames stretched, %" PRIu32
         " dropped; %" PRIu32 " delay peaks left out)\n",
         r->adaptations, r->stretched, r->shrunk, r->delay.peaks);
  if (r->stall_ns == 0)
    printf("  stall              none (no pause in arrivals over 300 ms)\n");
  else if (r->recovering)
    printf("  stall              %.0f ms without a packet; playout not back at its target\n",
           (double)r->stall_ns / 1e6);
  else
    printf("  stall              %.0f ms without a packet; back at its target %.0f ms after\n",
           (double)r->stall_ns / 1e6, (double)r->recovered_ns / 1e6);
  printf("  packets malformed  %" PRIu32 " (and %" PRIu32 " of another stream, %" PRIu32
         " RTCP, %" PRIu32 " RTCP of another stream)\n",
         r->malformed, r->foreign, r->rtcp_malformed, r->rtcp_foreign);
  printf("  packets dropped    %" PRIu32 " sequence jumps, %" PRIu32 " timestamp jumps, %" PRIu32
         " queue full; %" PRIu32 " frames beyond the buffer\n",
         r->jumps, r->timestamp_jumps, r->overflow, r->beyond);
  /* With a source this line is left open and the next printf ends it, so nothing may print in
     between. */
  printf("  source             %s", r->have_source ? "" : "none validated\n");
  if (r->have_source)
    printf("SSRC %08" PRIX32 ", valid after %" PRIu32 " packet%s on probation, CNAME %s\n",
           r->source, r->probation, r->probation == 1 ? "" : "s",
           r->peer_cname[0] ? r->peer_cname : "(none came)");
  printf("  jitter             %.3f ms (RTCP interarrival jitter)\n",
         reception_jitter_ms(&r->stats));
}

void print_impairment(const impairment *imp) {
  /* Tests the configured probabilities, not the counters, so a lossy setting that happened to drop
     nothing still prints its zeros. */
  if (imp->loss == 0 && imp->reorder == 0 && imp->duplicate == 0)
    printf("  impairment         none\n");
  else
    printf("  impairment         dropped %" PRIu32 ", held back %" PRIu32 ", duplicated %" PRIu32
           " packets (loss %.1f%%, reorder %.1f%%, duplicate %.1f%%)\n",
           imp->dropped, imp->delayed, imp->duplicated, 100 * imp->loss, 100 * imp->reorder,
           100 * imp->duplicate);
}

void print_rtcp_interval(const options *o) {
  if (o->rtcp_interval_s >= RTCP_MIN_INTERVAL_S)
    printf("  RTCP interval      RFC 3550: at least %d s (half before the first), randomised\n",
           RTCP_MIN_INTERVAL_S);
  else
    printf("  RTCP interval      at least %.2f s (--rtcp-interval: shorter than RFC 3550's %d s)\n",
           o->rtcp_interval_s, RTCP_MIN_INTERVAL_S);
}

/* One line of the files block; returns the label of the next line. */
static const char *file_line(const char *label, const char *path, const char *what) {
  if (path != NULL) {
    printf("%s%s (%s)\n", label, path, what);
    return "                     ";
  }
  /* Nothing was printed, so the label stays free for the next file that has a path. */
  return label;
}

void print_files(const options *o, bool received_wav, const char *sdp) {
  const char *first = "  files              ", *label = first;
  label = file_line(label, received_wav ? o->output : NULL, "what the receiver played");
  bool video = !o->no_video && (o->mode == CALL_LOOPBACK || o->sdp_in != NULL);
  label = file_line(label, video && received_wav ? o->video_output : NULL, "the pictures shown");
  label = file_line(label, video && o->mode == CALL_LOOPBACK ? o->video_sent : NULL,
                    "the encoder's H.264");
  label = file_line(label, sdp, "the SDP");
  label = file_line(label, o->pcap, "as sent");
  label = file_line(label, o->pcap_received, "as received");
  /* Comparing pointers is enough: file_line hands back first itself until a path is printed, then
     the blank label. */
  if (label == first) printf("%snone\n", first);
}
