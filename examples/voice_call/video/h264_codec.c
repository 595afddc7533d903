/*
 * h264_codec.c - the packaged encoder and decoder behind the video.
 */
#include "h264_codec.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include <libavcodec/avcodec.h>
#include <wels/codec_api.h>

/* Wraps libopenh264 for encoding and libavcodec for decoding. A picture goes into the encoder and
   comes out as NAL units without start codes, which point into the encoder's own memory.
   h264_annex_b joins such units into one byte string, the form the decoder takes for both
   parameter sets and access units. Decoding is a send followed by receives, with the picture
   copied out of the library's frame. The IDR request is an atomic flag, so another thread can set
   it without calling into the encoder. */
static const uint8_t start_code[4] = {0, 0, 0, 1};

typedef struct encoder_state {
  ISVCEncoder *encoder;
  atomic_bool idr_requested; /* taken by the next encode */
} encoder_state;

static ISVCEncoder *encoder_of(video_encoder *e) { return ((encoder_state *)e->state)->encoder; }

static void set_params(SEncParamExt *param, unsigned width, unsigned height, unsigned fps,
                       unsigned kbps) {
  param->iUsageType = CAMERA_VIDEO_REAL_TIME;
  param->iPicWidth = (int)width;
  param->iPicHeight = (int)height;
  /* The library counts in bit/s: 300 kbit/s becomes a target of 300000 and a maximum of 600000. */
  param->iTargetBitrate = (int)kbps * 1000;
  param->iMaxBitrate = (int)kbps * 1000 * 2;
  param->iRCMode = RC_BITRATE_MODE;
  param->fMaxFrameRate = (float)fps;
  param->iTemporalLayerNum = 1;
  param->iSpatialLayerNum = 1;
  param->uiIntraPeriod = 0;               /* IDRs at the start and on request only */
  param->eSpsPpsIdStrategy = CONSTANT_ID; /* the SDP's parameter sets stay true */
  param->iMultipleThreadIdc = 1;          /* one thread: the same stream every run */
  param->bEnableFrameSkip = false;        /* every picture is coded and sent */
  param->iEntropyCodingModeFlag = 0;      /* CAVLC, as Baseline has it */
  param->bEnableFrameCroppingFlag = true;
  param->bEnableSceneChangeDetect = false; /* no IDR but those asked for */
  /* With one spatial layer, layer 0 is the whole stream, so its size, frame rate and bit rates
     repeat the overall ones. */
  SSpatialLayerConfig *layer = &param->sSpatialLayers[0];
  layer->iVideoWidth = (int)width;
  layer->iVideoHeight = (int)height;
  layer->fFrameRate = (float)fps;
  layer->iSpatialBitrate = param->iTargetBitrate;
  layer->iMaxSpatialBitrate = param->iMaxBitrate;
  layer->uiProfileIdc = PRO_BASELINE;
  layer->sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
}

bool video_encoder_open(video_encoder *e, unsigned width, unsigned height, unsigned fps,
                        unsigned kbps, char *error, size_t size) {
  memset(e, 0, sizeof *e);
  ISVCEncoder *encoder = NULL;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == NULL) {
    snprintf(error, size, "libopenh264 cannot create an encoder");
    return false;
  }
  SEncParamExt param;
  (*encoder)->GetDefaultParams(encoder, &param);
  set_params(&param, width, height, fps, kbps);
  /* The log level is set before InitializeExt so that initialisation is quiet too. */
  int format = videoFormatI420, quiet = WELS_LOG_QUIET;
  (*encoder)->SetOption(encoder, ENCODER_OPTION_TRACE_LEVEL, &quiet);
  if ((*encoder)->InitializeExt(encoder, &param) != cmResultSuccess ||
      (*encoder)->SetOption(encoder, ENCODER_OPTION_DATAFORMAT, &format) != cmResultSuccess) {
    snprintf(error, size, "libopenh264 refuses %ux%u at %u kbit/s", width, height, kbps);
    WelsDestroySVCEncoder(encoder);
    return false;
  }
  /* From here the encoder is initialised, so a failure must uninitialise it before destroying it.
     Until e->state is set it stays NULL, which makes video_encoder_close harmless after a failed
     open. */
  encoder_state *state = malloc(sizeof *state);
  if (state == NULL) {
    snprintf(error, size, "out of memory");
    (*encoder)->Uninitialize(encoder);
    WelsDestroySVCEncoder(encoder);
    return false;
  }
  state->encoder = encoder;
  atomic_init(&state->idr_requested, false);
  e->state = state;
  e->width = width;
  e->height = height;
  e->fps = fps;
  return true;
}

