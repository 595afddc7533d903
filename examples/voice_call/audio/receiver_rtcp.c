/*
 * receiver_rtcp.c - the receiver's RTCP: the source's SR, SDES and BYE in,
 * RR + SDES CNAME (and BYE at the end) out, at the intervals of RFC 3550
 * section 6.3.
 */
#include <arpa/inet.h>
#include <inttypes.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "impairment.h"
#include "receiver_parts.h"
#include "rtcp.h"

enum { IP_UDP_BYTES = 28 };

/* The CNAME: receiver.PID@ the address the reports leave from. */
void receiver_name_self(receiver *r, const struct in_addr *address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, address, text, sizeof text);
  if (r->config.cname != NULL)
    snprintf(r->cname, sizeof r->cname, "%s", r->config.cname);
  else
    snprintf(r->cname, sizeof r->cname, "receiver.%d@%s", (int)getpid(), text);
}

static void print_sender_report(const rtcp_compound *c, const char *cname) {
  time_t unix_seconds = (time_t)(qw_hi(c->info.ntp) - 2208988800u);
  struct tm utc;
  gmtime_r(&unix_seconds, &utc);
  char when[32];
  strftime(when, sizeof when, "%H:%M:%S", &utc);
  /* The fraction in microseconds: (fraction * 10^6) >> 32. */
  qword us;
  qw_set(us, 0, qw_lo(c->info.ntp));
  qw_mul(us, us, 1000000);
  printf("  sender report from %s: NTP %08" PRIX32 ".%08" PRIX32 " (%s.%06" PRIu32
         " UTC), RTP %" PRIu32 ", %" PRIu32 " packets, %" PRIu32 " octets%s\n",
         cname[0] ? cname : "?", qw_hi(c->info.ntp), qw_lo(c->info.ntp), when, qw_hi(us),
         c->info.rtp_timestamp, c->info.packets, c->info.octets, c->bye ? ", BYE" : "");
}

static bool says_bye(const rtcp_compound *c, uint32_t ssrc) {
  for (unsigned i = 0; i < c->bye_count; ++i)
    if (c->bye_ssrc[i] == ssrc) return true;
  return false;
}

void receiver_control(receiver *r, const packet *p) {
  static rtcp_compound c; /* the receiving thread's alone */
  const char *why;
  if (!rtcp_read(p->bytes, p->length, &c, &why)) {
    ++r->rtcp_malformed;
    receiver_drop(r, p, why);
    return;
  }
  r->rtcp_average_bytes += ((double)(p->length + IP_UDP_BYTES) - r->rtcp_average_bytes) / 16;
  /* Only the validated source's reports count: another stream's can
   * neither move the reports nor end the call. */
  if (!r->have_source || c.ssrc != r->source) {
    ++r->rtcp_foreign;
    receiver_drop(r, p, "RTCP of another stream");
    return;
  }
  if (c.have_cname && c.cname_ssrc == r->source) peer_text(r->peer_cname, c.cname, c.cname_length);
  if (c.sender_report) {
    reception_sender_report(&r->stats, c.info.ntp, p->arrival_ns);
    if (r->config.on_report != NULL)
      r->config.on_report(r->config.hook_context, c.info.ntp, c.info.rtp_timestamp);
    r->peer_rtcp = p->from; /* its RTCP socket */
    ++r->reports;
    print_sender_report(&c, r->peer_cname);
  }
  if (c.bye && says_bye(&c, r->source)) {
    r->got_bye = true;
    peer_text(r->bye_reason, c.bye_reason, c.bye_reason_length);
  }
}

/* RR + SDES CNAME to the sender, and a BYE when the receiver leaves. */
void receiver_send_report(receiver *r, bool bye) {
  if (!r->have_peer) return;
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_block block;
  reception_block(&r->stats, r->source, monotonic_ns(), &block);
  size_t length = rtcp_write_rr(b, r->ssrc, r->have_source ? &block : NULL);
  length += rtcp_write_sdes(b + length, r->ssrc, r->cname);
  if (bye) length += rtcp_write_bye(b + length, r->ssrc);
  capture_datagram(r->config.sent, &r->pair.rtcp_local, &r->peer_rtcp, b, length);
  sendto(r->pair.rtcp, b, length, 0, (const struct sockaddr *)&r->peer_rtcp, sizeof r->peer_rtcp);
  r->rtcp_average_bytes += ((double)(length + IP_UDP_BYTES) - r->rtcp_average_bytes) / 16;
  r->sent_report = true;
}

/* When the next report is due (RFC 3550 section 6.3): two members, the
 * source a sender and this side not. */
int64_t receiver_next_report_ns(receiver *r, int64_t now_ns) {
  rtcp_schedule s = {.rtcp_bytes_per_s = 0.05 * r->config.session_bytes_per_s,
                     .members = 2,
                     .senders = r->have_source ? 1 : 0,
                     .we_sent = false,
                     .average_bytes = r->rtcp_average_bytes,
                     .initial = !r->sent_report,
                     .minimum_s = r->config.rtcp_minimum_s};
  double seconds = rtcp_interval_s(&s, next_unit(&r->config.random));
  return now_ns + (int64_t)(seconds * 1e9);
}
