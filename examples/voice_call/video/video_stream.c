/*
 * video_stream.c - the call's video stream: its sending and receiving threads.
 */
#include "video_stream.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lumo/helpers.h"
#include "rtcp.h"
#include "rtcp_pli.h"
#include "rtp.h"

enum {
  WAIT_MS = 2,               /* the longest the receiving thread sleeps between displays */
  REPORT_INTERVAL_MS = 1000, /* SRs and RRs of the video, once a second */
};

static const double two_to_32 = 4294967296.0;

uint64_t video_picture_hash(const picture *p) {
  uint64_t h = 0xCBF29CE484222325ull;
  size_t luma = (size_t)p->width * p->height;
  const uint8_t *planes[3] = {p->y, p->u, p->v};
  size_t sizes[3] = {luma, luma / 4, luma / 4};
  for (int i = 0; i < 3; ++i)
    for (size_t j = 0; j < sizes[i]; ++j) h = (h ^ planes[i][j]) * 0x100000001B3ull;
  return h;
}

/* Seconds from a to b, both NTP times in qwords. */
static double ntp_seconds_between(const qword a, const qword b) {
  qword d;
  bool negative = qw_cmp(b, a) < 0;
  if (negative)
    qw_sub(d, a, b);
  else
    qw_sub(d, b, a);
  double s = qw_hi(d) + qw_lo(d) / two_to_32;
  return negative ? -s : s;
}

static void on_picture(void *context, const picture *p, const access_unit *unit) {
  video_stream *v = context;
  if (v->decoded_count < VIDEO_MAX_PICTURES) {
    v->decoded_timestamp[v->decoded_count] = unit->timestamp;
    v->decoded_hash[v->decoded_count] = video_picture_hash(p);
    ++v->decoded_count;
  }
}

bool video_stream_open(video_stream *v, const video_stream_config *config,
                       const struct sockaddr_in *rx_local, bool send) {
  memset(v, 0, sizeof *v);
  v->config = *config;
  pthread_mutex_init(&v->lock, NULL);
  atomic_init(&v->stop, false);
  atomic_init(&v->last_packet_ns, 0);
  v->psnr_min = 100;
  v->decoded_timestamp = calloc(VIDEO_MAX_PICTURES, sizeof *v->decoded_timestamp);
  v->decoded_hash = calloc(VIDEO_MAX_PICTURES, sizeof *v->decoded_hash);
  if (v->decoded_timestamp == NULL || v->decoded_hash == NULL) {
    snprintf(v->error, sizeof v->error, "out of memory");
    return false;
  }
  if (!udp_pair_open(&v->rx, rx_local, v->error, sizeof v->error)) return false;
  v->have_rx = true;
  uint64_t random = v->config.random;
  v->ssrc = (uint32_t)next_random(&random);
  if (!send) return true;
  struct sockaddr_in any = {.sin_family = AF_INET};
  any.sin_addr = rx_local->sin_addr;
  if (!udp_pair_open(&v->tx, &any, v->error, sizeof v->error)) return false;
  v->have_tx = true;
  unsigned width = VIDEO_WIDTH, height = VIDEO_HEIGHT;
  if (config->input != NULL) {
    y4m_reader probe;
    if (!y4m_open(&probe, config->input, v->error, sizeof v->error)) return false;
    width = probe.width;
    height = probe.height;
    y4m_close(&probe);
  }
  video_sender_config sc = {.width = width,
                            .height = height,
                            .fps = config->fps,
                            .kbps = config->kbps,
                            .mtu = config->mtu,
                            .payload_type = VIDEO_PAYLOAD_TYPE,
                            .ssrc = (uint32_t)next_random(&random),
                            .first_sequence = (uint16_t)next_random(&random),
                            .first_timestamp = (uint32_t)next_random(&random),
                            .h264_path = config->h264_path};
  if (!video_sender_open(&v->sender, &sc, v->error, sizeof v->error)) return false;
  v->sender_open = true;
  return true;
}

size_t video_stream_sdp(video_stream *v, char *text, size_t size, uint16_t port) {
  return video_sender_sdp(&v->sender, text, size, port);
}

