/*
 * receiver.c - the receiving side: RTP and RTCP in, speech out.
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

enum {
  WAIT_MS = 50,              /* the longest the thread sleeps between looks at the clock */
  REPORT_INTERVAL_MS = 1000, /* one receiver report a second */
  /* 250 frames of 20 ms are 5 s. */
  MAX_GAP_FRAMES = 250,      /* a longer jump in the timestamps starts playout afresh */
  MAX_DROP_LINES = 5,        /* dropped packets named one by one */
  /* RTP and RTCP come in on two sockets, and the network may deliver the
   * sender's last packets after its BYE: they get this long to arrive. */
  BYE_GRACE_MS = 100,
};

/* Plays one 20 ms frame into the WAV. */
static void play(receiver *r, const uint8_t storage[AMRWB_STORAGE_BYTES], bool bad) {
  int16_t pcm[FRAME_SAMPLES];
  /* Null storage means that there is no frame at all, and bad is then not looked at. In each case
     one frame is written and the timeline moves on by one. */
  if (storage == NULL)
    decoder_conceal(&r->decoder, pcm);
  else
    decoder_decode(&r->decoder, storage, bad, pcm);
  wav_append(&r->wav, pcm, FRAME_SAMPLES);
  r->next_timestamp += FRAME_SAMPLES;
}

/* Keeps a copy of a played frame with its timestamp when the configuration asks for it. The array
   doubles from 256 to 512 to 1024; if it cannot grow, the old array stays valid, the frame goes
   unrecorded and playout continues. */
static void remember(receiver *r, uint32_t timestamp, const uint8_t *storage) {
  if (!r->config.keep_frames) return;
  if (r->played_count == r->played_capacity) {
    size_t capacity = r->played_capacity ? 2 * r->played_capacity : 256;
    played_frame *grown = realloc(r->played, capacity * sizeof *grown);
    if (grown == NULL) return;
    r->played = grown;
    r->played_capacity = capacity;
  }
  r->played[r->played_count].timestamp = timestamp;
  memcpy(r->played[r->played_count].storage, storage, AMRWB_STORAGE_BYTES);
  ++r->played_count;
}

/*
 * Fills the time before a packet: frames of packets given up are concealed;
 * without a gap in the sequence numbers the sender was silent (DTX), and
 * the decoder makes comfort noise from NO_DATA.
 */
static void fill_gap(receiver *r, uint32_t timestamp, uint32_t skipped) {
  /* Unsigned arithmetic carries the distance over the timestamp's wrap: with 320 samples a frame,
     from 4294966976 to 640 is 960 samples, or 3 frames. The caller has made sure that timestamp
     lies ahead. */
  uint32_t gap = (timestamp - r->next_timestamp) / FRAME_SAMPLES;
  /* After a longer jump no time is filled in: playout continues at the new timestamp, and the WAV
     has no silence for it. */
  if (gap > MAX_GAP_FRAMES) {
    r->next_timestamp = timestamp;
    return;
  }
  /* The frame's header byte holds the type from bit 3 up and the quality bit at bit 2; with
     NO_DATA as type 15 that is 0x7C. */
  static const uint8_t no_data[AMRWB_STORAGE_BYTES] = {AMRWB_FT_NO_DATA << 3 | 1 << 2};
  for (uint32_t i = 0; i < gap; ++i) {
    if (skipped != 0) {
      ++r->concealed;
      /* Counted apart from the damaged frames in concealed, because receiver_lost works from the
         gaps alone. */
      ++r->gap_concealed;
      play(r, NULL, true);
    } else {
      ++r->no_data;
      play(r, no_data, false);
    }
  }
}

