/*
 * loopback_voice_call - a short AMR-WB voice call through lumo-rtp-common,
 * sender and receiver in one process.
 *
 * The road of one 20 ms frame:
 *
 *   timer service ──► sender (timer callback, dispatch thread)
 *                       speech bits in little-endian 16-bit words, as a DSP
 *                       delivers them ──► RTP packet: RFC 3550 header packed
 *                       with b_pack*, RFC 4867 bandwidth-efficient payload
 *                       (CMR, ToC, speech bits copied in with
 *                       b_copy_litend_to_bigend_word)
 *                  ──► impairment (seeded: drops, holds back, duplicates)
 *                  ──► transport queue (q_put) ──► receiver thread (q_get)
 *                  ──► jitter buffer: ordered list by extended sequence number
 *                  ──► playout in order: header fields read with b_unpack*,
 *                       speech bits copied out with b_copy and checked bit by
 *                       bit against what the sender's DSP produced.
 *
 * Every second, and at the end, the sender also sends an RTCP sender report
 * whose 64-bit NTP timestamp is kept in a qword, then an RTCP BYE. Control
 * packets take a clean path (the impairment models the media path only), so
 * the receiver learns from the last report how many packets were sent.
 * Before the call, the SDP offer is taken apart with lumo_strtok and its
 * parameter sets decoded with DecodeBase64.
 *
 * With --pcap FILE every packet as sent is written to FILE as UDP over IPv4
 * from 127.0.0.1 to 127.0.0.2, RTP on port 5004 and RTCP on 5005.
 */
#define _DEFAULT_SOURCE /* clock_gettime, sem_timedwait, gmtime_r, pcap's u_char */

#include <errno.h>
#include <inttypes.h>
#include <pcap/pcap.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "lumo/base64.h"
#include "lumo/bit_copy.h"
#include "lumo/bit_pack.h"
#include "lumo/diag.h"
#include "lumo/helpers.h"
#include "lumo/ordered_list.h"
#include "lumo/queue.h"
#include "lumo/qword.h"
#include "lumo/rtp_timer.h"

/* ---- The media: AMR-WB at 12.65 kbit/s in RTP ---------------------------- */

enum {
  FRAME_MS = 20,
  SAMPLES_PER_FRAME = 320, /* 16 kHz clock: the RTP timestamp step of a frame */
  SPEECH_BITS = 253,       /* AMR-WB 12.65 kbit/s: 253 bits per 20 ms */
  SPEECH_WORDS = 16,       /* the DSP hands them over in 16 little-endian words */
  AMRWB_FT_12_65 = 2,      /* frame type of 12.65 kbit/s */
  AMRWB_CMR_NONE = 15,     /* codec mode request: no request */
  PAYLOAD_TYPE = 96,       /* dynamic, bound to AMR-WB by the SDP below */
  RTP_PORT = 5004,
  RTCP_PORT = 5005,
  RTP_HEADER_BYTES = 12,
  /* Bandwidth-efficient payload: 4-bit CMR, 6-bit ToC, the speech bits, zero
   * padding to the octet: 10 + 253 = 263 bits in 33 bytes. */
  PAYLOAD_HEADER_BITS = 10,
  PAYLOAD_BYTES = (PAYLOAD_HEADER_BITS + SPEECH_BITS + 7) / 8,
  RTP_PACKET_BYTES = RTP_HEADER_BYTES + PAYLOAD_BYTES,
  RTCP_SR = 200,
  RTCP_BYE = 203,
  RTCP_SR_BYTES = 28, /* header, SSRC, NTP, RTP timestamp, packet and octet counts */
  RTCP_BYE_BYTES = 8,
  REPORT_EVERY_FRAMES = 50, /* one sender report a second */
  PACKET_MAX_BYTES = RTP_PACKET_BYTES,
};

/* Seconds from 1900 (NTP's epoch) to 1970 (the Unix epoch). */
#define NTP_UNIX_OFFSET 2208988800u

/* ---- Options -------------------------------------------------------------- */

typedef struct options {
  uint32_t frames;
  uint64_t seed;
  double loss;      /* probability that a media packet is dropped */
  double reorder;   /* probability that a packet not lost is held back behind later ones */
  double duplicate; /* probability that it is delivered twice */
  const char *pcap_path;
} options;

static const char usage_text[] =
    "usage: loopback_voice_call [--frames N] [--seed S] [--loss P] [--reorder P] [--pcap FILE]\n"
    "  --frames N   20 ms frames to send, 1 to 1000000 (default 100: two seconds)\n"
    "  --seed S     seed of the speech bits and the impairment (default 1)\n"
    "  --loss P     probability, 0 to 1, that a media packet is lost (default 0.03)\n"
    "  --reorder P  probability, 0 to 1, that a packet not lost arrives behind up to 3 later\n"
    "               ones (default 0.05); 2% of the packets also arrive twice\n"
    "  --pcap FILE  also write every packet as sent to FILE (UDP over IPv4, RTP on port 5004)\n";

/* ---- Deterministic pseudo-random numbers (splitmix64) --------------------- */

static uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

static uint64_t next_random(uint64_t *state) {
  *state += 0x9E3779B97F4A7C15ull;
  return mix64(*state);
}

/* A uniform draw from [0, 1). */
static double next_unit(uint64_t *state) {
  return (double)(next_random(state) >> 11) * (1.0 / 9007199254740992.0);
}

/* ---- Speech frames, as a DSP delivers them -------------------------------- */

