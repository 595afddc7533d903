/*
 * sender.c - the sending side: speech in, RTP and RTCP out.
 */
#include "sender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <inttypes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lumo/rtp_timer.h"
#include "peer_text.h"
#include "rtp.h"

enum { FRAME_MS = 20, IP_UDP_BYTES = 28 };

static bool is_speech(unsigned type) { return type <= 8; }

/* Sends a datagram on a connected socket. A refused media packet (the
 * ICMP unreachable of an earlier one) is counted and the call goes on;
 * another failure of a media packet ends it; a report that cannot go is
 * only missed. */
static void send_datagram(sender *s, int fd, const struct sockaddr_in *to, const uint8_t *bytes,
                          size_t length) {
  if (send(fd, bytes, length, 0) >= 0 || s->failed || fd != s->pair.rtp) return;
  int error = errno;
  ++s->send_failures;
  s->last_errno = error;
  if (error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH) {
    ++s->refused;
    return;
  }
  char address[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &to->sin_addr, address, sizeof address);
  snprintf(s->error, sizeof s->error, "cannot send to %s:%u: %s", address, ntohs(to->sin_port),
           strerror(error));
  s->failed = true;
}

static void deliver_media(void *context, const uint8_t *bytes, size_t length) {
  sender *s = context;
  send_datagram(s, s->pair.rtp, &s->peer_rtp, bytes, length);
}

/* SR + SDES CNAME, and a BYE when the sender leaves. */
static void send_report(sender *s, bool bye) {
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_sender_info info = {.packets = s->packets, .octets = s->octets};
  ntp_now(info.ntp);
  /* The media clock at that instant: the next frame's timestamp, less the
   * time still to go until its slot. */
  int64_t ahead_ns = s->start_ns + (int64_t)s->tick * FRAME_MS * 1000000 - monotonic_ns();
  info.rtp_timestamp = s->timestamp - (uint32_t)(ahead_ns / (1000000000 / RTP_CLOCK_RATE));
  size_t length = rtcp_write_sr(b, s->ssrc, &info);
  length += rtcp_write_sdes(b + length, s->ssrc, s->cname);
  if (bye) length += rtcp_write_bye(b + length, s->ssrc);
  capture_datagram(s->config.sent, &s->pair.rtcp_local, &s->peer_rtcp, b, length);
  send_datagram(s, s->pair.rtcp, &s->peer_rtcp, b, length);
  s->rtcp_average_bytes += ((double)(length + IP_UDP_BYTES) - s->rtcp_average_bytes) / 16;
  s->sent_report = true;
}

/* When the next report is due (RFC 3550 section 6.3): two members, this
 * side the one sender. */
static int64_t next_report_ns(sender *s, int64_t now_ns) {
  rtcp_schedule schedule = {.rtcp_bytes_per_s = 0.05 * s->config.session_bytes_per_s,
                            .members = 2,
                            .senders = 1,
                            .we_sent = true,
                            .average_bytes = s->rtcp_average_bytes,
                            .initial = !s->sent_report,
                            .minimum_s = s->config.rtcp_minimum_s};
  double seconds = rtcp_interval_s(&schedule, next_unit(&s->config.random));
  return now_ns + (int64_t)(seconds * 1e9);
}

/* Reads one datagram waiting on the RTCP socket, with the time the kernel
 * took it in (SO_TIMESTAMPNS), so that the round trip does not include the
 * wait until the dispatch thread looks. */
static ssize_t receive_report(sender *s, uint8_t *b, size_t size, struct sockaddr_in *from,
                              qword arrival) {
  char control[CMSG_SPACE(sizeof(struct timespec))];
  struct iovec io = {.iov_base = b, .iov_len = size};
  struct msghdr message = {.msg_name = from,
                           .msg_namelen = sizeof *from,
                           .msg_iov = &io,
                           .msg_iovlen = 1,
                           .msg_control = control,
                           .msg_controllen = sizeof control};
  ssize_t got = recvmsg(s->pair.rtcp, &message, MSG_DONTWAIT);
  ntp_now(arrival);
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); got >= 0 && c != NULL;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      struct timespec stamp;
      memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      ntp_from_time(&stamp, arrival);
    }
  }
  return got;
}

