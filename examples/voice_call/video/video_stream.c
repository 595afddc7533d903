/*
 * video_stream.c - the call's video stream: its opening and end, the audio
 * clock it follows, and the display of the pictures at the audio's time.
 * The sending thread is in video_stream_send.c, the packets received in
 * video_stream_receive.c.
 */
#include "video_stream.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rtp.h"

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
void video_stream_display(video_stream *v, int64_t now_ns) {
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

void video_stream_finish(video_stream *v) {
  atomic_store(&v->stop, true);
  if (v->sending) pthread_join(v->send_thread, NULL);
  v->sending = false;
  video_stream_stop(v);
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