/*
 * The frame with the given RTP timestamp: 253 speech bits in 16 words,
 * stored low byte first, the first bit in bit 15 of word 0. Keyed by the
 * timestamp so that the receiver can make the same frame again to check
 * what arrived. The three bits
 * after the frame are left as noise on purpose: a copy that takes one bit
 * too many shows up as a padding error at the receiver.
 */
static void speech_frame(uint64_t seed, uint32_t timestamp, uint8_t words[2 * SPEECH_WORDS]) {
  uint64_t state = mix64(seed ^ ((uint64_t)timestamp << 20));
  for (int i = 0; i < SPEECH_WORDS; i += 4) {
    uint64_t bits = next_random(&state);
    for (int k = 0; k < 4; ++k) {
      uint16_t word = (uint16_t)(bits >> (16 * k));
      words[2 * (i + k)] = (uint8_t)(word & 0xFF);
      words[2 * (i + k) + 1] = (uint8_t)(word >> 8);
    }
  }
}

/* Speech bit n of a frame, read the slow and obvious way for the check. */
static unsigned speech_bit(const uint8_t words[2 * SPEECH_WORDS], unsigned n) {
  unsigned word = (unsigned)words[2 * (n / 16)] | ((unsigned)words[2 * (n / 16) + 1] << 8);
  return (word >> (15 - n % 16)) & 1u;
}

/* ---- Packets and the transport between the two sides ---------------------- */

/*
 * One packet on its way. It waits in the transport queue, then in the
 * jitter buffer, never in both at once, so the two containers' links share
 * the front of the item (each container needs its link first, so that a
 * pointer to the link is a pointer to the packet).
 */
typedef struct packet {
  union {
    queue_link queued;          /* while in the transport queue */
    ordered_list_link buffered; /* while in the jitter buffer */
  } link;
  uint16_t port; /* RTP_PORT or RTCP_PORT */
  uint16_t length;
  uint8_t bytes[PACKET_MAX_BYTES];
} packet;

static packet *packet_new(uint16_t port, uint16_t length) {
  packet *p = lumo_malloc(sizeof *p);
  if (p == NULL) {
    fprintf(stderr, "loopback_voice_call: out of memory\n");
    exit(1);
  }
  memset(p, 0, sizeof *p);
  p->port = port;
  p->length = length;
  return p;
}

typedef struct transport {
  queue_header queue;
  sem_t ready; /* posted once per queued packet: q_get never blocks */
} transport;

static void transport_send(transport *t, packet *p) {
  q_put(&t->queue, q_link(NULL, &p->link.queued));
  sem_post(&t->ready);
}

/* ---- pcap output: UDP over IPv4 on the loopback --------------------------- */

typedef struct capture {
  pcap_t *handle;
  pcap_dumper_t *dumper;
} capture;

static uint16_t internet_checksum(const uint8_t *bytes, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += (uint32_t)bytes[i] << 8 | bytes[i + 1];
  if (length % 2) sum += (uint32_t)bytes[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)~sum;
}

/* Writes the packet as an Ethernet frame, the way a capture on lo shows it. */
static void capture_packet(capture *cap, const packet *p) {
  enum { ETHER = 14, IP = 20, UDP = 8 };
  static const uint8_t source[4] = {127, 0, 0, 1}, destination[4] = {127, 0, 0, 2};
  static uint16_t ip_id;
  uint8_t frame[ETHER + IP + UDP + PACKET_MAX_BYTES] = {0};
  uint8_t *ip = frame + ETHER, *udp = ip + IP;
  uint16_t udp_length = (uint16_t)(UDP + p->length);

  b_packw(0x0800, frame, 96, 16); /* EtherType IPv4; both addresses zero, as on lo */
  b_packb(4, ip, 0, 4);           /* version */
  b_packb(5, ip, 4, 4);           /* header length in words */
  b_packb(46, ip, 8, 6);          /* DSCP EF, the class of voice */
  b_packw((uint16_t)(IP + udp_length), ip, 16, 16);
  b_packw(++ip_id, ip, 32, 16);
  b_packb(1, ip, 49, 1);  /* don't fragment */
  b_packb(64, ip, 64, 8); /* TTL */
  b_packb(17, ip, 72, 8); /* UDP */
  memcpy(ip + 12, source, 4);
  memcpy(ip + 16, destination, 4);
  b_packw(internet_checksum(ip, IP, 0), ip, 80, 16);

  b_packw(p->port, udp, 0, 16);
  b_packw(p->port, udp, 16, 16);
  b_packw(udp_length, udp, 32, 16);
  memcpy(udp + UDP, p->bytes, p->length);
  /* The checksum covers a pseudo-header: both addresses, protocol, length. */
  uint32_t pseudo = (127u << 8) + 1u + (127u << 8) + 2u + 17u + udp_length;
  uint16_t checksum = internet_checksum(udp, udp_length, pseudo);
  b_packw(checksum == 0 ? 0xFFFF : checksum, udp, 48, 16);

  struct pcap_pkthdr header;
  gettimeofday(&header.ts, NULL);
  header.caplen = header.len = (bpf_u_int32)(ETHER + IP + udp_length);
  pcap_dump((u_char *)cap->dumper, &header, frame);
}

/* ---- The impairment: what the network does to the media path -------------- */

enum { MAX_HELD = 8, MAX_HOLD_FRAMES = 3 };