/* Reads the receiver's reports waiting on the RTCP socket. */
static void read_reports(sender *s) {
  uint8_t b[RTCP_MAX_BYTES];
  struct sockaddr_in from;
  qword now;
  ssize_t got;
  while ((got = receive_report(s, b, sizeof b, &from, now)) >= 0) {
    capture_datagram(s->config.received, &from, &s->pair.rtcp_local, b, (size_t)got);
    rtcp_compound c;
    const char *why;
    if (!rtcp_read(b, (size_t)got, &c, &why)) {
      printf("  RTCP from the receiver dropped: %s\n", why);
      continue;
    }
    s->rtcp_average_bytes += ((double)got + IP_UDP_BYTES - s->rtcp_average_bytes) / 16;
    char cname[PEER_TEXT_BYTES];
    peer_text(cname, c.cname, c.cname_length);
    for (unsigned i = 0; i < c.blocks; ++i) {
      if (c.block[i].ssrc != s->ssrc) continue;
      ++s->reports;
      s->last_block = c.block[i];
      uint32_t rtt;
      s->have_rtt = rtcp_round_trip(&c.block[i], now, &rtt);
      if (s->have_rtt) s->rtt_us = short_ntp_to_us(rtt);
      printf("  receiver report from %s: lost %.1f%% (%" PRId32 " in all), jitter %.2f ms",
             cname[0] ? cname : "?", c.block[i].fraction * 100.0 / 256, c.block[i].lost,
             c.block[i].jitter * 1000.0 / RTP_CLOCK_RATE);
      if (s->have_rtt) printf(", round trip %.3f ms", s->rtt_us / 1000.0);
      printf("\n");
    }
    if (c.bye) s->peer_bye = true;
  }
}

/* Sends the frames gathered for one packet: header, then the payload. A
 * packet of NO_DATA frames alone is not sent: silence costs nothing. */
static void send_packet(sender *s) {
  unsigned count = s->pending_count;
  bool all_no_data = true;
  for (unsigned i = 0; i < count; ++i)
    all_no_data = all_no_data && s->pending[i].type == AMRWB_FT_NO_DATA;
  s->pending_count = 0;
  if (all_no_data) return;

  uint8_t b[RTP_HEADER_BYTES + SENDER_MAX_FRAMES_PER_PACKET * AMRWB_STORAGE_BYTES + 2];
  rtp_header h = {.marker = s->pending_marker,
                  .payload_type = s->config.payload_type,
                  .sequence = s->sequence++,
                  .timestamp = s->pending_timestamp,
                  .ssrc = s->ssrc};
  size_t header = rtp_write_header(b, &h);
  size_t payload = amrwb_payload_write(s->config.format, AMRWB_CMR_NONE, s->pending, count,
                                       b + header, sizeof b - header);
  ++s->packets;
  s->octets += (uint32_t)payload;
  s->frames_sent += count;
  s->talkspurts += h.marker;
  /* The capture as sent shows the packet before the network touches it. */
  capture_datagram(s->config.sent, &s->pair.rtp_local, &s->peer_rtp, b, header + payload);
  impairment_send(&s->imp, b, header + payload, count, s->tick);
}

/* Encodes the next 20 ms and hands the frame to the packetiser. */
static void next_frame(sender *s) {
  int16_t pcm[FRAME_SAMPLES];
  memcpy(pcm, s->config.pcm + (size_t)s->tick * FRAME_SAMPLES, sizeof pcm);
  amrwb_dsp_frame *frame = &s->pending[s->pending_count];
  encoder_encode(&s->encoder, pcm, s->encoded[s->tick], frame);
  bool speech = is_speech(frame->type);
  if (s->pending_count == 0) {
    s->pending_timestamp = s->timestamp;
    /* The marker opens a talkspurt: a speech frame after silence, or the
     * first of the call. */
    s->pending_marker = speech && !s->last_was_speech;
  }
  s->last_was_speech = speech;
  ++s->pending_count;
  s->timestamp += FRAME_SAMPLES;
  ++s->tick;
  if (s->pending_count == s->config.frames_per_packet || s->tick == s->config.frames)
    send_packet(s);
}

/*
 * Arms the timer for the next frame's slot on the call's own grid, so that
 * lateness in one callback does not push the later frames back. The timer
 * counts whole milliseconds: the delay is rounded to the nearest.
 */
static bool arm_next_frame(sender *s) {
  int64_t slot_ns = s->start_ns + (int64_t)(s->tick + 1) * FRAME_MS * 1000000;
  int64_t now = monotonic_ns();
  int64_t delay_ms = (slot_ns - now + 500000) / 1000000;
  if (delay_ms < 1) delay_ms = 1;
  s->expected_ns = now + delay_ms * 1000000;
  return lumo_timer_start(s->timer, (int32_t)delay_ms) == 0;
}

static void finish(sender *s) {
  impairment_flush(&s->imp);
  send_report(s, true);
  sem_post(&s->done);
}

