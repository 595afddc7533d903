/*
 * loopback_call.c - the call with both sides in this process, each with
 * its own sockets on 127.0.0.1, and the checks that need both: every frame
 * and picture against the encoder's output.
 */
#include <arpa/inet.h>
#include <inttypes.h>
#include <stdio.h>

#include "call.h"
#include "check.h"
#include "summary.h"
#include "video_check.h"

/* Both sides in this process, each with its own sockets on 127.0.0.1. */
int loopback_call(const options *o) {
  static sender tx;   /* shared with the dispatch thread for the whole call */
  static receiver rx; /* shared with the receiving thread and the clock */
  /* held keeps pointers to these objects, so they must outlive every early return below. */
  static video_stream video;
  static capture sent, received;
  char error[256], text[SDP_MAX_BYTES];
  uint32_t frames;
  /* held gets the samples before the null check, and frames gets the count that the video settings
     and the sender work from. */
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
  /* v stays null with --no-video. Each later video step tests it, and a call without video passes
     the video verdict at the end. */
  video_stream *v = NULL;
  if (!o->no_video) {
    /* The video is given the same two captures as the voice, so the datagrams of both media go to
       one pair of captures. */
    video_stream_config vc = video_settings(o, frames, true, &sent, &received);
    held.video = v = &video;
    if (!video_stream_open(v, &vc, &local, true)) return fail(v->error);
  }
  /* The description is written as text and parsed back, so receiving starts from what the SDP
     says. sin_port is in network byte order, hence ntohs; port 0 stands for no video. */
  sdp_stream stream;
  if (!describe(o, &rx.pair.rtp_local, v, v != NULL ? ntohs(v->rx.rtp_local.sin_port) : 0, text,
                error, sizeof error) ||
      !sdp_read(text, &stream, true, error, sizeof error))
    return fail(error);
  /* The receiving side runs before the sender starts, so that the first packets already find a
     reader. */
  if (!start_receiving(o, text, &stream, &rx, v, &sent, &received, true, error, sizeof error))
    return fail(error);
  sender_config sc = sender_settings(o, pcm, frames, &sent, &received);
  held.tx = &tx;
  if (!sender_start(&tx, &sc, &local, &rx.pair.rtp_local)) return fail(tx.error);
  if (v != NULL && !video_stream_send(v, &v->rx.rtp_local)) return fail(v->error);
  print_call_line(&tx, o, frames);

  /* The order matters: the sender ends first, then the receive path, then the receivers are
     finished, and only then is the sender drained of what they sent back. The captures close last
     because all of these steps may still add datagrams. */
  bool sent_all = sender_wait(&tx);
  receive_path_wait(held.path, false);
  receiver_finish(&rx);
  if (v != NULL) video_stream_finish(v);
  sender_drain(&tx, 1000); /* the receiver's last report and BYE */
  capture_close(&sent);
  capture_close(&received);
  video_check vcheck = {0};
  bool video_checked = v == NULL || check_video(v, o->video_sent, &vcheck);

  call_check check;
  bool checked = check_call(&tx, &rx, &check);
  /* The subtraction is unsigned and relies on no more frames arriving than were sent, which the
     verdict below tests. 500 sent and 485 received give 15. */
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

  /* check.frames > 0 keeps a call that played nothing from passing, since 0 identical of 0 frames
     would otherwise count as equal. */
  bool ok = sent_all && !rx.failed && rx.got_bye && checked && rx.malformed == 0 &&
            rx.rtcp_malformed == 0 && check.identical == check.frames && check.frames > 0 &&
            (!check.decoded || check.decode_identical) && tx.frames_sent >= rx.received;
  /* The same holds for the pictures: at least one must have been compared and one shown. */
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