typedef struct impairment {
  uint64_t random;
  double loss, reorder, duplicate;
  struct {
    packet *p;
    uint32_t due_frame; /* released after this frame's own packet */
  } held[MAX_HELD];
  int held_count;
  uint32_t dropped, delayed, duplicated;
} impairment;

/* Delivers the packet, and now and then a copy right behind it. */
static void impairment_deliver(impairment *imp, transport *t, packet *p) {
  bool twice = next_unit(&imp->random) < imp->duplicate;
  packet *copy = NULL;
  if (twice) {
    copy = packet_new(p->port, p->length);
    memcpy(copy->bytes, p->bytes, p->length);
    ++imp->duplicated;
  }
  transport_send(t, p);
  if (copy != NULL) transport_send(t, copy);
}

/* Releases the held packets that are due by the given frame (all with UINT32_MAX). */
static void impairment_release(impairment *imp, transport *t, uint32_t frame) {
  int kept = 0;
  for (int i = 0; i < imp->held_count; ++i) {
    if (imp->held[i].due_frame <= frame)
      impairment_deliver(imp, t, imp->held[i].p);
    else
      imp->held[kept++] = imp->held[i];
  }
  imp->held_count = kept;
}

/* Passes one media packet of the given frame through the network. */
static void impairment_send(impairment *imp, transport *t, packet *p, uint32_t frame) {
  if (next_unit(&imp->random) < imp->loss) {
    lumo_free(p);
    ++imp->dropped;
  } else if (next_unit(&imp->random) < imp->reorder && imp->held_count < MAX_HELD) {
    uint32_t hold = 1 + (uint32_t)(next_random(&imp->random) % MAX_HOLD_FRAMES);
    imp->held[imp->held_count].p = p;
    imp->held[imp->held_count].due_frame = frame + hold;
    ++imp->held_count;
    ++imp->delayed;
  } else {
    impairment_deliver(imp, t, p);
  }
  impairment_release(imp, t, frame);
}

/* ---- NTP time from the library's millisecond clock ------------------------ */

/*
 * The current time as a 64-bit NTP timestamp: seconds since 1900 in the high
 * word, the fraction of a second in the low word. kaDplGetTimeInMilliSeconds
 * gives milliseconds since 1970 cut to 32 bits; time() supplies the bits the
 * cut removed. The two are read a moment apart, so the clock's low word is
 * taken as a signed offset from time()'s, which also holds across the cut's
 * wrap.
 */
static void ntp_now(qword ntp) {
  uint32_t clock_ms = kaDplGetTimeInMilliSeconds();
  uint64_t seconds = (uint64_t)time(NULL);
  qword ms, whole, fraction;
  qw_set(ms, (uint32_t)(seconds >> 32), (uint32_t)seconds);
  qw_mul(ms, ms, 1000);
  uint32_t offset = clock_ms - qw_lo(ms);
  if ((int32_t)offset >= 0)
    qw_inc(ms, offset);
  else
    qw_dec(ms, 0u - offset);
  uint16_t remainder_ms = qw_div(whole, ms, 1000);
  qw_set(fraction, remainder_ms, 0); /* remainder * 2^32 ... */
  qw_div(fraction, fraction, 1000);  /* ... / 1000: a fraction of 2^32 */
  qw_set(ntp, qw_lo(whole) + NTP_UNIX_OFFSET, qw_lo(fraction));
}

/* Milliseconds in an NTP interval: (interval * 1000) >> 32. */
static uint32_t ntp_interval_ms(const qword later, const qword earlier) {
  qword interval;
  qw_sub(interval, later, earlier);
  qw_mul(interval, interval, 1000);
  qw_shift(interval, -32);
  return qw_lo(interval);
}

/* ---- The sending side ----------------------------------------------------- */

typedef struct sender {
  int16_t timer;
  uint32_t frames; /* to send */
  uint32_t frame;  /* the next one */
  uint64_t seed;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t packets, octets; /* the sender report's counts */
  int64_t expected_ns;      /* when the armed timer is due */
  int64_t start_ns;
  int64_t *lateness_ns; /* per frame: callback entry minus the timer's expiry */
  impairment imp;
  transport *transport;
  capture *capture;
  bool failed;
  sem_t done;
} sender;

static int64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* The RFC 3550 fixed header: V=2, no padding, no extension, no CSRC, no marker. */
static void pack_rtp_header(uint8_t *b, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
  b_packb(2, b, 0, 2);
  b_packb(0, b, 2, 1);
  b_packb(0, b, 3, 1);
  b_packb(0, b, 4, 4);
  b_packb(0, b, 8, 1);
  b_packb(PAYLOAD_TYPE, b, 9, 7);
  b_packw(sequence, b, 16, 16);
  b_packd(timestamp, b, 32, 32);
  b_packd(ssrc, b, 64, 32);
}

/* One media packet: the header, then CMR, ToC and the speech bits. */
static packet *build_media_packet(sender *s) {
  uint8_t words[2 * SPEECH_WORDS];
  speech_frame(s->seed, s->timestamp, words);

  packet *p = packet_new(RTP_PORT, RTP_PACKET_BYTES);
  pack_rtp_header(p->bytes, s->sequence, s->timestamp, s->ssrc);
  uint8_t *payload = p->bytes + RTP_HEADER_BYTES;
  b_packb(AMRWB_CMR_NONE, payload, 0, 4);
  b_packb(0, payload, 4, 1);              /* F: the last (only) frame */
  b_packb(AMRWB_FT_12_65, payload, 5, 4); /* FT */
  b_packb(1, payload, 9, 1);              /* Q: good quality */
  b_copy_litend_to_bigend_word(words, 0, payload, PAYLOAD_HEADER_BITS, SPEECH_BITS);
  /* packet_new cleared the bytes, so the padding bit after the speech is 0. */
  return p;
}