/*
 * The timer callback, on the dispatch thread: one frame per expiry, then
 * one more expiry at the end of the last frame's 20 ms for the BYE, so that
 * the last media packet is well on its way (RTP and RTCP take different
 * sockets, and a receiver may stop at the BYE).
 */
static void on_frame_timer(void *argument) {
  sender *s = argument;
  if (s->tick == s->config.frames) {
    read_reports(s);
    finish(s);
    return;
  }
  s->lateness_ns[s->tick] = monotonic_ns() - s->expected_ns;
  next_frame(s);
  read_reports(s);
  int64_t now = monotonic_ns();
  if (now >= s->next_report_ns && s->tick < s->config.frames) {
    send_report(s, false);
    s->next_report_ns = next_report_ns(s, now);
  }
  if (s->tick == s->config.frames) impairment_flush(&s->imp);
  if (s->failed) {
    finish(s);
  } else if (!arm_next_frame(s)) {
    snprintf(s->error, sizeof s->error, "the frame timer could not be started");
    s->failed = true;
    finish(s);
  }
}

bool sender_start(sender *s, const sender_config *config, const struct sockaddr_in *local,
                  const struct sockaddr_in *peer) {
  s->config = *config;
  s->pair.rtp = s->pair.rtcp = -1;
  s->timer = -1;
  s->peer_rtp = *peer;
  s->peer_rtcp = next_port(peer);
  sem_init(&s->done, 0, 0);
  s->lateness_ns = calloc(config->frames, sizeof *s->lateness_ns);
  s->encoded = calloc(config->frames, sizeof *s->encoded);
  if (s->lateness_ns == NULL || s->encoded == NULL) {
    snprintf(s->error, sizeof s->error, "out of memory");
    return false;
  }
  if (!udp_pair_open(&s->pair, local, s->error, sizeof s->error) ||
      !udp_pair_connect(&s->pair, peer, s->error, sizeof s->error))
    return false;
  int on = 1;
  setsockopt(s->pair.rtcp, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (!encoder_open(&s->encoder, config->dtx)) {
    snprintf(s->error, sizeof s->error, "the AMR-WB encoder did not start");
    return false;
  }

  /* RFC 3550 draws all three at random, over their whole range. */
  s->ssrc = (uint32_t)next_random(&s->config.random);
  s->sequence = s->first_sequence = (uint16_t)next_random(&s->config.random);
  s->timestamp = s->first_timestamp = (uint32_t)next_random(&s->config.random);
  char address[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &s->pair.rtp_local.sin_addr, address, sizeof address);
  snprintf(s->cname, sizeof s->cname, "sender.%d@%s", (int)getpid(), address);
  s->rtcp_average_bytes = 100; /* about an SR + SDES with IP and UDP */
  s->imp = (impairment){.random = mix64(config->impairment_seed),
                        .loss = config->loss,
                        .reorder = config->reorder,
                        .duplicate = config->duplicate,
                        .deliver = deliver_media,
                        .context = s};

  s->timer = lumo_timer_alloc(on_frame_timer, s);
  s->start_ns = monotonic_ns();
  s->next_report_ns = next_report_ns(s, s->start_ns);
  if (s->timer < 0 || !arm_next_frame(s)) {
    snprintf(s->error, sizeof s->error, "the frame timer could not be started");
    return false;
  }
  return true;
}

bool sender_wait(sender *s) {
  /* Bounded: a frame timer that never fires is a failure, not a hang. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += (time_t)(s->config.frames / (1000 / FRAME_MS)) + 5;
  int waited;
  while ((waited = sem_timedwait(&s->done, &deadline)) != 0 && errno == EINTR) {
  }
  if (waited != 0) {
    snprintf(s->error, sizeof s->error,
             "the call did not finish: the frame timer stopped after %" PRIu32 " of %" PRIu32
             " frames",
             s->tick, s->config.frames);
    s->failed = true;
    return false;
  }
  return !s->failed;
}

void sender_drain(sender *s, int timeout_ms) {
  int64_t end = monotonic_ns() + (int64_t)timeout_ms * 1000000;
  struct pollfd fd = {.fd = s->pair.rtcp, .events = POLLIN};
  for (int64_t now; !s->peer_bye && (now = monotonic_ns()) < end;) {
    if (poll(&fd, 1, (int)((end - now) / 1000000) + 1) > 0) read_reports(s);
  }
}

void sender_close(sender *s) {
  if (s->timer >= 0) lumo_timer_free(s->timer);
  encoder_close(&s->encoder);
  udp_pair_close(&s->pair);
  free(s->lateness_ns);
  free(s->encoded);
  sem_destroy(&s->done);
}