/* Plays every frame of a packet that the jitter buffer let go. */
static void play_packet(receiver *r, packet *p, uint32_t skipped) {
  rtp_header h;
  amrwb_payload_reader reader;
  rtp_read_header(p->bytes, p->length, &h); /* both checked on arrival */
  amrwb_payload_open(&reader, r->config.format, p->bytes + h.payload_offset, h.payload_length);
  /* The first packet to be played fixes where the timeline starts, so no gap comes before it. */
  if (!r->timeline) {
    r->timeline = true;
    r->next_timestamp = r->first_timestamp = h.timestamp;
  }
  /* Read as signed, the difference tells ahead from behind even across the wrap. */
  if ((int32_t)(h.timestamp - r->next_timestamp) > 0) fill_gap(r, h.timestamp, skipped);

  uint8_t storage[AMRWB_STORAGE_BYTES];
  unsigned type;
  bool good;
  /* t advances for skipped frames too, so it stays in step with the reader. With 320 samples a
     frame and playout at 1320, a packet of three frames from 1000 loses its first and plays those
     at 1320 and 1640. */
  for (uint32_t t = h.timestamp; amrwb_payload_next(&reader, storage, &type, &good);
       t += FRAME_SAMPLES) {
    if ((int32_t)(t - r->next_timestamp) < 0) continue; /* overlaps what already played */
    bool bad = !good || type == AMRWB_FT_SPEECH_LOST;
    r->damaged += bad;
    r->concealed += bad;
    r->no_data += type == AMRWB_FT_NO_DATA;
    r->sid += type == AMRWB_FT_SID;
    remember(r, t, storage);
    play(r, storage, bad);
    r->last_timestamp = t;
  }
  lumo_free(p);
}

/* Called with false after each packet buffered, and once with true when the receiving loop has
   ended. skipped comes from the buffer with each packet and tells fill_gap whether a gap is loss
   or silence. */
static void play_ready(receiver *r, bool call_over) {
  packet *p;
  uint32_t skipped;
  while ((p = jitter_buffer_pop(&r->jb, call_over, &skipped)) != NULL) play_packet(r, p, skipped);
}

/* Drops a packet that was counted as malformed or foreign. */
static void drop(receiver *r, packet *p, const char *why) {
  /* The caller has already counted this packet, so the first five are printed and later ones only
     counted. */
  if (r->malformed + r->foreign + r->rtcp_malformed <= MAX_DROP_LINES)
    printf("  packet of %u bytes dropped: %s\n", (unsigned)p->length, why);
  lumo_free(p);
}

/* Why a media packet cannot be played, or null; counts it. */
static const char *check_media(receiver *r, const packet *p, rtp_header *h,
                               amrwb_payload_reader *reader) {
  amrwb_payload_error error;
  /* Each comma expression counts the packet and returns the reason. The header must be read before
     its fields are tested, and the SSRC is compared only once a source is known. */
  if (p->truncated) return ++r->malformed, "longer than the receive buffer";
  if (!rtp_read_header(p->bytes, p->length, h)) return ++r->malformed, "not RTP";
  if (h->payload_type != r->config.payload_type) return ++r->foreign, "another payload type";
  if (r->have_source && h->ssrc != r->source) return ++r->foreign, "another SSRC";
  error =
      amrwb_payload_open(reader, r->config.format, p->bytes + h->payload_offset, h->payload_length);
  if (error != AMRWB_PAYLOAD_OK) return ++r->malformed, amrwb_payload_error_text(error);
  return NULL;
}

/* Takes ownership of p: the jitter buffer keeps it when it answers JITTER_BUFFERED, and every
   other path frees it. */
static void receive_media(receiver *r, packet *p) {
  rtp_header h;
  amrwb_payload_reader reader;
  const char *why = check_media(r, p, &h, &reader);
  if (why != NULL) {
    drop(r, p, why);
    return;
  }
  /* The first media packet that passes the checks chooses the source; from then on check_media
     refuses other SSRCs. */
  if (!r->have_source) {
    r->have_source = true;
    r->source = h.ssrc;
  }
  if (!r->have_peer) { /* until a report names its socket, RTCP goes to the next port */
    r->have_peer = true;
    r->peer_rtcp = next_port(&p->from);
  }
  bool behind;
  uint32_t extended = reception_packet(&r->stats, h.sequence, h.timestamp, p->arrival_ns, &behind);
  switch (jitter_buffer_push(&r->jb, p, extended)) {
    case JITTER_BUFFERED:
      ++r->packets;
      r->talkspurts += h.marker;
      r->received += reader.count;
      /* The new packet may have completed a run or pushed the buffer far enough to release some. */
      play_ready(r, false);
      return;
    /* A late packet still counts as received, though its frames are not played; receiver_lost
       subtracts them again. A duplicate adds only to duplicated. */
    case JITTER_LATE:
      ++r->packets;
      r->talkspurts += h.marker;
      r->received += reader.count;
      r->late += reader.count;
      break;
    case JITTER_DUPLICATE: r->duplicated += reader.count; break;
  }
  lumo_free(p);
}