static void send_control(sender *s, packet *p) {
  if (s->capture != NULL) capture_packet(s->capture, p);
  transport_send(s->transport, p);
}

static void send_sender_report(sender *s) {
  packet *p = packet_new(RTCP_PORT, RTCP_SR_BYTES);
  qword ntp;
  ntp_now(ntp);
  b_packb(2, p->bytes, 0, 2); /* version */
  b_packb(0, p->bytes, 3, 5); /* no reception report blocks */
  b_packb(RTCP_SR, p->bytes, 8, 8);
  b_packw(RTCP_SR_BYTES / 4 - 1, p->bytes, 16, 16); /* length in words, minus one */
  b_packd(s->ssrc, p->bytes, 32, 32);
  b_packq(ntp, p->bytes, 64, 64);
  b_packd(s->timestamp, p->bytes, 128, 32); /* the media clock at that instant */
  b_packd(s->packets, p->bytes, 160, 32);
  b_packd(s->octets, p->bytes, 192, 32);
  send_control(s, p);
}

static void send_bye(sender *s) {
  packet *p = packet_new(RTCP_PORT, RTCP_BYE_BYTES);
  b_packb(2, p->bytes, 0, 2);
  b_packb(1, p->bytes, 3, 5); /* one SSRC leaves */
  b_packb(RTCP_BYE, p->bytes, 8, 8);
  b_packw(RTCP_BYE_BYTES / 4 - 1, p->bytes, 16, 16);
  b_packd(s->ssrc, p->bytes, 32, 32);
  send_control(s, p);
}

/*
 * Arms the timer for the next frame's slot on the call's own grid, so that
 * lateness in one callback does not push the later frames back. The timer
 * counts whole milliseconds: the delay is rounded to the nearest.
 */
static bool arm_next_frame(sender *s) {
  int64_t slot_ns = s->start_ns + (int64_t)(s->frame + 1) * FRAME_MS * 1000000;
  int64_t now = monotonic_ns();
  int64_t delay_ms = (slot_ns - now + 500000) / 1000000;
  if (delay_ms < 1) delay_ms = 1;
  s->expected_ns = now + delay_ms * 1000000;
  return lumo_timer_start(s->timer, (int32_t)delay_ms) == 0;
}

static void finish_sending(sender *s) {
  impairment_release(&s->imp, s->transport, UINT32_MAX);
  send_sender_report(s);
  send_bye(s);
  sem_post(&s->done);
}

/* The timer callback, on the dispatch thread: one frame per expiry. */
static void on_frame_timer(void *argument) {
  sender *s = argument;
  s->lateness_ns[s->frame] = monotonic_ns() - s->expected_ns;

  packet *p = build_media_packet(s);
  if (s->capture != NULL) capture_packet(s->capture, p);
  ++s->packets;
  s->octets += PAYLOAD_BYTES;
  impairment_send(&s->imp, s->transport, p, s->frame);
  ++s->sequence;
  s->timestamp += SAMPLES_PER_FRAME;
  ++s->frame;

  if (s->frame % REPORT_EVERY_FRAMES == 0 && s->frame < s->frames) send_sender_report(s);
  if (s->frame == s->frames) {
    finish_sending(s);
    return;
  }
  if (!arm_next_frame(s)) {
    fprintf(stderr, "loopback_voice_call: the frame timer could not be started\n");
    s->failed = true;
    finish_sending(s);
  }
}

/* ---- The receiving side ---------------------------------------------------- */

/* Packets the jitter buffer holds before it gives up waiting for a gap:
 * more than the impairment can hold a packet back (MAX_HOLD_FRAMES). */
enum { JITTER_DEPTH = 5, WAIT_SECONDS = 2 };

typedef struct receiver {
  transport *transport;
  uint64_t seed;
  ordered_list_header jitter; /* by extended sequence number, ascending */

  bool started; /* a media packet has arrived */
  uint32_t ssrc;
  uint16_t max_sequence; /* highest sequence number so far */
  uint32_t cycles;       /* its count of wraps, times 65536 */

  bool playing;                             /* playout has begun */
  uint32_t next_play;                       /* extended sequence number due next */
  uint64_t played_window;                   /* bit i: next_play - 1 - i was played */
  uint32_t first_timestamp, first_extended; /* of the first packet played */

  uint32_t received, reordered, duplicated, late, malformed;
  uint64_t bit_errors;

  bool have_report;
  qword first_ntp, last_ntp;
  uint32_t reports, report_packets, report_octets;
  bool got_bye, timed_out;
} receiver;

/*
 * The extended sequence number (RFC 3550, appendix A.1): the 16-bit number
 * with the count of its wraps above it. A number within half the space
 * ahead of the highest so far moves the stream on; anything else is behind
 * it, possibly across the last wrap. Counting starts at 65536 so that a
 * packet from before the first one to arrive still has a place.
 */
