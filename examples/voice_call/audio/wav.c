/*
 * wav.c - reading and writing the call's WAV files.
 *
 * A WAV is a RIFF file: "RIFF", a length, "WAVE", then chunks of a 4-byte
 * name, a little-endian 32-bit length and the body, padded to an even
 * length. The reader takes "fmt " and "data" and skips any other chunk
 * (LIST, fact, ...), so that files from sox, ffmpeg or an editor all read.
 */
#include "wav.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static uint32_t le32(const uint8_t *b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
static unsigned le16(const uint8_t *b) { return (unsigned)b[0] | (unsigned)b[1] << 8; }

/* Checks a fmt chunk: PCM (or its extensible form), one channel, 16 kHz, 16 bits. */
static bool check_format(const uint8_t *fmt, uint32_t length, char *error, size_t size) {
  if (length < 16) {
    snprintf(error, size, "its fmt chunk is %u bytes long", (unsigned)length);
    return false;
  }
  unsigned tag = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14);
  uint32_t rate = le32(fmt + 4);
  if (tag == 0xFFFE && length >= 26) tag = le16(fmt + 24); /* the sub-format's tag */
  if (tag != 1 || channels != 1 || rate != WAV_RATE || bits != 16) {
    snprintf(error, size,
             "it holds format %u, %u channel(s), %u Hz, %u bits; the call needs PCM, mono, "
             "16000 Hz, 16 bits (sox IN -r 16000 -c 1 -b 16 OUT.wav)",
             tag, channels, (unsigned)rate, bits);
    return false;
  }
  return true;
}

/* Walks the chunks of a whole file in memory. */
static bool parse(const uint8_t *file, size_t length, int16_t **samples, size_t *count, char *error,
                  size_t size) {
  if (length < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) {
    snprintf(error, size, "it is not a WAV file");
    return false;
  }
  bool have_format = false;
  for (size_t at = 12; at + 8 <= length;) {
    const uint8_t *chunk = file + at;
    uint32_t body = le32(chunk + 4);
    size_t available = length - at - 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (body > available) {
        snprintf(error, size, "its fmt chunk is cut short");
        return false;
      }
      if (!check_format(chunk + 8, body, error, size)) return false;
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) break;
      if (body > available)
        body = (uint32_t)(available & ~(size_t)1); /* cut short: take what is there */
      *count = body / 2;
      *samples = malloc(*count * sizeof **samples + 1);
      if (*samples == NULL) {
        snprintf(error, size, "out of memory");
        return false;
      }
      for (size_t i = 0; i < *count; ++i) (*samples)[i] = (int16_t)le16(chunk + 8 + 2 * i);
      return true;
    }
    if (body > available) break;
    at += 8 + (size_t)body + (body & 1);
  }
  snprintf(error, size,
           have_format ? "it has no data chunk" : "it has no fmt chunk before its data");
  return false;
}

bool wav_read(const char *path, int16_t **samples, size_t *count, char *error, size_t size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    snprintf(error, size, "cannot read '%s': %s", path, strerror(errno));
    return false;
  }
  uint8_t *bytes = NULL;
  size_t length = 0, capacity = 0;
  bool ok = true;
  for (;;) {
    if (length == capacity) {
      capacity = capacity ? 2 * capacity : 1 << 16;
      uint8_t *grown = capacity <= (size_t)1 << 30 ? realloc(bytes, capacity) : NULL;
      if (grown == NULL) {
        snprintf(error, size, "'%s' is too large", path);
        ok = false;
        break;
      }
      bytes = grown;
    }
    size_t got = fread(bytes + length, 1, capacity - length, file);
    length += got;
    if (got == 0) break;
  }
  if (ok && ferror(file)) {
    snprintf(error, size, "cannot read '%s': %s", path, strerror(errno));
    ok = false;
  }
  fclose(file);
  if (ok) {
    char why[200];
    ok = parse(bytes, length, samples, count, why, sizeof why);
    if (!ok) snprintf(error, size, "'%s': %s", path, why);
  }
  free(bytes);
  return ok;
}

static void put32(uint8_t *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(v >> (8 * i));
}

/* The canonical 44-byte header of a mono 16-bit PCM file of n samples. */
static void header(uint8_t h[44], uint32_t n) {
  memcpy(h, "RIFF\0\0\0\0WAVEfmt \20\0\0\0\1\0\1\0\0\0\0\0\0\0\0\0\2\0\20\0data", 40);
  put32(h + 4, 36 + 2 * n);
  put32(h + 24, WAV_RATE);
  put32(h + 28, 2 * WAV_RATE);
  put32(h + 40, 2 * n);
}

bool wav_create(wav_writer *writer, const char *path, char *error, size_t size) {
  uint8_t h[44];
  header(h, 0);
  writer->samples = 0;
  writer->failed = false;
  writer->file = fopen(path, "wb");
  if (writer->file == NULL || fwrite(h, 1, sizeof h, writer->file) != sizeof h) {
    snprintf(error, size, "cannot write '%s': %s", path, strerror(errno));
    if (writer->file != NULL) fclose(writer->file);
    writer->file = NULL;
    return false;
  }
  return true;
}

void wav_append(wav_writer *writer, const int16_t *samples, size_t count) {
  uint8_t bytes[2 * 320];
  while (count > 0) {
    size_t n = count < 320 ? count : 320;
    for (size_t i = 0; i < n; ++i) {
      bytes[2 * i] = (uint8_t)((uint16_t)samples[i] & 0xFF);
      bytes[2 * i + 1] = (uint8_t)((uint16_t)samples[i] >> 8);
    }
    if (fwrite(bytes, 2, n, writer->file) != n) writer->failed = true;
    writer->samples += (uint32_t)n;
    samples += n;
    count -= n;
  }
}

bool wav_close(wav_writer *writer) {
  uint8_t h[44];
  header(h, writer->samples);
  bool ok = !writer->failed && fseek(writer->file, 0, SEEK_SET) == 0 &&
            fwrite(h, 1, sizeof h, writer->file) == sizeof h;
  ok = fclose(writer->file) == 0 && ok;
  writer->file = NULL;
  return ok;
}
