/*
 * receiver.c - the receiving side: RTP and RTCP in, speech out on a clock.
 */
#include "receiver.h"

#include <arpa/inet.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "impairment.h"
#include "lumo/helpers.h"
#include "rtcp.h"
#include "rtp.h"

#define FRAME_NS 20000000         /* one frame of 20 ms */
#define MIN_TARGET_NS 10000000    /* the tick's grid adds up to a frame on top */
#define HYSTERESIS_NS 5000000     /* the delay may be this much under target, or a frame over */
#define STALL_NS 300000000        /* a pause in arrivals that long is a stall */
#define JUMP_BEHIND_NS 3000000000 /* a timestamp this far behind does not follow on */

enum {
  WAIT_MS = 20,       /* the longest the thread sleeps between looks at the clock */
  MAX_DROP_LINES = 5, /* dropped packets named one by one */
  /* RTP and RTCP come in on two sockets, and the network may deliver the
   * sender's last packets after its BYE: they get this long to arrive. */
  BYE_GRACE_MS = 100,
  IP_UDP_BYTES = 28,
};

/* An RTP timestamp difference in nanoseconds: the difference modulo 2^32,
 * read as the nearer way round. */
static int64_t media_span_ns(uint32_t from, uint32_t to) {
  uint32_t d = to - from;
  int64_t units = d < 0x80000000u ? (int64_t)d : -(int64_t)(0u - d);
  return units * (1000000000 / RTP_CLOCK_RATE);
}

/* When the media clock reads timestamp, on the receiver's clock: the
 * arrival time of a packet of zero transit offset. */
static int64_t media_ns(const receiver *r, uint32_t timestamp) {
  return r->ref_ns + media_span_ns(r->ref_timestamp, timestamp);
}

static void remember(receiver *r, const buffered_frame *f) {
  if (!r->config.keep_frames) return;
  if (r->played_count == r->played_capacity) {
    size_t capacity = r->played_capacity ? 2 * r->played_capacity : 256;
    played_frame *grown = realloc(r->played_frames, capacity * sizeof *grown);
    if (grown == NULL) return;
    r->played_frames = grown;
    r->played_capacity = capacity;
  }
  r->played_frames[r->played_count].timestamp = f->timestamp;
  memcpy(r->played_frames[r->played_count].storage, f->storage, AMRWB_STORAGE_BYTES);
  ++r->played_count;
}

/* Plays the frame due, or what stands in for it, into pcm. */
static void play_due(receiver *r, int64_t now_ns, int16_t pcm[FRAME_SAMPLES]) {
  static const uint8_t no_data[AMRWB_STORAGE_BYTES] = {AMRWB_FT_NO_DATA << 3 | 1 << 2};
  if (r->config.on_play != NULL) r->config.on_play(r->config.hook_context, r->jb.next, now_ns);
  const buffered_frame *f = jitter_buffer_due(&r->jb);
  if (f == NULL) {
    /* In silence (DTX) the decoder goes on with comfort noise; in speech
     * the frame is missing and the decoder conceals it. */
    if (r->in_silence) {
      ++r->comfort;
      decoder_decode(&r->decoder, no_data, false, pcm);
    } else {
      ++r->missing;
      ++r->concealed;
      decoder_conceal(&r->decoder, pcm);
    }
    jitter_buffer_advance(&r->jb);
    return;
  }
  bool bad = !f->good || f->type == AMRWB_FT_SPEECH_LOST;
  r->damaged += bad;
  r->concealed += bad;
  r->no_data += f->type == AMRWB_FT_NO_DATA;
  r->sid += f->type == AMRWB_FT_SID;
  r->in_silence = f->type == AMRWB_FT_SID || f->type == AMRWB_FT_NO_DATA;
  decoder_decode(&r->decoder, f->storage, bad, pcm);
  remember(r, f);
  ++r->played;
  int64_t delay = now_ns - f->media_ns;
  r->delay_sum_ns += delay;
  if (r->played == 1 || delay > r->delay_max_ns) r->delay_max_ns = delay;
  jitter_buffer_advance(&r->jb);
}

