/*
 * voice_call - an AMR-WB voice call through lumo-rtp-common.
 *
 * The road of 20 ms of speech:
 *
 *   WAV ──► encoder (libvo-amrwbenc, 12.65 kbit/s) ──► the DSP's
 *   little-endian 16-bit words ──► timer service: one frame per expiry on
 *   the dispatch thread ──► RFC 4867 payload, bandwidth-efficient or
 *   octet-aligned (b_packb, b_copy_litend_to_bigend_word) behind an RFC 3550
 *   header (b_pack*) ──► impairment ──► sendto ──► UDP on 127.0.0.1
 *   ──► network thread (recvfrom, q_put) ──► receiver thread (q_get,
 *   b_unpack*, b_copy) ──► jitter buffer: an ordered list by extended
 *   sequence number ──► decoder (libopencore-amrwb, concealing what is
 *   missing) ──► WAV.
 *
 * Beside it, RTCP: SR + SDES from the sender every second, with NTP time in
 * a qword; RR + SDES back, from which the sender learns the round trip; BYE
 * at the end. The SDP that describes the stream goes through lumo_strtok.
 *
 * By default both sides run in this process, each with its own sockets;
 * --send and --listen run one side each, for two processes or a peer.
 */
#include <arpa/inet.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "capture.h"
#include "check.h"
#include "impairment.h"
#include "lumo/diag.h"
#include "lumo/rtp_timer.h"
#include "options.h"
#include "receiver.h"
#include "sdp.h"
#include "sender.h"
#include "summary.h"
#include "video_check.h"
#include "video_stream.h"
#include "wav.h"

#ifndef VOICE_CALL_CLIP
#define VOICE_CALL_CLIP "clip.wav"
#endif

/* What a call holds, released on every way out of it. */
static struct held {
  int16_t *pcm;
  sender *tx;
  receiver *rx;
  video_stream *video;
  capture *sent, *received;
} held;

static void release(void) {
  if (held.rx != NULL) {
    receiver_wait(held.rx);
    receiver_close(held.rx);
  }
  if (held.video != NULL) video_stream_close(held.video);
  if (held.tx != NULL) sender_close(held.tx);
  if (held.sent != NULL) capture_close(held.sent);
  if (held.received != NULL) capture_close(held.received);
  free(held.pcm);
  memset(&held, 0, sizeof held);
}

static int fail(const char *message) {
  fprintf(stderr, "voice_call: %s\n", message);
  release();
  return 1;
}

/* Opens the captures the options ask for. */
static bool open_captures(const options *o, capture *sent, capture *received, char *error,
                          size_t size) {
  held.sent = sent;
  held.received = received;
  if (o->pcap != NULL && !capture_open(sent, o->pcap, error, size)) return false;
  if (o->pcap_received != NULL && !capture_open(received, o->pcap_received, error, size))
    return false;
  return true;
}

