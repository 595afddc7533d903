/*
 * call.c - what the three ways of running a call share: what it holds and
 * releases, its input, its settings from the options, its SDP and the
 * timer service.
 */
#include "call.h"

#include <arpa/inet.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "lumo/diag.h"
#include "lumo/rtp_timer.h"
#include "summary.h"
#include "wav.h"

struct held held;

void release(void) {
  if (held.path != NULL) receive_path_wait(held.path, true);
  if (held.rx != NULL) {
    receiver_finish(held.rx);
    receiver_close(held.rx);
  }
  if (held.video != NULL) video_stream_close(held.video);
  if (held.tx != NULL) sender_close(held.tx);
  if (held.sent != NULL) capture_close(held.sent);
  if (held.received != NULL) capture_close(held.received);
  free(held.pcm);
  memset(&held, 0, sizeof held);
}

bool start_receiving(const options *o, const char *sdp_text, const sdp_stream *stream, receiver *rx,
                     video_stream *v, capture *sent, capture *received, bool keep_frames,
                     char *error, size_t size) {
  static receive_path path; /* shared with its two threads */
  start_timer_service();    /* first: the threads after it block its signal */
  if (v != NULL && !video_stream_receive(v, sdp_text)) {
    snprintf(error, size, "%s", v->error);
    return false;
  }
  if (rx != NULL) {
    receiver_config rc = receiver_settings(o, stream, sent, keep_frames);
    if (v != NULL) { /* the lip sync */
      rc.on_report = video_stream_audio_report;
      rc.on_play = video_stream_audio_played;
      rc.hook_context = v;
    }
    if (!receiver_start(rx, &rc)) {
      snprintf(error, size, "%s", rx->error);
      return false;
    }
  }
  if (!receive_path_start(&path, rx, v, o->idle_s, o->pcap_received != NULL ? received : NULL)) {
    snprintf(error, size, "cannot start the receiving threads");
    return false;
  }
  held.path = &path;
  return true;
}

int fail(const char *message) {
  fprintf(stderr, "voice_call: %s\n", message);
  release();
  return 1;
}

/* Opens the captures the options ask for. */
bool open_captures(const options *o, capture *sent, capture *received, char *error, size_t size) {
  held.sent = sent;
  held.received = received;
  if (o->pcap != NULL && !capture_open(sent, o->pcap, error, size)) return false;
  if (o->pcap_received != NULL && !capture_open(received, o->pcap_received, error, size))
    return false;
  return true;
}

/* The input, padded with silence to whole frames and cut to --frames. */
int16_t *read_input(const options *o, uint32_t *frames, char *error, size_t size) {
  int16_t *samples;
  size_t count;
  if (!wav_read(o->input, &samples, &count, error, size)) return NULL;
  size_t available = (count + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
  if (available == 0) {
    snprintf(error, size, "'%s' holds no sound", o->input);
    free(samples);
    return NULL;
  }
  *frames = o->frames != 0 && o->frames < available ? o->frames : (uint32_t)available;
  int16_t *padded = calloc((size_t)*frames * FRAME_SAMPLES, sizeof *padded);
  if (padded != NULL) {
    size_t n = count < (size_t)*frames * FRAME_SAMPLES ? count : (size_t)*frames * FRAME_SAMPLES;
    memcpy(padded, samples, n * sizeof *samples);
  }
  free(samples);
  if (padded == NULL) snprintf(error, size, "out of memory");
  return padded;
}

/* The timer service runs the sender and the receiver's playout clock; its
 * signal must reach only the dispatch thread, so every other thread blocks
 * it (they inherit the mask). */
void start_timer_service(void) {
  lumo_rtp_timer_init();
  /* Failures of the timer service from here on go to standard error. */
  bLogAdbMsgs = 1;
  sigset_t timer_signal;
  sigemptyset(&timer_signal);
  sigaddset(&timer_signal, SIGRTMAX - 1);
  pthread_sigmask(SIG_BLOCK, &timer_signal, NULL);
}

/* Makes the folder of the output WAV when it is missing (out/ by default). */
void make_parent(const char *path) {
  const char *slash = strrchr(path, '/');
  if (slash == NULL || slash == path) return;
  char folder[1024];
  snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
  mkdir(folder, 0777);
}

/* An address with port 0: any free pair of ports. */
struct sockaddr_in any_port(uint32_t host) {
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = 0};
  a.sin_addr.s_addr = htonl(host);
  return a;
}

/* The session's bandwidth with IP, UDP and RTP headers, for the RTCP
 * interval: a 12.65 kbit/s frame takes 33 bytes with its ToC entry. */
static double session_bytes_per_s(unsigned ptime_ms) {
  return (40.0 + 1 + 33.0 * ptime_ms / 20) * 1000 / ptime_ms;
}

