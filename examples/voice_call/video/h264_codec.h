/*
 * h264_codec.h - glue to the packaged H.264 codecs: libopenh264 encodes
 * (Constrained Baseline, one slice a picture, a steady bit rate, an IDR at
 * the start and when asked), libavcodec decodes whatever profile a peer
 * sends.
 */
#ifndef VOICE_CALL_H264_CODEC_H
#define VOICE_CALL_H264_CODEC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "h264_payload.h"
#include "y4m.h"

enum {
  VIDEO_KBPS_DEFAULT = 300,
  VIDEO_FPS_DEFAULT = 15,
  H264_MAX_NALS = 64, /* of one access unit; the encoder writes two to four */
};

/* One access unit: its NAL units, without start codes, in decoding order. */
typedef struct h264_access_unit {
  h264_nal nal[H264_MAX_NALS];
  unsigned count;
  bool idr;
} h264_access_unit;

typedef struct video_encoder {
  void *state; /* the codec's encoder and the IDR request, set from any thread */
  unsigned width, height, fps;
  unsigned idrs; /* IDR pictures coded, the first included */
} video_encoder;

/* Opens an encoder for pictures of this size at fps a second and kbps
 * kbit/s; false with one line in error. */
bool video_encoder_open(video_encoder *e, unsigned width, unsigned height, unsigned fps,
                        unsigned kbps, char *error, size_t size);
/* The SPS and PPS the stream uses, for the SDP's sprop-parameter-sets. The
 * units stay valid until the next call on the encoder. */
bool video_encoder_parameter_sets(video_encoder *e, h264_access_unit *au);
/* Makes the next picture an IDR (with its SPS and PPS before it). Safe from
 * any thread. */
void video_encoder_request_idr(video_encoder *e);
/* Encodes picture index (it must have the encoder's size) into au; false
 * when the encoder failed. The units stay valid until the next call. */
bool video_encoder_encode(video_encoder *e, const picture *p, unsigned index, h264_access_unit *au);
void video_encoder_close(video_encoder *e);

/* Writes the units in Annex B form (each behind 00 00 00 01) into out;
 * returns the length, or 0 when it does not fit in capacity. */
size_t h264_annex_b(const h264_nal *nal, unsigned count, uint8_t *out, size_t capacity);

typedef struct video_decoder {
  void *context, *frame, *packet;
} video_decoder;

/* Opens the decoder with the stream's parameter sets in Annex B form, as
 * an SDP gives them (length 0 when it gave none: the stream brings its
 * own). */
bool video_decoder_open(video_decoder *d, const uint8_t *parameter_sets, size_t length, char *error,
                        size_t size);
/* Hands the decoder one whole access unit in Annex B form; length 0 ends
 * the stream, so that it gives up what it holds. False when it refuses
 * the bytes. */
bool video_decoder_send(video_decoder *d, const uint8_t *bytes, size_t length);
/* Takes the next decoded picture into out (allocated to its size, or again
 * when the size changes): 1 with a picture, 0 when none is ready, -1 when
 * it is not 8-bit 4:2:0. A Baseline stream gives its picture at once. */
int video_decoder_receive(video_decoder *d, picture *out);
void video_decoder_close(video_decoder *d);

#endif /* VOICE_CALL_H264_CODEC_H */
