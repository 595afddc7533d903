/*
 * summary.c - the figures a voice engineer reads at the end of a call.
 */
#include "summary.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

const char *format_name(amrwb_format format) {
  return format == AMRWB_OCTET_ALIGNED ? "octet-aligned" : "bandwidth-efficient";
}

static int compare_ns(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return (x > y) - (x < y);
}

/* The nearest-rank percentile of sorted values, in milliseconds. */
static double percentile_ms(const int64_t *sorted, uint32_t count, unsigned percent) {
  uint32_t rank = (uint32_t)(((uint64_t)count * percent + 99) / 100);
  return count == 0 ? 0 : (double)sorted[(rank < 1 ? 1 : rank) - 1] / 1e6;
}

void print_sender_summary(sender *s) {
  printf("  frames sent        %" PRIu32 " in %" PRIu32 " packets, %" PRIu32 " talkspurt%s\n",
         s->frames_sent, s->packets, s->talkspurts, s->talkspurts == 1 ? "" : "s");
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

void print_receiver_summary(const receiver *r, uint32_t lost) {
  printf("  frames received    %" PRIu32 " in %" PRIu32 " packets\n", r->received, r->packets);
  printf("  frames lost        %" PRIu32 "\n", lost);
  printf("  frames concealed   %" PRIu32 "\n", r->concealed);
  printf("  frames late        %" PRIu32 "\n", r->late);
  printf("  frames duplicated  %" PRIu32 "\n", r->duplicated);
  printf("  packets malformed  %" PRIu32 " (and %" PRIu32 " of another stream, %" PRIu32 " RTCP)\n",
         r->malformed, r->foreign, r->rtcp_malformed);
  printf("  jitter             %.3f ms (RTCP interarrival jitter)\n",
         reception_jitter_ms(&r->stats));
}

/* One line of the files block; returns the label of the next line. */
static const char *file_line(const char *label, const char *path, const char *what) {
  if (path != NULL) {
    printf("%s%s (%s)\n", label, path, what);
    return "                     ";
  }
  return label;
}

void print_files(const options *o, bool received_wav, const char *sdp) {
  const char *first = "  files              ", *label = first;
  label = file_line(label, received_wav ? o->output : NULL, "what the receiver played");
  label = file_line(label, sdp, "the SDP");
  label = file_line(label, o->pcap, "as sent");
  label = file_line(label, o->pcap_received, "as received");
  if (label == first) printf("%snone\n", first);
}