/*
 * One tick of the playout clock. The frame due would now be played this
 * long after its fastest arrival; when that is below the target (less the
 * hysteresis), the decoder stretches the sound by one concealed frame and
 * the frame waits a tick; when it is more than a frame (and the hysteresis)
 * above, the frame due is dropped and the next one plays. So the delay
 * moves by one frame at a time, and stays put inside a frame's width.
 */
static bool on_tick(void *context, uint64_t tick, int64_t now_ns) {
  (void)tick;
  receiver *r = context;
  int16_t pcm[FRAME_SAMPLES];
  pthread_mutex_lock(&r->lock);
  bool more = !(r->draining && r->jb.count == 0);
  r->stopped = !more;
  if (more) {
    int64_t target = r->delay.target_ns;
    int64_t now_delay = now_ns - (media_ns(r, r->jb.next) + r->delay.fastest_ns);
    ++r->ticks;
    if (now_delay < target - HYSTERESIS_NS) {
      ++r->stretched;
      ++r->adaptations;
      if (r->in_silence) {
        static const uint8_t no_data[AMRWB_STORAGE_BYTES] = {AMRWB_FT_NO_DATA << 3 | 1 << 2};
        decoder_decode(&r->decoder, no_data, false, pcm);
      } else {
        decoder_conceal(&r->decoder, pcm);
      }
    } else {
      if (now_delay >= target + FRAME_NS + HYSTERESIS_NS && jitter_buffer_due(&r->jb) != NULL &&
          jitter_buffer_after_due(&r->jb) != NULL) {
        ++r->shrunk;
        ++r->adaptations;
        jitter_buffer_advance(&r->jb);
        now_delay -= FRAME_NS;
      }
      bool from_buffer = jitter_buffer_due(&r->jb) != NULL;
      play_due(r, now_ns, pcm);
      if (r->recovering && from_buffer &&
          now_delay < r->stall_target_ns + FRAME_NS + HYSTERESIS_NS) {
        r->recovering = false;
        int64_t after = now_ns - r->stall_end_ns;
        if (after > r->recovered_ns) r->recovered_ns = after;
      }
    }
  }
  pthread_mutex_unlock(&r->lock);
  if (more) wav_append(&r->wav, pcm, FRAME_SAMPLES);
  return more;
}

/* Drops a packet that was counted as malformed or foreign. */
static void drop(receiver *r, const packet *p, const char *why) {
  if (r->malformed + r->foreign + r->rtcp_malformed + r->rtcp_foreign <= MAX_DROP_LINES)
    printf("  packet of %u bytes dropped: %s\n", (unsigned)p->length, why);
}

/* Whether the payload reads in the format that was not announced. */
static bool parses_in_other_format(const receiver *r, const uint8_t *payload, size_t length) {
  amrwb_payload_reader reader;
  amrwb_format other =
      r->config.format == AMRWB_OCTET_ALIGNED ? AMRWB_BANDWIDTH_EFFICIENT : AMRWB_OCTET_ALIGNED;
  return amrwb_payload_open(&reader, other, payload, length) == AMRWB_PAYLOAD_OK;
}

/* Takes a media packet apart into out; the reason it cannot be played, or
 * null. Counts what it drops. */