static void print_sender_report(const rtcp_compound *c) {
  /* NTP counts seconds from 1900 and Unix from 1970; 2208988800 is the distance between them. */
  time_t unix_seconds = (time_t)(qw_hi(c->info.ntp) - 2208988800u);
  struct tm utc;
  gmtime_r(&unix_seconds, &utc);
  char when[32];
  strftime(when, sizeof when, "%H:%M:%S", &utc);
  /* The fraction in microseconds: (fraction * 10^6) >> 32. */
  qword us;
  /* The product's high word is the result: a fraction of 0x80000000, half a second, gives 500000. */
  qw_set(us, 0, qw_lo(c->info.ntp));
  qw_mul(us, us, 1000000);
  printf("  sender report from %s: NTP %08" PRIX32 ".%08" PRIX32 " (%s.%06" PRIu32
         " UTC), RTP %" PRIu32 ", %" PRIu32 " packets, %" PRIu32 " octets%s\n",
         c->cname[0] ? c->cname : "?", qw_hi(c->info.ntp), qw_lo(c->info.ntp), when, qw_hi(us),
         c->info.rtp_timestamp, c->info.packets, c->info.octets, c->bye ? ", BYE" : "");
}

/* Takes ownership of p. Until a media packet has set the source, a report, name or BYE from any
   SSRC is taken; afterwards only those from the source. */
static void receive_control(receiver *r, packet *p) {
  rtcp_compound c;
  const char *why;
  if (!rtcp_read(p->bytes, p->length, &c, &why)) {
    ++r->rtcp_malformed;
    drop(r, p, why);
    return;
  }
  if (c.sender_report && (!r->have_source || c.ssrc == r->source)) {
    reception_sender_report(&r->stats, c.info.ntp, p->arrival_ns);
    /* The socket that the report came from replaces the next-port assumption made in
       receive_media. */
    r->have_peer = true;
    r->peer_rtcp = p->from; /* its RTCP socket */
    ++r->reports;
    print_sender_report(&c);
  }
  if (c.cname[0] != '\0' && (!r->have_source || c.ssrc == r->source))
    snprintf(r->peer_cname, sizeof r->peer_cname, "%s", c.cname);
  if (c.bye && (!r->have_source || c.ssrc == r->source)) r->got_bye = true;
  lumo_free(p);
}

/* RR + SDES CNAME to the sender, and a BYE when the receiver leaves. */
static void send_report(receiver *r, bool bye) {
  /* Without a report or a media packet so far there is no address to send to. */
  if (!r->have_peer) return;
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_block block;
  reception_block(&r->stats, r->source, monotonic_ns(), &block);
  /* Before a source is known the report goes out without a reception block. The parts are appended
     behind each other and leave as one compound datagram. */
  size_t length = rtcp_write_rr(b, r->ssrc, r->have_source ? &block : NULL);
  length += rtcp_write_sdes(b + length, r->ssrc, r->config.cname);
  if (bye) length += rtcp_write_bye(b + length, r->ssrc);
  capture_datagram(r->config.sent, &r->pair.rtcp_local, &r->peer_rtcp, b, length);
  sendto(r->pair.rtcp, b, length, 0, (const struct sockaddr *)&r->peer_rtcp, sizeof r->peer_rtcp);
}

/* The receiving thread. Each round takes at most one packet, then looks at the clock for the idle
   limit and the report that is due. It ends after the grace that follows a BYE, or when idle. */