/* ---- the sending side ---------------------------------------------------- */

static void deliver(void *context, const uint8_t *bytes, size_t length) {
  video_stream *v = context;
  if (send(v->tx.rtp, bytes, length, 0) < 0 && errno != ECONNREFUSED) v->failed = true;
}

static void send_one(void *context, const uint8_t *datagram, size_t length) {
  video_stream *v = context;
  /* The capture as sent shows the packet before the network touches it. */
  capture_datagram(v->config.sent, &v->tx.rtp_local, &v->to_rtp, datagram, length);
  impairment_send(&v->imp, datagram, length, 1, v->sender.pictures);
}

static void send_sender_report(video_stream *v, bool bye) {
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_sender_info info = {.packets = v->sender.packets, .octets = v->sender.octets};
  ntp_now(info.ntp);
  /* The media clock at that instant, not the timestamp of a picture: the
   * report that ends the stream comes after the last picture, and one that
   * named the next picture's time would move the receiver's clock a
   * picture ahead. */
  int64_t since_ns = monotonic_ns() - v->send_start_ns;
  info.rtp_timestamp =
      video_sender_timestamp(&v->sender, 0) + (uint32_t)(since_ns / (1000000000 / H264_CLOCK_RATE));
  size_t n = rtcp_write_sr(b, v->sender.config.ssrc, &info);
  char cname[64];
  snprintf(cname, sizeof cname, "video.%d@127.0.0.1", (int)getpid());
  n += rtcp_write_sdes(b + n, v->sender.config.ssrc, cname);
  if (bye) n += rtcp_write_bye(b + n, v->sender.config.ssrc);
  capture_datagram(v->config.sent, &v->tx.rtcp_local, &v->to_rtcp, b, n);
  if (send(v->tx.rtcp, b, n, 0) < 0 && errno != ECONNREFUSED) v->failed = true;
}

/* Reads the receiver's RTCP: a PLI asks the encoder for an IDR. */
static void read_feedback(video_stream *v, int timeout_ms) {
  struct pollfd fd = {.fd = v->tx.rtcp, .events = POLLIN};
  while (poll(&fd, 1, timeout_ms) > 0) {
    uint8_t b[PACKET_MAX_BYTES];
    struct sockaddr_in from;
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(v->tx.rtcp, b, sizeof b, 0, (struct sockaddr *)&from, &from_length);
    if (n <= 0) break;
    capture_datagram(v->config.received, &from, &v->tx.rtcp_local, b, (size_t)n);
    rtcp_pli_found found;
    rtcp_find_pli(b, (size_t)n, v->sender.config.ssrc, &found);
    if (found.count != 0) {
      ++v->plis_received;
      video_sender_pli(&v->sender);
    }
    timeout_ms = 0;
  }
}

