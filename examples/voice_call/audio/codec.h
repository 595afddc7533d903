/*
 * codec.h - glue to the packaged AMR-WB codec: libvo-amrwbenc encodes,
 * libopencore-amrwb decodes. Both speak the storage form of a frame: one
 * header octet (FT << 3 | Q << 2) and the speech bits, MSB first.
 */
#ifndef VOICE_CALL_CODEC_H
#define VOICE_CALL_CODEC_H

#include <stdbool.h>
#include <stdint.h>

#include "amrwb_payload.h"

enum { FRAME_SAMPLES = 320 }; /* 20 ms at 16 kHz: also the RTP timestamp step */

typedef struct speech_encoder {
  void *state;
  bool dtx;
} speech_encoder;

bool encoder_open(speech_encoder *encoder, bool dtx);
/* Encodes 20 ms at 12.65 kbit/s into the storage form (storage) and into
 * the DSP's little-endian words (frame), as the handset's DSP hands it on. */
void encoder_encode(speech_encoder *encoder, const int16_t pcm[FRAME_SAMPLES],
                    uint8_t storage[AMRWB_STORAGE_BYTES], amrwb_dsp_frame *frame);
void encoder_close(speech_encoder *encoder);

typedef struct speech_decoder {
  void *state;
} speech_decoder;

bool decoder_open(speech_decoder *decoder);
/* Decodes one frame in storage form; a bad frame (lost, damaged, or late)
 * is concealed from what came before it. */
void decoder_decode(speech_decoder *decoder, const uint8_t storage[AMRWB_STORAGE_BYTES], bool bad,
                    int16_t pcm[FRAME_SAMPLES]);
/* Conceals a frame that never arrived. */
void decoder_conceal(speech_decoder *decoder, int16_t pcm[FRAME_SAMPLES]);
void decoder_close(speech_decoder *decoder);

#endif /* VOICE_CALL_CODEC_H */