static const char *parse_media(receiver *r, const packet *p, parsed_packet *out) {
  rtp_header h;
  amrwb_payload_reader reader;
  if (p->truncated) return ++r->malformed, "longer than the receive buffer";
  if (!rtp_read_header(p->bytes, p->length, &h)) return ++r->malformed, "not RTP";
  if (h.payload_type != r->config.payload_type) return ++r->foreign, "another payload type";
  if (r->have_source && h.ssrc != r->source) return ++r->foreign, "another SSRC";
  const uint8_t *payload = p->bytes + h.payload_offset;
  amrwb_payload_error error =
      amrwb_payload_open(&reader, r->config.format, payload, h.payload_length);
  if (error != AMRWB_PAYLOAD_OK) {
    r->malformed_other_format += parses_in_other_format(r, payload, h.payload_length);
    return ++r->malformed, amrwb_payload_error_text(error);
  }
  if (reader.count > r->config.max_frames) return ++r->malformed, "more frames than maxptime";
  out->ssrc = h.ssrc;
  out->sequence = h.sequence;
  out->timestamp = h.timestamp;
  out->marker = h.marker;
  out->arrival_ns = p->arrival_ns;
  out->from = p->from;
  out->count = 0;
  unsigned type;
  bool good;
  for (buffered_frame *f = out->frame; amrwb_payload_next(&reader, f->storage, &type, &good); ++f) {
    f->type = (uint8_t)type;
    f->good = good;
    f->timestamp = h.timestamp + out->count * FRAME_SAMPLES;
    ++out->count;
  }
  return NULL;
}

/* Starts the timeline at the packet: its frames are due first, after the
 * target delay; the clock starts with the first packet. */
static void start_timeline(receiver *r, const parsed_packet *p) {
  int64_t offset = r->timeline && r->delay.have_fastest ? r->delay.fastest_ns : 0;
  r->timeline = true;
  r->ref_timestamp = p->timestamp;
  r->ref_ns = p->arrival_ns - offset; /* as if it came on the fastest transit */
  jitter_buffer_restart(&r->jb, p->timestamp);
  r->in_silence = false;
  r->last_media_ns = p->arrival_ns;
}

/* Whether the packet's timestamp follows on from the frame due: at most
 * the buffer's span ahead, and not seconds behind. */
static bool follows_on(const receiver *r, const parsed_packet *p) {
  int64_t ahead = media_span_ns(r->jb.next, p->timestamp);
  return ahead < (int64_t)JITTER_SPAN * FRAME_NS && ahead > -JUMP_BEHIND_NS;
}

/* Puts the packet's frames in the buffer, under the lock. */
static void buffer_packet(receiver *r, parsed_packet *p) {
  if (r->timeline && p->arrival_ns - r->last_media_ns > STALL_NS) {
    int64_t gap = p->arrival_ns - r->last_media_ns;
    if (gap > r->stall_ns) r->stall_ns = gap;
    r->stall_end_ns = p->arrival_ns;
    r->stall_target_ns = r->delay.target_ns; /* what to be back at */
    r->recovering = true;
  }
  r->last_media_ns = p->arrival_ns;
  int64_t media = media_ns(r, p->timestamp);
  playout_delay_sample(&r->delay, p->arrival_ns - media);
  reception_transit(&r->stats, p->timestamp, p->arrival_ns);
  uint32_t duplicated = r->duplicated;
  for (unsigned i = 0; i < p->count; ++i) {
    buffered_frame *f = &p->frame[i];
    f->media_ns = media;
    ++r->received;
    switch (r->stopped ? JITTER_LATE : jitter_buffer_put(&r->jb, f)) {
      case JITTER_BUFFERED: break;
      case JITTER_LATE: ++r->late; break;
      case JITTER_DUPLICATE:
        --r->received;
        ++r->duplicated;
        break;
      case JITTER_BEYOND: ++r->beyond; break;
    }
  }
  if (r->duplicated - duplicated < p->count) { /* not a copy of one that came */
    ++r->packets;
    r->talkspurts += p->marker;
  }
}

/* A valid packet of the source: buffered, or held while its timestamp
 * jumps and no second packet confirms the jump. */