/* Length of the start code at b (00 00 01 or 00 00 00 01), or 0. */
static size_t start_code_length(const uint8_t *b, size_t length) {
  /* The two forms can't be confused: 00 00 00 01 has 0 in its third byte, so it fails this test
     and reaches the next. */
  if (length >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) return 3;
  if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) return 4;
  return 0;
}

/* Collects the units of every layer the encoder wrote. */
static void collect(const SFrameBSInfo *info, h264_access_unit *au) {
  au->count = 0;
  au->idr = false;
  for (int l = 0; l < info->iLayerNum; ++l) {
    const SLayerBSInfo *layer = &info->sLayerInfo[l];
    const uint8_t *at = layer->pBsBuf;
    for (int n = 0; n < layer->iNalCount && au->count < H264_MAX_NALS; ++n) {
      /* The encoder's length counts the start code. For 12 bytes beginning 00 00 00 01, the unit
         is the 8 bytes at offset 4, while the next one starts at offset 12. */
      size_t length = (size_t)layer->pNalLengthInByte[n], skip = start_code_length(at, length);
      h264_nal *nal = &au->nal[au->count++];
      nal->bytes = at + skip;
      nal->length = length - skip;
      if (nal->length > 0 && h264_nal_type(nal->bytes[0]) == H264_NAL_IDR) au->idr = true;
      at += length;
    }
  }
}

bool video_encoder_parameter_sets(video_encoder *e, h264_access_unit *au) {
  SFrameBSInfo info;
  memset(&info, 0, sizeof info);
  ISVCEncoder *encoder = encoder_of(e);
  if ((*encoder)->EncodeParameterSets(encoder, &info) != cmResultSuccess) return false;
  collect(&info, au);
  /* An SPS and a PPS make at least two units; fewer can't describe the stream. */
  return au->count >= 2;
}

void video_encoder_request_idr(video_encoder *e) {
  /* Requests made before the next picture merge into one IDR. */
  atomic_store(&((encoder_state *)e->state)->idr_requested, true);
}

bool video_encoder_encode(video_encoder *e, const picture *p, unsigned index,
                          h264_access_unit *au) {
  ISVCEncoder *encoder = encoder_of(e);
  /* Tested before the flag is taken, so a picture of the wrong size leaves a pending IDR request
     in place. */
  if (p->width != e->width || p->height != e->height) return false;
  /* Reads and clears in one step: a request that arrives just after it stays set for the next
     picture instead of being lost. */
  if (atomic_exchange(&((encoder_state *)e->state)->idr_requested, false))
    (*encoder)->ForceIntraFrame(encoder, true);
  SSourcePicture source;
  memset(&source, 0, sizeof source);
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = (int)p->width;
  source.iPicHeight = (int)p->height;
  source.iStride[0] = (int)p->width;
  source.iStride[1] = source.iStride[2] = (int)p->width / 2;
  source.pData[0] = p->y;
  source.pData[1] = p->u;
  source.pData[2] = p->v;
  /* Milliseconds, worked out from the index so that rounding doesn't add up: at 15 fps, picture 1
     is at 66 and picture 15 at exactly 1000. */
  source.uiTimeStamp = (long long)index * 1000 / e->fps;
  SFrameBSInfo info;
  memset(&info, 0, sizeof info);
  if ((*encoder)->EncodeFrame(encoder, &source, &info) != cmResultSuccess) return false;
  collect(&info, au);
  if (au->idr) ++e->idrs;
  return info.eFrameType != videoFrameTypeInvalid;
}

void video_encoder_close(video_encoder *e) {
  if (e->state == NULL) return;
  ISVCEncoder *encoder = encoder_of(e);
  (*encoder)->Uninitialize(encoder);
  WelsDestroySVCEncoder(encoder);
  free(e->state);
  e->state = NULL;
}

size_t h264_annex_b(const h264_nal *nal, unsigned count, uint8_t *out, size_t capacity) {
  size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    /* Subtracting from capacity can't wrap, because at never exceeds it and the first test guards
       the second. With 20 bytes free, a 17-byte unit passes the first test but leaves 3 for the
       start code, so it doesn't fit. */
    if (nal[i].length > capacity - at || capacity - at - nal[i].length < sizeof start_code)
      return 0;
    memcpy(out + at, start_code, sizeof start_code);
    h264_copy_bytes(nal[i].bytes, out + at + sizeof start_code, nal[i].length);
    at += sizeof start_code + nal[i].length;
  }
  return at;
}

