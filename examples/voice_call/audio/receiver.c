/*
 * receiver.c - the receiving side of the voice: each packet the receiving
 * thread hands it taken apart, validated and buffered; the end of the call.
 * The clock's side is in receiver_playout.c, the RTCP in receiver_rtcp.c.
 */
#include "receiver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "impairment.h"
#include "receiver_parts.h"

#define STALL_NS 300000000        /* a pause in arrivals that long is a stall */
#define JUMP_BEHIND_NS 3000000000 /* a timestamp this far behind does not follow on */

enum {
  MAX_DROP_LINES = 5, /* dropped packets named one by one */
  /* RTP and RTCP come in on two sockets, and the network may deliver the
   * sender's last packets after its BYE: they get this long to arrive. */
  BYE_GRACE_MS = 100,
};

void receiver_drop(receiver *r, const packet *p, const char *why) {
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
                                          FRAME_NS, receiver_tick, r)) {
    snprintf(r->error, sizeof r->error, "the playout clock could not be started");
    r->failed = true;
  }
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
    receiver_drop(r, p, why);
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
    if (local_address_towards(&r->peer_rtcp, &self)) receiver_name_self(r, &self);
  }
  accept_packet(r, &parsed, restart);
}

void receiver_packet(receiver *r, const packet *p, int64_t now_ns) {
  r->last_packet_ns = now_ns;
  if (p->control)
    receiver_control(r, p);
  else
    receive_media(r, p);
  if (r->got_bye && r->end_ns == INT64_MAX) {
    r->end_ns = now_ns + (int64_t)BYE_GRACE_MS * 1000000;
    /* Nothing more is due after the source's end: the clock plays what is
     * held and stops. */
    pthread_mutex_lock(&r->lock);
    r->draining = true;
    pthread_mutex_unlock(&r->lock);
  }
}

/* The call is over: what the buffer holds plays out, and the clock stops
 * at its end; the receiving thread goes on meanwhile (the video beside the
 * voice is shown by it). */
static void play_out(receiver *r, int64_t now_ns) {
  pthread_mutex_lock(&r->lock);
  r->draining = true;
  pthread_mutex_unlock(&r->lock);
  r->playing_out = true;
  r->play_out_end_ns = now_ns + (int64_t)(JITTER_SPAN * 20 + 1000) * 1000000;
}

bool receiver_poll(receiver *r, int64_t now_ns) {
  if (r->over) return false;
  if (!r->playing_out) {
    if (r->failed || now_ns >= r->end_ns) {
      play_out(r, now_ns);
    } else if (now_ns - r->last_packet_ns > (int64_t)r->config.idle_ms * 1000000) {
      r->idle = !r->got_bye;
      play_out(r, now_ns);
    } else {
      if (now_ns >= r->next_report_ns && !r->got_bye) {
        receiver_send_report(r, false);
        r->next_report_ns = receiver_next_report_ns(r, now_ns);
      }
      return true;
    }
  }
  pthread_mutex_lock(&r->lock);
  bool stopped = r->stopped;
  pthread_mutex_unlock(&r->lock);
  if (r->clock.running && !stopped && now_ns < r->play_out_end_ns) return true;
  receiver_end(r);
  return false;
}

void receiver_end(receiver *r) {
  if (r->over) return;
  r->over = true;
  pthread_mutex_lock(&r->lock);
  r->draining = true;
  pthread_mutex_unlock(&r->lock);
  /* The last tick has run, or the time for it is up. */
  playout_clock_finish(&r->clock, 100);
  receiver_send_report(r, true);
}

bool receiver_open(receiver *r, const struct sockaddr_in *local) {
  memset(r, 0, sizeof *r);
  return udp_pair_open(&r->pair, local, r->error, sizeof r->error);
}

bool receiver_start(receiver *r, const receiver_config *config) {
  r->config = *config;
  r->ssrc = (uint32_t)next_random(&r->config.random);
  receiver_name_self(r, &r->pair.rtcp_local.sin_addr);
  r->rtcp_average_bytes = 100; /* about an RR + SDES with IP and UDP */
  pthread_mutex_init(&r->lock, NULL);
  jitter_buffer_restart(&r->jb, 0);
  playout_delay_init(&r->delay, MIN_TARGET_NS);
  r->last_packet_ns = monotonic_ns();
  r->next_report_ns = receiver_next_report_ns(r, r->last_packet_ns);
  r->end_ns = INT64_MAX; /* set by the BYE */
  if (!decoder_open(&r->decoder)) {
    snprintf(r->error, sizeof r->error, "the AMR-WB decoder did not start");
    return false;
  }
  if (!wav_create(&r->wav, config->output_path, r->error, sizeof r->error)) return false;
  r->started = true;
  return true;
}

void receiver_finish(receiver *r) {
  if (r->started) receiver_end(r);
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

void receiver_close(receiver *r) {
  free(r->played_frames);
  r->played_frames = NULL;
}