static void accept_packet(receiver *r, parsed_packet *p, bool restart) {
  pthread_mutex_lock(&r->lock);
  bool start_clock = !r->clock_started;
  r->clock_started = true;
  if (!r->timeline || restart) start_timeline(r, p);
  if (!follows_on(r, p)) {
    bool confirms = r->jump.held && p->sequence == (uint16_t)(r->jump.sequence + 1) &&
                    p->timestamp - r->jump.timestamp <= (uint32_t)JITTER_SPAN * FRAME_SAMPLES;
    if (!confirms) {
      if (r->jump.held) ++r->timestamp_jumps;
      r->jump = *p;
      r->jump.held = true;
      pthread_mutex_unlock(&r->lock);
      return;
    }
    /* A new talkspurt at the next playout. */
    start_timeline(r, &r->jump);
    buffer_packet(r, &r->jump);
  } else if (r->jump.held) {
    ++r->timestamp_jumps; /* the jump was one stray packet */
  }
  r->jump.held = false;
  buffer_packet(r, p);
  pthread_mutex_unlock(&r->lock);
  if (start_clock && !playout_clock_start(&r->clock, p->arrival_ns + r->delay.target_ns + 1000000,
                                          FRAME_NS, on_tick, r)) {
    snprintf(r->error, sizeof r->error, "the playout clock could not be started");
    r->failed = true;
  }
}

/* The CNAME: receiver.PID@ the address the reports leave from. */
static void name_self(receiver *r, const struct in_addr *address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, address, text, sizeof text);
  if (r->config.cname != NULL)
    snprintf(r->cname, sizeof r->cname, "%s", r->config.cname);
  else
    snprintf(r->cname, sizeof r->cname, "receiver.%d@%s", (int)getpid(), text);
}

/* The statistics of a source on probation; a new one takes the oldest
 * place. */
static reception *candidate_stats(receiver *r, uint32_t ssrc) {
  for (unsigned i = 0; i < RECEIVER_CANDIDATES; ++i)
    if (r->candidate[i].used && r->candidate[i].ssrc == ssrc) return &r->candidate[i].stats;
  unsigned i = r->next_candidate;
  r->next_candidate = (i + 1) % RECEIVER_CANDIDATES;
  memset(&r->candidate[i], 0, sizeof r->candidate[i]);
  r->candidate[i].used = true;
  r->candidate[i].ssrc = ssrc;
  return &r->candidate[i].stats;
}