/* Parameter sets go in as the decoder's extradata, which libavcodec
 * takes in Annex B form, so that it reads them before the first unit. */
static bool set_extradata(AVCodecContext *context, const uint8_t *bytes, size_t length) {
  if (length == 0) return true;
  /* extradata_size is an int, and the padding has to fit as well. */
  if (length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  /* libavcodec wants extradata from its own allocator with zeroed padding behind it, as its
     readers may run past the end. The context owns it and frees it. */
  context->extradata = av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE);
  if (context->extradata == NULL) return false;
  memcpy(context->extradata, bytes, length);
  context->extradata_size = (int)length;
  return true;
}

bool video_decoder_open(video_decoder *d, const uint8_t *parameter_sets, size_t length, char *error,
                        size_t size) {
  memset(d, 0, sizeof *d);
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext *context = codec != NULL ? avcodec_alloc_context3(codec) : NULL;
  if (context != NULL) {
    context->thread_count = 1; /* each picture out as soon as it is decoded */
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
  if (context != NULL && !set_extradata(context, parameter_sets, length))
    avcodec_free_context(&context);
  /* Stored before the checks, so that video_decoder_close frees whatever was allocated. A failure
     in set_extradata arrives here as a NULL context. */
  d->context = context;
  d->frame = av_frame_alloc();
  d->packet = av_packet_alloc();
  if (context == NULL || d->frame == NULL || d->packet == NULL ||
      avcodec_open2(context, codec, NULL) < 0) {
    snprintf(error, size, "libavcodec has no H.264 decoder to open");
    video_decoder_close(d);
    return false;
  }
  return true;
}

bool video_decoder_send(video_decoder *d, const uint8_t *bytes, size_t length) {
  AVPacket *packet = d->packet;
  /* A NULL packet starts draining: the pictures still held then come out through
     video_decoder_receive. */
  if (length == 0) return avcodec_send_packet(d->context, NULL) >= 0;
  /* The copy gives the decoder the padding it needs behind the data, which the caller's buffer
     need not have. */
  if (length > INT32_MAX || av_new_packet(packet, (int)length) < 0) return false;
  memcpy(packet->data, bytes, length);
  /* libavcodec also refuses a packet while decoded pictures wait to be taken, so receive until 0
     between sends. */
  int sent = avcodec_send_packet(d->context, packet);
  av_packet_unref(packet);
  return sent >= 0;
}

/* Copies the rows of a decoded plane into a packed one. */
static void copy_plane(uint8_t *dst, const uint8_t *src, int stride, unsigned width,
                       unsigned height) {
  /* Row by row, because a decoded row may be padded: with width 640 and stride 704, row 2 is read
     at 1408 and written at 1280. */
  for (unsigned y = 0; y < height; ++y)
    memcpy(dst + (size_t)y * width, src + (size_t)y * (size_t)stride, width);
}

int video_decoder_receive(video_decoder *d, picture *out) {
  AVFrame *frame = d->frame;
  /* Needing more input, the end of the stream and a decoding error all give 0. */
  if (avcodec_receive_frame(d->context, frame) < 0) return 0;
  int result = -1;
  unsigned w = (unsigned)frame->width, h = (unsigned)frame->height;
  /* Both formats have the same 8-bit 4:2:0 layout; the J one differs only in its sample range. */
  bool planar = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
  if (planar && (out->width != w || out->height != h)) {
    picture_free(out);
    /* A failed allocation clears planar, so the result is -1 here too. */
    planar = picture_alloc(out, w, h);
  }
  if (planar) {
    copy_plane(out->y, frame->data[0], frame->linesize[0], w, h);
    copy_plane(out->u, frame->data[1], frame->linesize[1], w / 2, h / 2);
    copy_plane(out->v, frame->data[2], frame->linesize[2], w / 2, h / 2);
    result = 1;
  }
  av_frame_unref(frame);
  return result;
}

void video_decoder_close(video_decoder *d) {
  AVCodecContext *context = d->context;
  AVFrame *frame = d->frame;
  AVPacket *packet = d->packet;
  /* The library's free functions accept NULL, so a half-opened decoder can be closed. Clearing d
     afterwards makes a second close harmless. */
  avcodec_free_context(&context);
  av_frame_free(&frame);
  av_packet_free(&packet);
  memset(d, 0, sizeof *d);
}