static uint32_t extend_sequence(receiver *r, uint16_t sequence, bool *behind) {
  if (!r->started) {
    r->started = true;
    r->max_sequence = sequence;
    r->cycles = 65536;
    *behind = false;
    return r->cycles + sequence;
  }
  uint16_t ahead = (uint16_t)(sequence - r->max_sequence);
  if (ahead != 0 && ahead < 0x8000) {
    if (sequence < r->max_sequence) r->cycles += 65536;
    r->max_sequence = sequence;
    *behind = false;
    return r->cycles + sequence;
  }
  *behind = true;
  return (sequence > r->max_sequence ? r->cycles - 65536 : r->cycles) + sequence;
}

static int has_weight(void *item, void *weight) {
  return ((ordered_list_link *)item)->weight == *(const uint32_t *)weight;
}

/* Checks one packet's payload against the frame the sender's DSP made. */
static void check_speech(receiver *r, const packet *p, uint32_t timestamp) {
  const uint8_t *payload = p->bytes + RTP_HEADER_BYTES;
  if (b_unpackb(payload, 0, 4) != AMRWB_CMR_NONE || b_unpackb(payload, 4, 1) != 0 ||
      b_unpackb(payload, 5, 4) != AMRWB_FT_12_65 || b_unpackb(payload, 9, 1) != 1) {
    ++r->malformed;
    return;
  }
  uint8_t speech[(SPEECH_BITS + 7) / 8] = {0};
  b_copy(payload, PAYLOAD_HEADER_BITS, speech, 0, SPEECH_BITS);

  uint8_t words[2 * SPEECH_WORDS];
  speech_frame(r->seed, timestamp, words);
  for (unsigned n = 0; n < SPEECH_BITS; ++n) {
    unsigned got = ((unsigned)speech[n / 8] >> (7 - n % 8)) & 1u;
    r->bit_errors += got != speech_bit(words, n);
  }
  /* The padding after the last speech bit must be zero. */
  r->bit_errors += b_unpackb(payload, PAYLOAD_HEADER_BITS + SPEECH_BITS,
                             PAYLOAD_BYTES * 8 - PAYLOAD_HEADER_BITS - SPEECH_BITS) != 0;
}

/* Plays the jitter buffer's front packet: header, timing and speech checks. */
static void play_front(receiver *r) {
  packet *p = (packet *)ordered_list_pop_front(&r->jitter);
  uint32_t extended = p->link.buffered.weight;
  uint32_t timestamp = b_unpackd(p->bytes, 32, 32);
  if (!r->playing) {
    r->playing = true;
    r->first_extended = extended;
    r->first_timestamp = timestamp;
  } else if (extended != r->next_play) {
    uint32_t skipped = extended - r->next_play; /* lost, or late */
    r->played_window = skipped >= 64 ? 0 : r->played_window << skipped;
  }
  /* A packet's timestamp is a frame's worth of samples per sequence step. */
  if (timestamp != r->first_timestamp + (extended - r->first_extended) * SAMPLES_PER_FRAME)
    ++r->malformed;
  else
    check_speech(r, p, timestamp);
  ++r->received;
  r->played_window = r->played_window << 1 | 1u;
  r->next_play = extended + 1;
  lumo_free(p);
}

/*
 * Plays out every packet that is due: the next in sequence, or, once the
 * buffer is full (or the call is over), whatever is at the front, leaving
 * a gap. Playout starts when the buffer first fills, which gives packets
 * that left before the first arrival time to catch up.
 */
static void play_ready(receiver *r, bool call_over) {
  ordered_list_link *front;
  while ((front = ordered_list_peek_front(&r->jitter)) != NULL) {
    bool in_sequence = r->playing && front->weight == r->next_play;
    if (!in_sequence && ordered_list_size(&r->jitter) < JITTER_DEPTH && !call_over) return;
    play_front(r);
  }
}

static void receive_media(receiver *r, packet *p) {
  const uint8_t *b = p->bytes;
  uint32_t ssrc = b_unpackd(b, 64, 32);
  if (p->length != RTP_PACKET_BYTES || b_unpackb(b, 0, 2) != 2 || b_unpackb(b, 2, 1) != 0 ||
      b_unpackb(b, 3, 1) != 0 || b_unpackb(b, 4, 4) != 0 || b_unpackb(b, 9, 7) != PAYLOAD_TYPE ||
      (r->started && ssrc != r->ssrc)) {
    ++r->malformed;
    lumo_free(p);
    return;
  }
  r->ssrc = ssrc;
  bool behind;
  uint32_t extended = extend_sequence(r, b_unpackw(b, 16, 16), &behind);

  if (r->playing && extended < r->next_play) {
    uint32_t age = r->next_play - 1 - extended;
    bool played = age < 64 && (r->played_window >> age & 1u);
    if (played)
      ++r->duplicated;
    else
      ++r->late; /* its place was given up as lost */
    lumo_free(p);
    return;
  }
  if (ordered_list_linear_search(&r->jitter, has_weight, &extended) != NULL) {
    ++r->duplicated;
    lumo_free(p);
    return;
  }
  if (behind) ++r->reordered;
  ordered_list_push(&r->jitter, &p->link.buffered, extended);
  play_ready(r, false);
}

static void print_ntp(const char *what, const qword ntp) {
  time_t unix_seconds = (time_t)(qw_hi(ntp) - NTP_UNIX_OFFSET);
  qword ms;
  qw_set(ms, 0, qw_lo(ntp));
  qw_mul(ms, ms, 1000);
  struct tm utc;
  gmtime_r(&unix_seconds, &utc);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
  printf("%s NTP %08" PRIX32 ".%08" PRIX32 " (%s.%03" PRIu32 " UTC)", what, qw_hi(ntp), qw_lo(ntp),
         when, qw_hi(ms));
}