/* The input, padded with silence to whole frames and cut to --frames. */
static int16_t *read_input(const options *o, uint32_t *frames, char *error, size_t size) {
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
static void start_timer_service(void) {
  lumo_rtp_timer_init();
  /* Failures of the timer service from here on go to standard error. */
  bLogAdbMsgs = 1;
  sigset_t timer_signal;
  sigemptyset(&timer_signal);
  sigaddset(&timer_signal, SIGRTMAX - 1);
  pthread_sigmask(SIG_BLOCK, &timer_signal, NULL);
}

/* Makes the folder of the output WAV when it is missing (out/ by default). */
static void make_parent(const char *path) {
  const char *slash = strrchr(path, '/');
  if (slash == NULL || slash == path) return;
  char folder[1024];
  snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
  mkdir(folder, 0777);
}

/* An address with port 0: any free pair of ports. */
static struct sockaddr_in any_port(uint32_t host) {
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

static receiver_config receiver_settings(const options *o, const sdp_stream *stream, capture *sent,
                                         capture *received, bool keep_frames) {
  return (receiver_config){.format = stream->format,
                           .payload_type = stream->payload_type,
                           .max_frames = o->maxptime_ms / 20,
                           .idle_ms = (int)(o->idle_s * 1000),
                           .output_path = o->output,
                           .sent = o->pcap != NULL ? sent : NULL,
                           .received = o->pcap_received != NULL ? received : NULL,
                           .keep_frames = keep_frames,
                           .rtcp_minimum_s = o->rtcp_interval_s,
                           .session_bytes_per_s = session_bytes_per_s(stream->ptime_ms),
                           .random = seed_of(o, 0x52454356ull)};
}

static sender_config sender_settings(const options *o, const int16_t *pcm, uint32_t frames,
                                     capture *sent, capture *received) {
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
static bool describe(const options *o, const struct sockaddr_in *destination, video_stream *video,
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

static void print_call_line(const sender *s, const options *o, uint32_t frames) {
  printf("call\n  %" PRIu32 " frames of AMR-WB 12.65 kbit/s%s, %s payload, %u ms a packet\n",
         frames, o->dtx ? " with DTX" : "", format_name(o->format), o->ptime_ms);
  printf("  SSRC %08" PRIX32 ", first sequence number %u, first timestamp %" PRIu32 "\n", s->ssrc,
         (unsigned)s->first_sequence, s->first_timestamp);
  fflush(stdout);
}

/* The video of a call that sends: as long as the voice. */
static video_stream_config video_settings(const options *o, uint32_t frames, bool loopback,
                                          capture *sent, capture *received) {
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

/* Both sides in this process, each with its own sockets on 127.0.0.1. */
static int loopback_call(const options *o) {
  static sender tx;   /* shared with the dispatch thread for the whole call */
  static receiver rx; /* shared with the receiving threads */
  static video_stream video;
  static capture sent, received;
  char error[256], text[SDP_MAX_BYTES];
  uint32_t frames;
  int16_t *pcm = held.pcm = read_input(o, &frames, error, sizeof error);
  if (pcm == NULL) return fail(error);
  struct sockaddr_in local = any_port(INADDR_LOOPBACK);
  if (!open_captures(o, &sent, &received, error, sizeof error)) return fail(error);
  held.rx = &rx;
  if (!receiver_open(&rx, &local)) return fail(rx.error);

  printf("voice call: %s, ", o->input);
  if (o->seeded)
    printf("seed %" PRIu64, o->seed);
  else
    printf("random seed");
  printf(", loss %.1f%%, reorder %.1f%%, duplicate %.1f%%\n", 100 * o->loss, 100 * o->reorder,
         100 * o->duplicate);
  video_stream *v = NULL;
  if (!o->no_video) {
    video_stream_config vc = video_settings(o, frames, true, &sent, &received);
    held.video = v = &video;
    if (!video_stream_open(v, &vc, &local, true)) return fail(v->error);
  }
  sdp_stream stream;
  if (!describe(o, &rx.pair.rtp_local, v, v != NULL ? ntohs(v->rx.rtp_local.sin_port) : 0, text,
                error, sizeof error) ||
      !sdp_read(text, &stream, true, error, sizeof error))
    return fail(error);
  start_timer_service(); /* first: the threads after it block its signal */
  if (v != NULL && !video_stream_receive(v, text)) return fail(v->error);
  receiver_config rc = receiver_settings(o, &stream, &sent, &received, true);
  if (v != NULL) {
    rc.on_report = video_stream_audio_report;
    rc.on_play = video_stream_audio_played;
    rc.hook_context = v;
  }
  if (!receiver_run(&rx, &rc)) return fail(rx.error);
  sender_config sc = sender_settings(o, pcm, frames, &sent, &received);
  held.tx = &tx;
  if (!sender_start(&tx, &sc, &local, &rx.pair.rtp_local)) return fail(tx.error);
  if (v != NULL && !video_stream_send(v, &v->rx.rtp_local)) return fail(v->error);
  print_call_line(&tx, o, frames);

  bool sent_all = sender_wait(&tx);
  receiver_wait(&rx);
  if (v != NULL) video_stream_finish(v);
  sender_drain(&tx, 1000); /* the receiver's last report and BYE */
  capture_close(&sent);
  capture_close(&received);
  video_check vcheck = {0};
  bool video_checked = v == NULL || check_video(v, o->video_sent, &vcheck);

  call_check check;
  bool checked = check_call(&tx, &rx, &check);
  uint32_t lost = tx.frames_sent - rx.received;
  printf("summary\n  payload            AMR-WB 12.65 kbit/s, %s, %u ms a packet\n",
         format_name(o->format), o->ptime_ms);
  print_sender_summary(&tx);
  print_receiver_summary(&rx, lost, tx.frames_sent);
  print_round_trip(&tx);
  print_impairment(&tx.imp);
  print_rtcp_interval(o);
  printf("  bit-identical      %" PRIu32 " of %" PRIu32 " frames played equal the encoder's\n",
         check.identical, check.frames);
  if (check.decoded)
    printf("  direct decode      %s (%" PRIu32 " samples)\n",
           check.decode_identical ? "identical to the WAV played" : "DIFFERS from the WAV played",
           check.samples);
  else if (rx.concealed != 0)
    printf("  direct decode      not compared: %" PRIu32 " frames were concealed\n", rx.concealed);
  else
    printf("  direct decode      not compared: the playout delay adapted %" PRIu32 " times\n",
           rx.adaptations);
  if (v != NULL) print_video_summary(v, video_checked ? &vcheck : NULL);
  print_files(o, true, o->sdp);

  bool ok = sent_all && !rx.failed && rx.got_bye && checked && rx.malformed == 0 &&
            rx.rtcp_malformed == 0 && check.identical == check.frames && check.frames > 0 &&
            (!check.decoded || check.decode_identical) && tx.frames_sent >= rx.received;
  bool video_ok = v == NULL || (video_checked && !v->failed && vcheck.compared > 0 &&
                                vcheck.identical == vcheck.compared &&
                                v->over_goal + v->never == 0 && v->receiver.shown > 0);
  if (v != NULL && !video_checked) fprintf(stderr, "voice_call: %s\n", vcheck.error);
  if (v != NULL && v->failed) fprintf(stderr, "voice_call: video: %s\n", v->error);
  ok = ok && video_ok;
  if (!sent_all) fprintf(stderr, "voice_call: %s\n", tx.error);
  if (rx.idle) fprintf(stderr, "voice_call: no packet for %.1f s\n", o->idle_s);
  if (!checked) fprintf(stderr, "voice_call: %s\n", check.error);
  printf("%s\n", ok ? "call ok" : "call FAILED");
  release();
  return ok ? 0 : 1;
}

/* Reads the address of --send (HOST:PORT) or --listen ([HOST:]PORT). Returns
 * 0, or the exit status after a line saying why, followed by the usage when
 * the command line is at fault. */
static int read_address(const options *o, bool listening, struct sockaddr_in *address) {
  char error[256];
  int bad = parse_address(o->address, listening, address, error, sizeof error);
  if (bad != 0)
    fprintf(stderr, "voice_call: %s: %s\n%s", listening ? "--listen" : "--send", error,
            bad == 2 ? usage_text : "");
  return bad;
}

/* The sender alone, to a receiver at --send HOST:PORT. */
static int send_call(const options *o) {
  static sender tx;
  static capture sent, received;
  char error[256], text[SDP_MAX_BYTES];
  struct sockaddr_in peer;
  int bad = read_address(o, false, &peer);
  if (bad != 0) return bad;
  uint32_t frames;
  int16_t *pcm = held.pcm = read_input(o, &frames, error, sizeof error);
  if (pcm == NULL) return fail(error);
  if (!open_captures(o, &sent, &received, error, sizeof error)) return fail(error);
  /* The video goes to the two ports after the audio's pair. */
  video_stream *v = NULL;
  struct sockaddr_in video_peer = next_port(&peer);
  video_peer = next_port(&video_peer);
  if (!o->no_video) {
    static video_stream video;
    video_stream_config vc = video_settings(o, frames, false, &sent, &received);
    vc.h264_path = o->video_h264_given ? o->video_sent : NULL;
    struct sockaddr_in any = any_port(INADDR_ANY);
    held.video = v = &video;
    if (!video_stream_open(v, &vc, &any, true)) return fail(v->error);
  }
  if (!describe(o, &peer, v, ntohs(video_peer.sin_port), text, error, sizeof error))
    return fail(error);
  if (o->delay_s > 0) {
    struct timespec pause = {(time_t)o->delay_s,
                             (long)((o->delay_s - (double)(time_t)o->delay_s) * 1e9)};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  start_timer_service();
  sender_config sc = sender_settings(o, pcm, frames, &sent, &received);
  struct sockaddr_in local = any_port(INADDR_ANY);
  held.tx = &tx;
  if (!sender_start(&tx, &sc, &local, &peer)) return fail(tx.error);
  if (v != NULL && !video_stream_send(v, &video_peer)) return fail(v->error);
  printf("voice call: sending %s to %s\n", o->input, o->address);
  print_call_line(&tx, o, frames);
  bool sent_all = sender_wait(&tx);
  if (sent_all) sender_drain(&tx, 1000);
  if (v != NULL) video_stream_finish(v);
  capture_close(&sent);
  capture_close(&received);
  printf("summary\n  payload            AMR-WB 12.65 kbit/s, %s, %u ms a packet\n",
         format_name(o->format), o->ptime_ms);
  print_sender_summary(&tx);
  print_impairment(&tx.imp);
  print_rtcp_interval(o);
  if (tx.reports > 0)
    printf("  peer's last report lost %" PRId32 " packets, jitter %.3f ms\n", tx.last_block.lost,
           tx.last_block.jitter * 1000.0 / 16000);
  print_round_trip(&tx);
  if (v != NULL) print_video_summary(v, NULL);
  print_files(o, false, o->sdp);
  /* Refused sends alone are no failure: a receiver may start late. But
   * when nothing ever answered, nobody was there. */
  bool unanswered = tx.refused > 0 && tx.reports == 0;
  if (!sent_all)
    fprintf(stderr, "voice_call: %s\n", tx.error);
  else if (unanswered)
    fprintf(stderr,
            "voice_call: cannot reach %s: %s (nothing listens there): %" PRIu32 " of %" PRIu32
            " packets refused\n",
            o->address, strerror(tx.last_errno), tx.refused, tx.packets);
  release();
  return sent_all && !unanswered ? 0 : 1;
}

/* The video alone, from a sender whose SDP (--sdp-in) has no audio, as
 * ffmpeg writes one: received on the SDP's port at the --listen host, shown
 * on the clock of its arrival, until the sender's BYE or --idle. */
static int listen_video(const options *o, const char *text, const struct sockaddr_in *local) {
  static video_stream video;
  video_stream *v = held.video = &video;
  video_sdp sdp;
  char error[256];
  if (!video_sdp_read(text, &sdp, error, sizeof error)) return fail(error);
  struct sockaddr_in at = *local;
  at.sin_port = sdp.destination.sin_port;
  video_stream_config vc = {.fps = VIDEO_FPS_DEFAULT, .output = o->video_output, .own_clock = true};
  if (!video_stream_open(v, &vc, &at, false)) return fail(v->error);
  printf("voice call: listening for video on port %u, no audio in %s\n", ntohs(at.sin_port),
         o->sdp_in);
  if (!video_stream_receive(v, text)) return fail(v->error);
  fflush(stdout);
  int64_t idle_ns = (int64_t)(o->idle_s * 1e9), start = monotonic_ns();
  for (;;) {
    struct timespec pause = {0, 50000000};
    nanosleep(&pause, NULL);
    int64_t now = monotonic_ns(), last = atomic_load(&v->last_packet_ns);
    if (now - (last != 0 ? last : start) > idle_ns) break;
    if (v->got_bye && now - last > (int64_t)VIDEO_OWN_DELAY_MS * 2000000) break;
  }
  video_stream_finish(v);
  printf("summary\n");
  print_video_summary(v, NULL);
  printf("  files              %s (the pictures shown)\n", o->video_output);
  printf("  ended              %s\n", v->got_bye ? "on the sender's BYE" : "idle");
  bool ok = !v->failed && v->receiver.decoded > 0;
  if (v->receiver.packets == 0)
    fprintf(stderr, "voice_call: no video packet in %.1f s\n", o->idle_s);
  release();
  return ok ? 0 : 1;
}

/* The receiver alone, on --listen [HOST:]PORT. */
static int listen_call(const options *o) {
  static receiver rx;
  static capture sent, received;
  char error[256], text[SDP_MAX_BYTES];
  struct sockaddr_in local;
  int bad = read_address(o, true, &local);
  if (bad != 0) return bad;
  if (o->sdp_in != NULL) {
    if (!sdp_read_file(o->sdp_in, text, error, sizeof error)) return fail(error);
    sdp_stream audio;
    if (!o->no_video && !sdp_read(text, &audio, false, error, sizeof error)) {
      start_timer_service(); /* first: the threads after it block its signal */
      return listen_video(o, text, &local);
    }
  }
  sdp_stream stream = {.payload_type = SDP_PAYLOAD_TYPE, .format = o->format, .ptime_ms = 20};
  if (o->sdp != NULL && (!sdp_read_file(o->sdp, text, error, sizeof error) ||
                         !sdp_read(text, &stream, true, error, sizeof error)))
    return fail(error);
  if (!open_captures(o, &sent, &received, error, sizeof error)) return fail(error);
  held.rx = &rx;
  if (!receiver_open(&rx, &local)) return fail(rx.error);
  start_timer_service(); /* the playout clock's */
  receiver_config rc = receiver_settings(o, &stream, &sent, &received, false);
  if (!receiver_run(&rx, &rc)) return fail(rx.error);
  printf("voice call: listening on %s, %s payload, type %u\n", o->address,
         format_name(stream.format), stream.payload_type);
  fflush(stdout);
  receiver_wait(&rx);
  capture_close(&sent);
  capture_close(&received);
  printf("summary\n  payload            AMR-WB, %s\n", format_name(stream.format));
  print_receiver_summary(&rx, receiver_lost(&rx), 0);
  printf("  impairment         none: the sender's to apply\n");
  print_rtcp_interval(o);
  printf("  round trip         none: only a sender learns it\n");
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    printf("  memory             %.1f MB at the most (resident)\n",
           (double)usage.ru_maxrss / 1024.0);
  print_files(o, true, NULL);
  if (rx.got_bye && rx.bye_reason[0] != '\0')
    printf("  ended              on the sender's BYE: \"%s\"\n", rx.bye_reason);
  else
    printf("  ended              %s\n", rx.got_bye ? "on the sender's BYE" : "idle");
  if (rx.failed) return fail(rx.error);
  release();
  if (rx.malformed_other_format > rx.packets) {
    bool oa = stream.format != AMRWB_OCTET_ALIGNED;
    fprintf(stderr,
            "voice_call: %" PRIu32
            " packets did not parse as %s: the packets look %s: try "
            "--payload %s\n",
            rx.malformed_other_format, format_name(stream.format),
            oa ? "octet-aligned" : "bandwidth-efficient", oa ? "oa" : "be");
    return 1;
  }
  if (rx.packets == 0) {
    fprintf(stderr, "voice_call: no media packet in %.1f s\n", o->idle_s);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  options o = {.input = VOICE_CALL_CLIP,
               .output = "out/received.wav",
               .format = AMRWB_BANDWIDTH_EFFICIENT,
               .ptime_ms = 20,
               .loss = -1,
               .reorder = -1,
               .duplicate = -1,
               .maxptime_ms = 700,
               .rtcp_interval_s = RTCP_MIN_INTERVAL_S,
               .idle_s = 3,
               .video_output = "out/received.y4m",
               .video_sent = "out/sent.264",
               .video_kbps = VIDEO_KBPS_DEFAULT,
               .mtu = H264_MTU_DEFAULT};
  int status = options_parse(argc, argv, &o);
  if (status != 0) return status < 0 ? 0 : status;
  if (o.output != NULL && o.mode != CALL_SEND) make_parent(o.output);
  if (!o.no_video && o.mode != CALL_SEND) make_parent(o.video_output);
  if (!o.no_video && o.mode == CALL_LOOPBACK) make_parent(o.video_sent);
  switch (o.mode) {
    case CALL_SEND: return send_call(&o);
    case CALL_LISTEN: return listen_call(&o);
    default: return loopback_call(&o);
  }
}
