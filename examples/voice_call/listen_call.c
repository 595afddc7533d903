/*
 * listen_call.c - the receiving side alone (--listen [HOST:]PORT), for a
 * sender in another process or another implementation: the voice on PORT,
 * and with --sdp-in the video on the SDP's video port beside it, lip-synced
 * through both streams' SRs; or, when the SDP has no audio (as ffmpeg
 * writes one), the video alone on the clock of its arrival.
 */
#include <arpa/inet.h>
#include <inttypes.h>
#include <stdio.h>
#include <sys/resource.h>

#include "call.h"
#include "summary.h"
#include "video_check.h"

static receiver rx;        /* shared with the receiving thread and the clock */
static video_stream video; /* shared with the receiving thread */
static capture sent, received;

/* The video's receiving side on the SDP's video port at the --listen host. */
static video_stream *open_video(const options *o, const video_sdp *sdp,
                                const struct sockaddr_in *local, bool own_clock) {
  struct sockaddr_in at = *local;
  at.sin_port = sdp->destination.sin_port;
  video_stream_config vc = {.fps = VIDEO_FPS_DEFAULT,
                            .output = o->video_output,
                            .own_clock = own_clock,
                            .sent = o->pcap != NULL ? &sent : NULL,
                            .received = o->pcap_received != NULL ? &received : NULL};
  held.video = &video;
  return video_stream_open(&video, &vc, &at, false) ? &video : NULL;
}

/* Whether the video came: some picture decoded. */
static bool video_came(const options *o, const video_stream *v) {
  if (v->failed) fprintf(stderr, "voice_call: video: %s\n", v->error);
  if (v->receiver.packets == 0)
    fprintf(stderr, "voice_call: no video packet in %.1f s\n", o->idle_s);
  return !v->failed && v->receiver.decoded > 0;
}

/* The video alone, from a sender whose SDP (--sdp-in) has no audio: shown
 * on the clock of its arrival, until the sender's BYE or --idle. */
static int listen_video(const options *o, const char *text, const struct sockaddr_in *local) {
  video_sdp sdp;
  char error[256];
  if (!video_sdp_read(text, &sdp, error, sizeof error)) return fail(error);
  video_stream *v = open_video(o, &sdp, local, true);
  if (v == NULL) return fail(video.error);
  printf("voice call: listening for video on port %u, no audio in %s\n",
         ntohs(v->rx.rtp_local.sin_port), o->sdp_in);
  if (!start_receiving(o, text, NULL, NULL, v, &sent, &received, false, error, sizeof error))
    return fail(error);
  fflush(stdout);
  receive_path_wait(held.path, false);
  video_stream_finish(v);
  capture_close(&sent);
  capture_close(&received);
  printf("summary\n");
  print_video_summary(v, NULL);
  printf("  files              %s (the pictures shown)\n", o->video_output);
  printf("  ended              %s\n", v->got_bye ? "on the sender's BYE" : "idle");
  bool ok = video_came(o, v);
  release();
  return ok ? 0 : 1;
}

int listen_call(const options *o) {
  char error[256], text[SDP_MAX_BYTES];
  struct sockaddr_in local;
  int bad = read_address(o, true, &local);
  if (bad != 0) return bad;
  if (!open_captures(o, &sent, &received, error, sizeof error)) return fail(error);
  /* The voice's description from the sender's SDP: --sdp-in's, video and
   * all, or --sdp's, which declines any video. */
  const char *sdp_path = o->sdp_in != NULL ? o->sdp_in : o->sdp;
  bool with_video = false;
  video_sdp vsdp;
  if (o->sdp_in != NULL) {
    if (!sdp_read_file(o->sdp_in, text, error, sizeof error)) return fail(error);
    sdp_stream audio;
    if (!o->no_video && !sdp_read(text, &audio, false, error, sizeof error))
      return listen_video(o, text, &local);
    with_video = !o->no_video && video_sdp_read(text, &vsdp, error, sizeof error);
  }
  sdp_stream stream = {.payload_type = SDP_PAYLOAD_TYPE, .format = o->format, .ptime_ms = 20};
  if (sdp_path != NULL && (!sdp_read_file(sdp_path, text, error, sizeof error) ||
                           !sdp_read(text, &stream, true, error, sizeof error)))
    return fail(error);
  video_stream *v = NULL;
  if (with_video && (v = open_video(o, &vsdp, &local, false)) == NULL) return fail(video.error);
  held.rx = &rx;
  if (!receiver_open(&rx, &local)) return fail(rx.error);
  if (!start_receiving(o, text, &stream, &rx, v, &sent, &received, false, error, sizeof error))
    return fail(error);
  printf("voice call: listening on %s, %s payload, type %u", o->address, format_name(stream.format),
         stream.payload_type);
  if (v != NULL) printf("; video on port %u", ntohs(v->rx.rtp_local.sin_port));
  printf("\n");
  fflush(stdout);
  receive_path_wait(held.path, false);
  receiver_finish(&rx);
  if (v != NULL) video_stream_finish(v);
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
  if (v != NULL) print_video_summary(v, NULL);
  print_files(o, true, NULL);
  if (rx.got_bye && rx.bye_reason[0] != '\0')
    printf("  ended              on the sender's BYE: \"%s\"\n", rx.bye_reason);
  else
    printf("  ended              %s\n", rx.got_bye ? "on the sender's BYE" : "idle");
  if (rx.failed) return fail(rx.error);
  bool video_ok = v == NULL || video_came(o, v);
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
  return video_ok ? 0 : 1;
}