/* Returns true at the BYE. */
static bool receive_control(receiver *r, packet *p) {
  const uint8_t *b = p->bytes;
  uint8_t type = b_unpackb(b, 8, 8);
  bool bye = false;
  if (b_unpackb(b, 0, 2) != 2) {
    ++r->malformed;
  } else if (type == RTCP_SR && p->length == RTCP_SR_BYTES) {
    qword ntp;
    b_unpackq(b, 64, 64, ntp);
    if (r->have_report && qw_cmp(ntp, r->last_ntp) < 0) ++r->malformed; /* time ran back */
    if (!r->have_report) qw_equ(r->first_ntp, ntp);
    qw_equ(r->last_ntp, ntp);
    r->have_report = true;
    ++r->reports;
    r->report_packets = b_unpackd(b, 160, 32);
    r->report_octets = b_unpackd(b, 192, 32);
    /* The middle 32 bits are what a receiver report echoes as LSR. */
    qword middle;
    qw_equ(middle, ntp);
    qw_shift(middle, -16);
    print_ntp("  sender report:", ntp);
    printf(", LSR %08" PRIX32 ", RTP %" PRIu32 ", %" PRIu32 " packets, %" PRIu32 " octets\n",
           qw_lo(middle), b_unpackd(b, 128, 32), r->report_packets, r->report_octets);
  } else if (type == RTCP_BYE) {
    bye = true;
  } else {
    ++r->malformed;
  }
  lumo_free(p);
  return bye;
}

/* The receiving thread: takes packets off the transport until the BYE. */
static void *receiver_main(void *argument) {
  receiver *r = argument;
  for (;;) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_SECONDS;
    if (sem_timedwait(&r->transport->ready, &deadline) != 0) {
      if (errno == EINTR) continue; /* the timer's signal may land on this thread */
      r->timed_out = true;
      break;
    }
    packet *p = (packet *)q_get(&r->transport->queue);
    if (p == NULL) continue;
    if (p->port == RTCP_PORT) {
      if (receive_control(r, p)) {
        r->got_bye = true;
        break;
      }
    } else {
      receive_media(r, p);
    }
  }
  play_ready(r, true);
  return NULL;
}

/* ---- The SDP offer ---------------------------------------------------------- */

/*
 * The offer both sides agreed on. No octet-align parameter: the AMR-WB
 * payload is bandwidth-efficient. The video line carries H.264 parameter
 * sets in Base64.
 */
static const char sdp_offer[] =
    "v=0\r\n"
    "o=- 20518 0 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 5004 RTP/AVP 96\r\n"
    "a=rtpmap:96 AMR-WB/16000/1\r\n"
    "a=fmtp:96 mode-set=0,1,2; mode-change-period=2; max-red=0\r\n"
    "a=ptime:20\r\n"
    "m=video 5006 RTP/AVP 97\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f; packetization-mode=1; "
    "sprop-parameter-sets=Z0LgH9oCgPbARAAAAwAEAAAAyDxgySA=,aM48gA==\r\n";

static const char *const amrwb_rates[] = {"6.60",  "8.85",  "12.65", "14.25", "15.85",
                                          "18.25", "19.85", "23.05", "23.85"};

/* "0,1,2" -> " (6.60, 8.85, 12.65 kbit/s)" */
static void print_mode_set(char *value) {
  char *save = NULL;
  const char *separator = " (";
  for (char *mode = lumo_strtok(value, ",", &save); mode != NULL;
       mode = lumo_strtok(NULL, ",", &save)) {
    int m = atoi(mode);
    printf("%s%s", separator, m >= 0 && m <= 8 ? amrwb_rates[m] : "?");
    separator = ", ";
  }
  printf(" kbit/s)");
}

/* Decodes each comma-separated parameter set and names its NAL unit. */
static void print_parameter_sets(char *value) {
  char *save = NULL;
  for (char *set = lumo_strtok(value, ",", &save); set != NULL;
       set = lumo_strtok(NULL, ",", &save)) {
    uint8_t nal[128];
    if (strlen(set) / 4 * 3 > sizeof nal) continue;
    int32_t length = DecodeBase64(set, nal);
    if (length < 1) {
      printf("    %s: not Base64\n", set);
      continue;
    }
    unsigned type = nal[0] & 0x1Fu;
    printf("    %-32s %2" PRId32 " bytes, NAL type %u", set, length, type);
    if (type == 7 && length >= 4)
      printf(" (sequence parameter set: profile_idc %u, level_idc %u)", nal[1], nal[3]);
    else if (type == 8)
      printf(" (picture parameter set)");
    printf("\n");
  }
}

