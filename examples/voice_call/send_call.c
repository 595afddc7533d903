/*
 * send_call.c - the sending side alone (--send HOST:PORT): the voice to
 * PORT, the video to PORT + 2, the SDP of both to --sdp, for a receiver in
 * another process or another implementation.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "call.h"
#include "summary.h"
#include "video_check.h"

/* The sender alone, to a receiver at --send HOST:PORT. */
int send_call(const options *o) {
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
