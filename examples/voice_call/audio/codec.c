/*
 * codec.c - the packaged encoder and decoder behind the call.
 */
#include "codec.h"

#include <string.h>

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

bool encoder_open(speech_encoder *encoder, bool dtx) {
  encoder->state = E_IF_init();
  encoder->dtx = dtx;
  return encoder->state != NULL;
}

/*
 * The DSP's view of the frame: stream bit n in bit 15 - n % 16 of word
 * n / 16, each word stored low byte first. Its bytes are the storage form's
 * bytes swapped in pairs, which b_copy_litend_to_bigend_word undoes.
 */
static void to_dsp_words(const uint8_t *bits, amrwb_dsp_frame *frame) {
  for (int i = 0; i < AMRWB_DSP_WORDS; ++i) {
    frame->words[2 * i] = bits[2 * i + 1];
    frame->words[2 * i + 1] = bits[2 * i];
  }
}

void encoder_encode(speech_encoder *encoder, const int16_t pcm[FRAME_SAMPLES],
                    uint8_t storage[AMRWB_STORAGE_BYTES], amrwb_dsp_frame *frame) {
  /* The encoder writes at most the header and 60 bytes; keep room for the
   * DSP words' last pair. */
  uint8_t out[AMRWB_STORAGE_BYTES + 1] = {0};
  E_IF_encode(encoder->state, AMRWB_FT_12_65, pcm, out, encoder->dtx);
  memcpy(storage, out, AMRWB_STORAGE_BYTES);
  frame->type = (uint8_t)(out[0] >> 3 & 0x0F);
  frame->good = (out[0] >> 2 & 1) != 0;
  to_dsp_words(out + 1, frame);
}

void encoder_close(speech_encoder *encoder) {
  if (encoder->state != NULL) E_IF_exit(encoder->state);
  encoder->state = NULL;
}

bool decoder_open(speech_decoder *decoder) {
  decoder->state = D_IF_init();
  return decoder->state != NULL;
}

void decoder_decode(speech_decoder *decoder, const uint8_t storage[AMRWB_STORAGE_BYTES], bool bad,
                    int16_t pcm[FRAME_SAMPLES]) {
  /* The decoder reads the header octet and as many bytes as its type has. */
  D_IF_decode(decoder->state, storage, pcm, bad ? 1 : _good_frame);
}

void decoder_conceal(speech_decoder *decoder, int16_t pcm[FRAME_SAMPLES]) {
  uint8_t lost[AMRWB_STORAGE_BYTES] = {AMRWB_FT_SPEECH_LOST << 3};
  decoder_decode(decoder, lost, true, pcm);
}

void decoder_close(speech_decoder *decoder) {
  if (decoder->state != NULL) D_IF_exit(decoder->state);
  decoder->state = NULL;
}