/* Walks the "a=fmtp:<pt> key=value; ..." lines of the offer. */
static void print_sdp(void) {
  char text[sizeof sdp_offer];
  memcpy(text, sdp_offer, sizeof text);
  printf("SDP offer\n");
  char *line_save = NULL;
  for (char *line = lumo_strtok(text, "\r\n", &line_save); line != NULL;
       line = lumo_strtok(NULL, "\r\n", &line_save)) {
    if (strncmp(line, "a=rtpmap:", 9) == 0) printf("  %s\n", line);
    if (strncmp(line, "a=fmtp:", 7) != 0) continue;
    char *save = NULL;
    char *format = lumo_strtok(line, " ", &save);
    printf("  %s\n", format);
    bool octet_align = false;
    for (char *parameter = lumo_strtok(NULL, "; ", &save); parameter != NULL;
         parameter = lumo_strtok(NULL, "; ", &save)) {
      char *value_save = NULL;
      char *key = lumo_strtok(parameter, "=", &value_save);
      char *value = lumo_strtok(NULL, "", &value_save);
      if (key == NULL || value == NULL) continue;
      printf("    %s = %s", key, value);
      if (strcmp(key, "mode-set") == 0) {
        char modes[64];
        snprintf(modes, sizeof modes, "%s", value);
        print_mode_set(modes);
      }
      printf("\n");
      if (strcmp(key, "octet-align") == 0) octet_align = atoi(value) == 1;
      if (strcmp(key, "sprop-parameter-sets") == 0) print_parameter_sets(value);
    }
    if (strcmp(format, "a=fmtp:96") == 0)
      printf("    -> AMR-WB payload %s\n", octet_align ? "octet-aligned" : "bandwidth-efficient");
  }
}

/* ---- Options ---------------------------------------------------------------- */

static int usage_error(const char *format, const char *what) {
  fprintf(stderr, "loopback_voice_call: ");
  fprintf(stderr, format, what);
  fprintf(stderr, "\n%s", usage_text);
  return 2;
}

static bool parse_probability(const char *text, double *value) {
  char *end;
  errno = 0;
  double v = strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
  *value = v;
  return true;
}

static bool parse_unsigned(const char *text, uint64_t low, uint64_t high, uint64_t *value) {
  char *end;
  errno = 0;
  if (text[0] == '-') return false;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

/* Returns 0, or the exit status: 2 for a bad command line, -1 after --help. */
static int parse_options(int argc, char **argv, options *o) {
  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
      printf("%s", usage_text);
      return -1;
    }
    static const char *const known[] = {"--frames", "--seed", "--loss", "--reorder", "--pcap"};
    const char *value = NULL;
    size_t which = 0;
    for (; which < sizeof known / sizeof known[0]; ++which) {
      size_t length = strlen(known[which]);
      if (strncmp(name, known[which], length) != 0) continue;
      if (name[length] == '=') value = name + length + 1;
      if (name[length] == '\0' && i + 1 < argc) value = argv[++i];
      if (name[length] == '=' || name[length] == '\0') break;
    }
    if (which == sizeof known / sizeof known[0]) return usage_error("unknown option '%s'", name);
    if (value == NULL) return usage_error("option '%s' needs a value", known[which]);

    uint64_t number;
    switch (which) {
      case 0:
        if (!parse_unsigned(value, 1, 1000000, &number))
          return usage_error("--frames wants a count from 1 to 1000000, not '%s'", value);
        o->frames = (uint32_t)number;
        break;
      case 1:
        if (!parse_unsigned(value, 0, UINT64_MAX, &number))
          return usage_error("--seed wants an unsigned number, not '%s'", value);
        o->seed = number;
        break;
      case 2:
        if (!parse_probability(value, &o->loss))
          return usage_error("--loss wants a probability from 0 to 1, not '%s'", value);
        break;
      case 3:
        if (!parse_probability(value, &o->reorder))
          return usage_error("--reorder wants a probability from 0 to 1, not '%s'", value);
        break;
      default:
        if (value[0] == '\0') return usage_error("%s wants a file name", "--pcap");
        o->pcap_path = value;
        break;
    }
  }
  return 0;
}

/* ---- The call --------------------------------------------------------------- */

static int compare_ns(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return (x > y) - (x < y);
}

/* The nearest-rank percentile of sorted values, in milliseconds. */
static double percentile_ms(const int64_t *sorted, uint32_t count, unsigned percent) {
  uint32_t rank = (uint32_t)(((uint64_t)count * percent + 99) / 100);
  if (rank < 1) rank = 1;
  return (double)sorted[rank - 1] / 1e6;
}