static void sleep_until(int64_t when_ns) {
  struct timespec t = {(time_t)(when_ns / 1000000000), (long)(when_ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

static void *send_main(void *context) {
  video_stream *v = context;
  picture p = {0};
  y4m_reader reader = {0};
  const video_sender_config *c = &v->sender.config;
  if (v->config.input != NULL && !y4m_open(&reader, v->config.input, v->error, sizeof v->error)) {
    v->failed = true;
    return NULL;
  }
  if (!picture_alloc(&p, c->width, c->height)) {
    v->failed = true;
    return NULL;
  }
  int64_t start = v->send_start_ns = monotonic_ns(), period = 1000000000 / (int64_t)c->fps;
  int64_t next_report = start;
  for (unsigned i = 0; i < v->config.pictures && !atomic_load(&v->stop); ++i) {
    sleep_until(start + (int64_t)i * period);
    read_feedback(v, 0);
    if (v->config.input != NULL) {
      if (!y4m_read(&reader, &p)) break;
    } else {
      picture_draw_test(&p, i);
    }
    unsigned idrs = v->sender.encoder.idrs;
    if (!video_sender_send(&v->sender, &p, i, send_one, v)) {
      snprintf(v->error, sizeof v->error, "the video encoder failed");
      v->failed = true;
      break;
    }
    if (i > 0 && v->sender.encoder.idrs > idrs) ++v->idr_answers;
    if (monotonic_ns() >= next_report) {
      send_sender_report(v, false);
      next_report += (int64_t)REPORT_INTERVAL_MS * 1000000;
    }
  }
  impairment_flush(&v->imp);
  send_sender_report(v, true);
  /* The receiver's last reports and PLIs, until the call ends. */
  while (!atomic_load(&v->stop)) read_feedback(v, 20);
  picture_free(&p);
  if (v->config.input != NULL) y4m_close(&reader);
  return NULL;
}

bool video_stream_send(video_stream *v, const struct sockaddr_in *to) {
  if (!udp_pair_connect(&v->tx, to, v->error, sizeof v->error)) return false;
  v->to_rtp = *to;
  v->to_rtcp = next_port(to);
  v->imp = (impairment){.random = mix64(v->config.impairment_seed),
                        .loss = v->config.loss,
                        .reorder = v->config.reorder,
                        .duplicate = v->config.duplicate,
                        .deliver = deliver,
                        .context = v};
  if (pthread_create(&v->send_thread, NULL, send_main, v) != 0) {
    snprintf(v->error, sizeof v->error, "cannot start the video's sending thread");
    return false;
  }
  v->sending = true;
  return true;
}

/* ---- the audio clock ----------------------------------------------------- */

void video_stream_audio_report(void *context, const qword ntp, uint32_t rtp_timestamp) {
  video_stream *v = context;
  pthread_mutex_lock(&v->lock);
  qw_equ(v->audio_sr_ntp, ntp);
  v->audio_sr_rtp = rtp_timestamp;
  v->have_audio_sr = true;
  pthread_mutex_unlock(&v->lock);
}

void video_stream_audio_played(void *context, uint32_t rtp_timestamp, int64_t now_ns) {
  video_stream *v = context;
  pthread_mutex_lock(&v->lock);
  if (!v->have_audio_play) v->audio_first = rtp_timestamp;
  v->audio_played = rtp_timestamp;
  v->audio_played_ns = now_ns;
  v->have_audio_play = true;
  pthread_mutex_unlock(&v->lock);
}

/* ---- the receiving side -------------------------------------------------- */

static void send_receiver_report(video_stream *v, bool pli) {
  if (!v->have_peer) return;
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_block block;
  reception_block(&v->stats, v->source, monotonic_ns(), &block);
  size_t n = rtcp_write_rr(b, v->ssrc, &block);
  char cname[64];
  snprintf(cname, sizeof cname, "video-receiver.%d@127.0.0.1", (int)getpid());
  n += rtcp_write_sdes(b + n, v->ssrc, cname);
  if (pli) n += rtcp_write_pli(b + n, v->ssrc, v->source);
  capture_datagram(v->config.sent, &v->rx.rtcp_local, &v->peer_rtcp, b, n);
  sendto(v->rx.rtcp, b, n, 0, (const struct sockaddr *)&v->peer_rtcp, sizeof v->peer_rtcp);
}

static void receive_control(video_stream *v, const packet *p) {
  static rtcp_compound c; /* the receiving thread's alone */
  const char *why;
  if (!rtcp_read(p->bytes, p->length, &c, &why)) {
    ++v->malformed;
    return;
  }
  if (!v->have_source || c.ssrc != v->source) {
    ++v->foreign;
    return;
  }
  if (c.sender_report) {
    qw_equ(v->video_sr_ntp, c.info.ntp);
    v->video_sr_rtp = c.info.rtp_timestamp;
    v->have_video_sr = true;
    reception_sender_report(&v->stats, c.info.ntp, p->arrival_ns);
    v->peer_rtcp = p->from;
    v->have_peer = true;
    ++v->reports_received;
  }
  for (unsigned i = 0; c.bye && i < c.bye_count; ++i)
    v->got_bye = v->got_bye || c.bye_ssrc[i] == v->source;
}

/* Whether an RTP payload is of an IDR: its parameter sets in a STAP-A, or
 * an IDR slice whole or in a fragment (any, as the first may be lost). */
static bool starts_idr(const uint8_t *payload, size_t length) {
  if (length < 2) return false;
  unsigned type = payload[0] & 0x1F;
  if (type == 24) return length > 3 && (payload[3] & 0x1F) == 7;
  if (type == 28) return (payload[1] & 0x1F) == 5;
  return type == 5 || type == 7;
}

/* A damaged unit is answered when a new IDR's first packet comes after it. */
static void answer_damage(video_stream *v, int64_t now_ns) {
  if (!v->damage_pending) return;
  double ms = (double)(now_ns - v->damage_ns) / 1e6;
  v->damage_pending = false;
  ++v->answered;
  if (ms > v->answer_max_ms) v->answer_max_ms = ms;
  if (ms > VIDEO_ANSWER_GOAL_MS) ++v->over_goal;
}

static void receive_media(video_stream *v, packet *p) {
  rtp_header h;
  if (!rtp_read_header(p->bytes, p->length, &h) || h.payload_type != v->sdp.payload_type) {
    ++v->malformed;
    lumo_free(p);
    return;
  }
  if (!v->have_source) {
    v->have_source = true;
    v->source = h.ssrc;
  }
  if (h.ssrc != v->source) {
    ++v->foreign;
    lumo_free(p);
    return;
  }
  if (!v->have_peer) {
    v->peer_rtcp = next_port(&p->from);
    v->have_peer = true;
  }
  reception_verdict verdict = reception_packet(&v->stats, h.sequence);
  /* The SDP named one stream and its first SSRC is held to: its packets on
   * probation count too (the first carries the parameter sets). */
  if (verdict == RECEPTION_JUMP) {
    lumo_free(p);
    return;
  }
  reception_transit(&v->stats, h.timestamp, p->arrival_ns);
  if (!v->have_first) {
    v->have_first = true;
    v->first_timestamp = v->last_timestamp = h.timestamp;
    v->first_arrival_ns = p->arrival_ns;
  }
  atomic_store(&v->last_packet_ns, p->arrival_ns);
  if ((int32_t)(h.timestamp - v->last_timestamp) > 0) v->last_timestamp = h.timestamp;
  bool idr = starts_idr(p->bytes + h.payload_offset, h.payload_length);
  if (idr && (!v->have_idr || (int32_t)(h.timestamp - v->idr_timestamp) > 0)) {
    v->have_idr = true;
    v->idr_timestamp = h.timestamp;
  }
  if (v->damage_pending && (int32_t)(h.timestamp - v->damage_timestamp) > 0 && idr)
    answer_damage(v, p->arrival_ns);
  video_receiver_packet(&v->receiver, p, v->stats.cycles + h.sequence);
}

/* The source's picture shown at display index k, for the PSNR. */
static const picture *source_at(video_stream *v, unsigned k) {
  if (!v->config.compare_source) return NULL;
  if (v->config.input == NULL) {
    if (v->source_picture.y == NULL &&
        !picture_alloc(&v->source_picture, v->receiver.current.width, v->receiver.current.height))
      return NULL;
    picture_draw_test(&v->source_picture, k);
    return &v->source_picture;
  }
  if (v->source_reader.file == NULL) {
    char error[200];
    if (!y4m_open(&v->source_reader, v->config.input, error, sizeof error)) return NULL;
    if (!picture_alloc(&v->source_picture, v->source_reader.width, v->source_reader.height))
      return NULL;
    v->source_index = 0;
    if (!y4m_read(&v->source_reader, &v->source_picture)) return NULL;
  }
  while (v->source_index < k && y4m_read(&v->source_reader, &v->source_picture)) ++v->source_index;
  return v->source_index == k ? &v->source_picture : NULL;
}

/*
 * The video's position on its own clock that matches the audio frame being
 * played: the audio frame's RTP time to wall clock through the audio SR,
 * and wall clock to the video's RTP time through the video SR (both NTP
 * times in qwords). Until both SRs came, the two streams are taken to have
 * started together. False while no audio plays.
 */
static bool video_position(video_stream *v, int64_t now_ns, double *position, qword wall,
                           bool *synced) {
  if (v->config.own_clock) {
    *synced = false;
    if (!v->have_first) return false;
    *position = (double)(now_ns - v->first_arrival_ns - (int64_t)VIDEO_OWN_DELAY_MS * 1000000) *
                H264_CLOCK_RATE / 1e9;
    return true;
  }
  pthread_mutex_lock(&v->lock);
  bool playing = v->have_audio_play;
  uint32_t played = v->audio_played, first = v->audio_first;
  int64_t played_ns = v->audio_played_ns;
  bool have_sr = v->have_audio_sr;
  qword sr_ntp;
  qw_equ(sr_ntp, v->audio_sr_ntp);
  uint32_t sr_rtp = v->audio_sr_rtp;
  pthread_mutex_unlock(&v->lock);
  if (!playing || !v->have_first) return false;
  /* the audio's RTP time now, within the frame being played */
  double audio_ticks =
      (double)(int32_t)(played - sr_rtp) + (double)(now_ns - played_ns) * RTP_CLOCK_RATE / 1e9;
  *synced = have_sr && v->have_video_sr;
  if (!*synced) {
    double since_first =
        (double)(int32_t)(played - first) + (double)(now_ns - played_ns) * RTP_CLOCK_RATE / 1e9;
    *position = since_first * H264_CLOCK_RATE / RTP_CLOCK_RATE;
    return true;
  }
  /* wall = sr_ntp + audio_ticks / 16000 s, kept as a qword */
  qword offset;
  double seconds = fabs(audio_ticks) / RTP_CLOCK_RATE;
  qw_set(offset, (uint32_t)seconds, (uint32_t)((seconds - floor(seconds)) * two_to_32));
  if (audio_ticks >= 0)
    qw_add(wall, sr_ntp, offset);
  else
    qw_sub(wall, sr_ntp, offset);
  double video_ticks = (double)(int32_t)(v->video_sr_rtp - v->first_timestamp) +
                       ntp_seconds_between(v->video_sr_ntp, wall) * H264_CLOCK_RATE;
  *position = video_ticks;
  return true;
}

/* Shows the pictures whose display times the audio has reached. */
static void display(video_stream *v, int64_t now_ns) {
  double position;
  qword wall;
  bool synced;
  if (!video_position(v, now_ns, &position, wall, &synced)) return;
  const double period = (double)H264_CLOCK_RATE / v->config.fps;
  while ((double)v->next_display * period <= position) {
    /* After the sender's BYE, the pictures end with the last one it sent;
     * on the arrival's clock, they wait for the next one to come. */
    if ((v->got_bye || v->config.own_clock) &&
        (double)v->next_display * period >
            (double)(int32_t)(v->last_timestamp - v->first_timestamp) + period / 2)
      break;
    uint32_t due = v->first_timestamp + (uint32_t)llround(v->next_display * period);
    unsigned shown = v->receiver.shown, frozen = v->receiver.frozen;
    video_receiver_tick(&v->receiver, due, (uint32_t)llround(VIDEO_GRACE_PICTURES * period));
    if (v->receiver.shown > shown) {
      const picture *source =
          v->next_display < v->config.pictures ? source_at(v, v->next_display) : NULL;
      if (source != NULL && source->width == v->receiver.current.width &&
          source->height == v->receiver.current.height) {
        double psnr = picture_psnr(source, &v->receiver.current);
        v->psnr_sum += psnr;
        if (v->psnr_count == 0 || psnr < v->psnr_min) v->psnr_min = psnr;
        ++v->psnr_count;
      }
      bool fresh = v->receiver.frozen == frozen;
      if (fresh && synced) {
        /* the picture's wall-clock time against the audio's, now */
        double picture_s =
            (double)(int32_t)(v->receiver.current_timestamp - v->video_sr_rtp) / H264_CLOCK_RATE;
        double offset_ms = (ntp_seconds_between(v->video_sr_ntp, wall) - picture_s) * 1000;
        v->av_sum_ms += offset_ms;
        if (fabs(offset_ms) > fabs(v->av_max_ms)) v->av_max_ms = offset_ms;
        ++v->synced;
      } else if (fresh) {
        ++v->unsynced;
      }
    }
    ++v->next_display;
  }
}

static void *receive_main(void *context) {
  video_stream *v = context;
  bool ending = false;
  for (;;) {
    packet *p = network_next(&v->net, WAIT_MS);
    int64_t now = monotonic_ns();
    if (p != NULL && p->control) {
      receive_control(v, p);
      lumo_free(p);
    } else if (p != NULL) {
      receive_media(v, p); /* the packet is the receiver's or freed */
    }
    display(v, now);
    if (v->receiver.damage_new) {
      v->receiver.damage_new = false;
      uint32_t damaged = v->receiver.damage_timestamp;
      if (v->have_idr && (int32_t)(v->idr_timestamp - damaged) > 0) {
        /* an IDR after it came already: a straggler of a unit given up */
        ++v->answered;
      } else if (!v->damage_pending) {
        v->damage_pending = true;
        v->damage_ns = now;
        v->damage_timestamp = damaged;
      }
    }
    bool pli = video_receiver_wants_pli(&v->receiver, now);
    if (pli || now >= v->next_report_ns) {
      send_receiver_report(v, pli);
      v->next_report_ns = now + (int64_t)REPORT_INTERVAL_MS * 1000000;
    }
    if (ending && p == NULL) break;
    ending = atomic_load(&v->stop);
  }
  /* Damage in the stream's last 300 ms had no picture left to answer with;
   * other damage never answered counts against the goal. */
  bool near_end = (int64_t)(int32_t)(v->last_timestamp - v->damage_timestamp) <
                  (int64_t)VIDEO_ANSWER_GOAL_MS * H264_CLOCK_RATE / 1000;
  if (v->damage_pending && !near_end) {
    ++v->never;
    v->damage_pending = false;
  }
  v->end_pending = v->damage_pending;
  return NULL;
}

bool video_stream_receive(video_stream *v, const char *sdp_text) {
  char line[200];
  if (!video_sdp_read(sdp_text, &v->sdp, v->error, sizeof v->error)) return false;
  video_sdp_describe(&v->sdp, line, sizeof line);
  printf("  %s\n", line);
  if (!video_receiver_open(&v->receiver, &v->sdp, v->config.output, v->config.fps, v->error,
                           sizeof v->error))
    return false;
  v->receiver_open = v->received = true;
  v->receiver.on_picture = on_picture;
  v->receiver.hook_context = v;
  if (!network_start(&v->net, &v->rx, v->config.received)) {
    snprintf(v->error, sizeof v->error, "cannot start the video's network thread");
    return false;
  }
  if (pthread_create(&v->receive_thread, NULL, receive_main, v) != 0) {
    network_stop(&v->net);
    snprintf(v->error, sizeof v->error, "cannot start the video's receiving thread");
    return false;
  }
  v->receiving = true;
  return true;
}

void video_stream_finish(video_stream *v) {
  atomic_store(&v->stop, true);
  if (v->sending) pthread_join(v->send_thread, NULL);
  v->sending = false;
  if (v->receiving) {
    pthread_join(v->receive_thread, NULL);
    network_stop(&v->net);
  }
  v->receiving = false;
  if (v->receiver_open && !video_receiver_close(&v->receiver)) {
    snprintf(v->error, sizeof v->error, "cannot write '%s'", v->config.output);
    v->failed = true;
  }
  v->receiver_open = false;
  if (v->sender_open && !video_sender_close(&v->sender)) {
    snprintf(v->error, sizeof v->error, "cannot write '%s'", v->config.h264_path);
    v->failed = true;
  }
  v->sender_open = false;
}

void video_stream_close(video_stream *v) {
  video_stream_finish(v);
  if (v->have_tx) udp_pair_close(&v->tx);
  if (v->have_rx) udp_pair_close(&v->rx);
  v->have_tx = v->have_rx = false;
  if (v->source_reader.file != NULL) y4m_close(&v->source_reader);
  picture_free(&v->source_picture);
  free(v->decoded_timestamp);
  free(v->decoded_hash);
  v->decoded_timestamp = NULL;
  v->decoded_hash = NULL;
}