/* A random seed: --seed's, or the system's. */
static uint64_t seed_of(const options *o, uint64_t salt) {
  uint64_t seed = o->seed;
  if (!o->seeded && getentropy(&seed, sizeof seed) != 0)
    seed = (uint64_t)monotonic_ns() ^ (uint64_t)getpid() << 40;
  return mix64(seed ^ salt);
}

receiver_config receiver_settings(const options *o, const sdp_stream *stream, capture *sent,
                                  bool keep_frames) {
  return (receiver_config){.format = stream->format,
                           .payload_type = stream->payload_type,
                           .max_frames = o->maxptime_ms / 20,
                           .idle_ms = (int)(o->idle_s * 1000),
                           .output_path = o->output,
                           .sent = o->pcap != NULL ? sent : NULL,
                           .keep_frames = keep_frames,
                           .rtcp_minimum_s = o->rtcp_interval_s,
                           .session_bytes_per_s = session_bytes_per_s(stream->ptime_ms),
                           .random = seed_of(o, 0x52454356ull)};
}

sender_config sender_settings(const options *o, const int16_t *pcm, uint32_t frames, capture *sent,
                              capture *received) {
  return (sender_config){.pcm = pcm,
                         .frames = frames,
                         .format = o->format,
                         .payload_type = SDP_PAYLOAD_TYPE,
                         .frames_per_packet = o->ptime_ms / 20,
                         .dtx = o->dtx,
                         .random = seed_of(o, 0),
                         .impairment_seed = seed_of(o, 0x1D4A5E6Bull),
                         .loss = o->loss,
                         .reorder = o->reorder,
                         .duplicate = o->duplicate,
                         .sent = o->pcap != NULL ? sent : NULL,
                         .received = o->pcap_received != NULL ? received : NULL,
                         .rtcp_minimum_s = o->rtcp_interval_s,
                         .session_bytes_per_s = session_bytes_per_s(o->ptime_ms)};
}

/* Writes the SDP of the call to the destination, with the video's section
 * when there is a video, and to --sdp when given. */
bool describe(const options *o, const struct sockaddr_in *destination, video_stream *video,
              uint16_t video_port, char *text, char *error, size_t size) {
  sdp_stream stream = {.destination = *destination,
                       .payload_type = SDP_PAYLOAD_TYPE,
                       .format = o->format,
                       .ptime_ms = o->ptime_ms,
                       .maxptime_ms = o->maxptime_ms};
  size_t length = sdp_write(text, SDP_MAX_BYTES, &stream, (uint32_t)time(NULL));
  if (video != NULL &&
      video_stream_sdp(video, text + length, SDP_MAX_BYTES - length, video_port) == 0) {
    snprintf(error, size, "the video's parameter sets do not fit the SDP");
    return false;
  }
  return o->sdp == NULL || sdp_write_file(o->sdp, text, error, size);
}

void print_call_line(const sender *s, const options *o, uint32_t frames) {
  printf("call\n  %" PRIu32 " frames of AMR-WB 12.65 kbit/s%s, %s payload, %u ms a packet\n",
         frames, o->dtx ? " with DTX" : "", format_name(o->format), o->ptime_ms);
  printf("  SSRC %08" PRIX32 ", first sequence number %u, first timestamp %" PRIu32 "\n", s->ssrc,
         (unsigned)s->first_sequence, s->first_timestamp);
  fflush(stdout);
}

/* The video of a call that sends: as long as the voice. */
video_stream_config video_settings(const options *o, uint32_t frames, bool loopback, capture *sent,
                                   capture *received) {
  return (video_stream_config){.fps = VIDEO_FPS_DEFAULT,
                               .kbps = o->video_kbps,
                               .pictures = (unsigned)((uint64_t)frames * VIDEO_FPS_DEFAULT / 50),
                               .mtu = o->mtu,
                               .input = o->video_input,
                               .h264_path = loopback ? o->video_sent : NULL,
                               .output = o->video_output,
                               .loss = o->loss,
                               .reorder = o->reorder,
                               .duplicate = o->duplicate,
                               .random = seed_of(o, 0x56494445ull),
                               .impairment_seed = seed_of(o, 0x564C4F53ull),
                               .compare_source = loopback,
                               .sent = o->pcap != NULL ? sent : NULL,
                               .received = o->pcap_received != NULL ? received : NULL};
}

/* Reads the address of --send (HOST:PORT) or --listen ([HOST:]PORT). Returns
 * 0, or the exit status after a line saying why, followed by the usage when
 * the command line is at fault. */
int read_address(const options *o, bool listening, struct sockaddr_in *address) {
  char error[256];
  int bad = parse_address(o->address, listening, address, error, sizeof error);
  if (bad != 0)
    fprintf(stderr, "voice_call: %s: %s\n%s", listening ? "--listen" : "--send", error,
            bad == 2 ? usage_text : "");
  return bad;
}
