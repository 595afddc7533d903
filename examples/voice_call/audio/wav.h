/*
 * wav.h - 16 kHz mono 16-bit PCM WAV files, the codec's own sound.
 */
#ifndef VOICE_CALL_WAV_H
#define VOICE_CALL_WAV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum { WAV_RATE = 16000 };

/* Reads every sample of a 16 kHz mono 16-bit PCM WAV into a new array
 * (*samples, to free) and sets *count. On failure returns false with one
 * line in error saying why (unreadable, not WAV, another format). */
bool wav_read(const char *path, int16_t **samples, size_t *count, char *error, size_t size);

/* A WAV being written: the header's lengths are filled in at wav_close. */
typedef struct wav_writer {
  FILE *file;
  uint32_t samples;
  bool failed;
} wav_writer;

bool wav_create(wav_writer *writer, const char *path, char *error, size_t size);
void wav_append(wav_writer *writer, const int16_t *samples, size_t count);
/* Fills in the lengths and closes; false when anything failed to write. */
bool wav_close(wav_writer *writer);

#endif /* VOICE_CALL_WAV_H */