static void *receiver_main(void *argument) {
  receiver *r = argument;
  r->last_packet_ns = monotonic_ns();
  r->next_report_ns = r->last_packet_ns + (int64_t)REPORT_INTERVAL_MS * 1000000;
  int64_t end_ns = INT64_MAX; /* set by the BYE */
  for (int64_t now = r->last_packet_ns; now < end_ns; now = monotonic_ns()) {
    packet *p = network_next(&r->net, WAIT_MS);
    /* Read again because the wait above may have taken up to WAIT_MS. */
    now = monotonic_ns();
    if (p != NULL) {
      r->last_packet_ns = now;
      if (p->control)
        receive_control(r, p);
      else
        receive_media(r, p);
      /* Set only once, so packets that arrive during the grace do not extend it. */
      if (r->got_bye && end_ns == INT64_MAX) end_ns = now + (int64_t)BYE_GRACE_MS * 1000000;
    } else if (now - r->last_packet_ns > (int64_t)r->config.idle_ms * 1000000) {
      /* Silence after a BYE is a normal end and is not reported as idle. */
      r->idle = !r->got_bye;
      break;
    }
    if (now >= r->next_report_ns && !r->got_bye) {
      send_report(r, false);
      /* Counted from the time the report was due, not from now, so delays do not add up: a report
         due at 1000 ms but sent at 1030 is still followed by one due at 2000. */
      r->next_report_ns += (int64_t)REPORT_INTERVAL_MS * 1000000;
    }
  }
  /* What is still buffered is played before the last report, which carries the BYE. */
  play_ready(r, true);
  send_report(r, true);
  return NULL;
}

/* Separate from receiver_run so that the caller can read the bound port and describe it in an SDP
   before anything is received. It clears the whole structure, so it must come first. */
bool receiver_open(receiver *r, const struct sockaddr_in *local) {
  memset(r, 0, sizeof *r);
  return udp_pair_open(&r->pair, local, r->error, sizeof r->error);
}

bool receiver_run(receiver *r, const receiver_config *config) {
  r->config = *config;
  /* Clock and process id are mixed so that two processes started together are unlikely to share an
     SSRC. */
  r->ssrc = (uint32_t)mix64((uint64_t)monotonic_ns() ^ (uint64_t)getpid() << 40);
  jitter_buffer_init(&r->jb);
  if (!decoder_open(&r->decoder)) {
    snprintf(r->error, sizeof r->error, "the AMR-WB decoder did not start");
    return false;
  }
  if (!wav_create(&r->wav, config->output_path, r->error, sizeof r->error)) return false;
  if (!network_start(&r->net, &r->pair, config->received)) {
    snprintf(r->error, sizeof r->error, "cannot start the network thread");
    return false;
  }
  /* If the thread cannot start, the network thread is stopped here, since receiver_wait does so
     only when running is set. */
  if (pthread_create(&r->thread, NULL, receiver_main, r) != 0) {
    network_stop(&r->net);
    snprintf(r->error, sizeof r->error, "cannot start the receiving thread");
    return false;
  }
  r->running = true;
  return true;
}

/* The thread is joined first because it owns the jitter buffer, the decoder and the WAV while it
   runs. Packets left in the buffer are freed here, and a WAV that cannot be completed marks the
   receiver as failed. */
void receiver_wait(receiver *r) {
  if (r->running) {
    pthread_join(r->thread, NULL);
    network_stop(&r->net);
    r->running = false;
  }
  for (packet *p; (p = (packet *)ordered_list_pop_front(&r->jb.packets)) != NULL;) lumo_free(p);
  if (r->wav.file != NULL && !wav_close(&r->wav)) {
    snprintf(r->error, sizeof r->error, "cannot write '%s'", r->config.output_path);
    r->failed = true;
  }
  decoder_close(&r->decoder);
  udp_pair_close(&r->pair);
}

uint32_t receiver_lost(const receiver *r) {
  /* Late frames were concealed as a gap but did arrive, so they are taken off: 7 concealed and 2
     late leave 5 lost. The comparison keeps the unsigned difference from going below zero. */
  return r->gap_concealed > r->late ? r->gap_concealed - r->late : 0;
}

void receiver_close(receiver *r) {
  /* The played frames outlive receiver_wait so that they can still be compared after the call; the
     null pointer makes a second close do nothing. */
  free(r->played);
  r->played = NULL;
}