int main(int argc, char **argv) {
  options opt = {.frames = 100, .seed = 1, .loss = 0.03, .reorder = 0.05, .duplicate = 0.02};
  int status = parse_options(argc, argv, &opt);
  if (status != 0) return status < 0 ? 0 : status;

  capture cap = {0};
  if (opt.pcap_path != NULL) {
    cap.handle = pcap_open_dead(DLT_EN10MB, 65535);
    cap.dumper = cap.handle != NULL ? pcap_dump_open(cap.handle, opt.pcap_path) : NULL;
    if (cap.dumper == NULL) {
      fprintf(stderr, "loopback_voice_call: cannot write '%s': %s\n", opt.pcap_path,
              cap.handle != NULL ? pcap_geterr(cap.handle) : "no pcap handle");
      return 1;
    }
  }

  printf("loopback voice call: %" PRIu32
         " frame%s of AMR-WB 12.65 kbit/s (%d ms, %d bits), "
         "seed %" PRIu64 ", loss %.1f%%, reorder %.1f%%, duplicate %.1f%%\n",
         opt.frames, opt.frames == 1 ? "" : "s", FRAME_MS, SPEECH_BITS, opt.seed, 100 * opt.loss,
         100 * opt.reorder, 100 * opt.duplicate);
  print_sdp();

  lumo_rtp_timer_init();
  /* From here on, failures of the timer service go to standard error through
   * the host layer (turned on after start-up, whose report of its own start
   * would read as an error). */
  bLogAdbMsgs = 1;
  /* The timer's signal may land on any thread that does not block it. Keep
   * it off this thread and the receiving thread, which inherits the mask, so
   * that it finds the dispatch thread and leaves their system calls alone. */
  sigset_t timer_signal;
  sigemptyset(&timer_signal);
  sigaddset(&timer_signal, SIGRTMAX - 1);
  pthread_sigmask(SIG_BLOCK, &timer_signal, NULL);

  transport net;
  q_init(&net.queue);
  sem_init(&net.ready, 0, 0);

  uint64_t random = mix64(opt.seed);
  static sender tx; /* shared with the dispatch thread; lives for the whole call */
  tx.frames = opt.frames;
  tx.seed = opt.seed;
  tx.ssrc = (uint32_t)next_random(&random);
  /* RFC 3550 draws the first sequence number at random; starting within 16 of
   * the wrap makes every call exercise the extended sequence number. */
  tx.sequence = (uint16_t)(0xFFF0u + next_random(&random) % 16);
  tx.timestamp = (uint32_t)next_random(&random);
  tx.imp.random = mix64(opt.seed ^ 0x1D4A5E6Bull);
  tx.imp.loss = opt.loss;
  tx.imp.reorder = opt.reorder;
  tx.imp.duplicate = opt.duplicate;
  tx.transport = &net;
  tx.capture = cap.dumper != NULL ? &cap : NULL;
  tx.lateness_ns = calloc(opt.frames, sizeof *tx.lateness_ns);
  sem_init(&tx.done, 0, 0);
  uint16_t first_sequence = tx.sequence;
  uint32_t first_timestamp = tx.timestamp;

  static receiver rx;
  rx.transport = &net;
  rx.seed = opt.seed;
  ordered_list_init(&rx.jitter, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);

  printf("call\n  SSRC %08" PRIX32 ", first sequence number %u, first timestamp %" PRIu32 "\n",
         tx.ssrc, (unsigned)first_sequence, first_timestamp);
  fflush(stdout);

  pthread_t receiving;
  tx.timer = lumo_timer_alloc(on_frame_timer, &tx);
  if (tx.lateness_ns == NULL || tx.timer < 0 ||
      pthread_create(&receiving, NULL, receiver_main, &rx) != 0) {
    fprintf(stderr, "loopback_voice_call: cannot set the call up\n");
    return 1;
  }
  tx.start_ns = monotonic_ns();
  if (!arm_next_frame(&tx)) {
    fprintf(stderr, "loopback_voice_call: the frame timer could not be started\n");
    tx.failed = true;
    finish_sending(&tx);
  }

  /* Bounded: a frame timer that never fires is a failure, not a hang. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += (time_t)(opt.frames / (1000 / FRAME_MS)) + 5;
  int waited;
  while ((waited = sem_timedwait(&tx.done, &deadline)) != 0 && errno == EINTR) {
  }
  if (waited != 0) {
    fprintf(stderr,
            "loopback_voice_call: the call did not finish: the frame timer stopped "
            "after %" PRIu32 " of %" PRIu32 " frames\n",
            tx.frame, tx.frames);
    return 1;
  }
  double call_seconds = (double)(monotonic_ns() - tx.start_ns) / 1e9;
  pthread_join(receiving, NULL);
  lumo_timer_free(tx.timer);
  if (cap.dumper != NULL) {
    pcap_dump_close(cap.dumper);
    pcap_close(cap.handle);
  }
  for (packet *p; (p = (packet *)q_get(&net.queue)) != NULL;) lumo_free(p);

  uint32_t sent = tx.packets;
  uint32_t lost = rx.have_report ? rx.report_packets - rx.received : 0;
  qsort(tx.lateness_ns, tx.frame, sizeof *tx.lateness_ns, compare_ns);
  printf("  %" PRIu32 " sender report%s over %" PRIu32 " ms of NTP time, call length %.2f s\n",
         rx.reports, rx.reports == 1 ? "" : "s",
         rx.have_report ? ntp_interval_ms(rx.last_ntp, rx.first_ntp) : 0, call_seconds);
  printf("  impairment: dropped %" PRIu32 ", held back %" PRIu32 ", duplicated %" PRIu32 "\n",
         tx.imp.dropped, tx.imp.delayed, tx.imp.duplicated);
  printf("summary\n");
  printf("  packets sent        %" PRIu32 "\n", sent);
  printf("  packets received    %" PRIu32 "\n", rx.received);
  printf("  reordered           %" PRIu32 "\n", rx.reordered);
  printf("  lost                %" PRIu32 "\n", lost);
  printf("  duplicated          %" PRIu32 "\n", rx.duplicated);
  printf("  late                %" PRIu32 "\n", rx.late);
  printf("  malformed           %" PRIu32 "\n", rx.malformed);
  printf("  bit errors          %" PRIu64 "\n", rx.bit_errors);
  printf("  timer lateness p50  %.3f ms\n", percentile_ms(tx.lateness_ns, tx.frame, 50));
  printf("  timer lateness p99  %.3f ms\n", percentile_ms(tx.lateness_ns, tx.frame, 99));
  free(tx.lateness_ns);

  bool ok = !tx.failed && rx.got_bye && !rx.timed_out && rx.have_report &&
            rx.report_packets == sent && rx.bit_errors == 0 && rx.malformed == 0 &&
            sent == rx.received + lost;
  if (rx.timed_out) fprintf(stderr, "loopback_voice_call: no packet for %d s\n", WAIT_SECONDS);
  printf("%s\n", ok ? "call ok" : "call FAILED");
  return ok ? 0 : 1;
}