/* A media packet: validated against the source, then buffered. */
static void receive_media(receiver *r, const packet *p) {
  static parsed_packet parsed; /* the receiving thread's alone */
  const char *why = parse_media(r, p, &parsed);
  if (why != NULL) {
    drop(r, p, why);
    return;
  }
  reception *stats = r->have_source ? &r->stats : candidate_stats(r, parsed.ssrc);
  reception_verdict verdict = reception_packet(stats, parsed.sequence);
  if (verdict == RECEPTION_JUMP) {
    ++r->jumps;
    return;
  }
  bool restart = verdict == RECEPTION_RESTART;
  if (!r->have_player || r->player != parsed.ssrc) {
    /* Another source on probation: it plays from here, and what the one
     * before sent counts as another stream's. */
    r->foreign += r->packets;
    r->received = r->packets = r->late = r->duplicated = r->beyond = 0;
    r->have_player = true;
    r->player = parsed.ssrc;
    restart = true;
    pthread_mutex_lock(&r->lock);
    playout_delay_init(&r->delay, MIN_TARGET_NS);
    r->timeline = false;
    pthread_mutex_unlock(&r->lock);
  }
  if (verdict == RECEPTION_PROBATION) ++r->probation;
  if (verdict == RECEPTION_VALID && !r->have_source) {
    r->have_source = true;
    r->source = parsed.ssrc;
    r->stats = *stats;
    /* Until a report names its socket, RTCP goes to the port after. */
    r->have_peer = true;
    r->peer_rtcp = next_port(&parsed.from);
    struct in_addr self;
    if (local_address_towards(&r->peer_rtcp, &self)) name_self(r, &self);
  }
  accept_packet(r, &parsed, restart);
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

static void receive_control(receiver *r, const packet *p) {
  static rtcp_compound c; /* the receiving thread's alone */
  const char *why;
  if (!rtcp_read(p->bytes, p->length, &c, &why)) {
    ++r->rtcp_malformed;
    drop(r, p, why);
    return;
  }
  r->rtcp_average_bytes += ((double)(p->length + IP_UDP_BYTES) - r->rtcp_average_bytes) / 16;
  /* Only the validated source's reports count: another stream's can
   * neither move the reports nor end the call. */
  if (!r->have_source || c.ssrc != r->source) {
    ++r->rtcp_foreign;
    drop(r, p, "RTCP of another stream");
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
static void send_report(receiver *r, bool bye) {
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
static int64_t next_report_ns(receiver *r, int64_t now_ns) {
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

static void *receiver_main(void *argument) {
  receiver *r = argument;
  r->last_packet_ns = monotonic_ns();
  r->next_report_ns = next_report_ns(r, r->last_packet_ns);
  int64_t end_ns = INT64_MAX; /* set by the BYE */
  for (int64_t now = r->last_packet_ns; now < end_ns && !r->failed; now = monotonic_ns()) {
    packet *p = network_next(&r->net, WAIT_MS);
    now = monotonic_ns();
    if (p != NULL) {
      r->last_packet_ns = now;
      if (p->control)
        receive_control(r, p);
      else
        receive_media(r, p);
      lumo_free(p);
      if (r->got_bye && end_ns == INT64_MAX) {
        end_ns = now + (int64_t)BYE_GRACE_MS * 1000000;
        /* Nothing more is due after the source's end: the clock plays what
         * is held and stops. */
        pthread_mutex_lock(&r->lock);
        r->draining = true;
        pthread_mutex_unlock(&r->lock);
      }
    } else if (now - r->last_packet_ns > (int64_t)r->config.idle_ms * 1000000) {
      r->idle = !r->got_bye;
      break;
    }
    if (now >= r->next_report_ns && !r->got_bye) {
      send_report(r, false);
      r->next_report_ns = next_report_ns(r, now);
    }
  }
  pthread_mutex_lock(&r->lock);
  r->draining = true;
  pthread_mutex_unlock(&r->lock);
  /* What the buffer holds plays out; the clock stops at its end. */
  playout_clock_finish(&r->clock, JITTER_SPAN * 20 + 1000);
  send_report(r, true);
  return NULL;
}

bool receiver_open(receiver *r, const struct sockaddr_in *local) {
  memset(r, 0, sizeof *r);
  return udp_pair_open(&r->pair, local, r->error, sizeof r->error);
}

bool receiver_run(receiver *r, const receiver_config *config) {
  r->config = *config;
  r->ssrc = (uint32_t)next_random(&r->config.random);
  name_self(r, &r->pair.rtcp_local.sin_addr);
  r->rtcp_average_bytes = 100; /* about an RR + SDES with IP and UDP */
  pthread_mutex_init(&r->lock, NULL);
  jitter_buffer_restart(&r->jb, 0);
  playout_delay_init(&r->delay, MIN_TARGET_NS);
  if (!decoder_open(&r->decoder)) {
    snprintf(r->error, sizeof r->error, "the AMR-WB decoder did not start");
    return false;
  }
  if (!wav_create(&r->wav, config->output_path, r->error, sizeof r->error)) return false;
  if (!network_start(&r->net, &r->pair, config->received)) {
    snprintf(r->error, sizeof r->error, "cannot start the network thread");
    return false;
  }
  if (pthread_create(&r->thread, NULL, receiver_main, r) != 0) {
    network_stop(&r->net);
    snprintf(r->error, sizeof r->error, "cannot start the receiving thread");
    return false;
  }
  r->running = true;
  return true;
}

void receiver_wait(receiver *r) {
  if (r->running) {
    pthread_join(r->thread, NULL);
    network_stop(&r->net);
    r->running = false;
  }
  if (r->wav.file != NULL && !wav_close(&r->wav)) {
    snprintf(r->error, sizeof r->error, "cannot write '%s'", r->config.output_path);
    r->failed = true;
  }
  decoder_close(&r->decoder);
  udp_pair_close(&r->pair);
}

uint32_t receiver_lost(const receiver *r) {
  return r->missing > r->late ? r->missing - r->late : 0;
}

uint32_t receiver_overflow(const receiver *r) { return atomic_load(&r->net.overflow); }

void receiver_close(receiver *r) {
  free(r->played_frames);
  r->played_frames = NULL;
}
