/*
 * voice_call - an AMR-WB voice call through lumo-rtp-common, with an H.264
 * video beside it.
 *
 * The road of 20 ms of speech:
 *
 *   WAV ──► encoder (libvo-amrwbenc, 12.65 kbit/s) ──► the DSP's
 *   little-endian 16-bit words ──► timer service: one frame per expiry on
 *   the dispatch thread ──► RFC 4867 payload, bandwidth-efficient or
 *   octet-aligned (b_packb, b_copy_litend_to_bigend_word) behind an RFC 3550
 *   header (b_pack*) ──► impairment ──► sendto ──► UDP on 127.0.0.1
 *   ──► the call's one network thread (poll on every receive socket,
 *   recvfrom, q_put on one bounded queue) ──► the call's one receiving
 *   thread (q_get; the voice's packets to the receiver: b_unpack*, b_copy)
 *   ──► jitter buffer: a ring of frames keyed by RTP timestamp ──►
 *   playout clock (the timer service, a tick every 20 ms) ──► decoder
 *   (libopencore-amrwb, concealing what is missing) ──► WAV.
 *
 * A picture takes the same road to the receiving thread: its RTP packets
 * (RFC 6184: STAP-A, FU-A) come in on the video's sockets, go through the
 * same network thread and queue, and the receiving thread hands them to
 * the video's own thread (so that decoding never holds up the voice): the
 * access-unit buffer (an ordered list by extended sequence number), the
 * decoder (libavcodec), and the picture shown when its wall-clock time
 * (the video's SRs) is that of the frame being played (the audio's SRs).
 *
 * Beside it, RTCP: SR + SDES from the sender every second, with NTP time in
 * a qword; RR + SDES back, from which the sender learns the round trip; BYE
 * at the end. The SDP that describes the stream goes through lumo_strtok.
 *
 * By default both sides run in this process, each with its own sockets
 * (loopback_call.c); --send and --listen run one side each, for two
 * processes or a peer (send_call.c, listen_call.c). What the three share is
 * in call.c; the receiving side's threads in receive_path.c.
 */
#include "call.h"
#include "rtcp.h"

#ifndef VOICE_CALL_CLIP
#define VOICE_CALL_CLIP "clip.wav"
#endif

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
