/*
 * y4m.h - pictures in 8-bit 4:2:0, YUV4MPEG2 files of them, and the moving
 * test picture the sender encodes when it is given no file.
 *
 * A YUV4MPEG2 file is one header line ("YUV4MPEG2 W320 H240 F15:1 ...")
 * and then, for each picture, a line starting "FRAME" and the three planes
 * one after the other: Y at full size, U and V at half the width and half
 * the height. ffmpeg and ffplay read and write it as it is.
 */
#ifndef VOICE_CALL_Y4M_H
#define VOICE_CALL_Y4M_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Sizes a file may announce: even, and no larger than a 4K picture. */
enum { PICTURE_MIN_SIDE = 2, PICTURE_MAX_SIDE = 4096 };

/* One picture, its planes in one allocation, each row packed (the stride is
 * the plane's width). */
typedef struct picture {
  unsigned width, height;
  uint8_t *y, *u, *v;
} picture;

/* Allocates the planes of an even-sized picture; false when out of memory or
 * the size is not one PICTURE_* allows. */
bool picture_alloc(picture *p, unsigned width, unsigned height);
void picture_free(picture *p);
/* The bytes of the three planes: width * height * 3 / 2. */
size_t picture_bytes(const picture *p);
/* Draws picture index of the deterministic test sequence: a drifting ramp
 * with a square that crosses it, so that every picture differs and the
 * encoder has edges and motion to code. */
void picture_draw_test(picture *p, unsigned index);
/* The peak signal-to-noise ratio of b against a over all three planes, in
 * dB; 100 when they are equal. Both must have one size. */
double picture_psnr(const picture *a, const picture *b);

typedef struct y4m_reader {
  FILE *file;
  unsigned width, height;
  unsigned rate_num, rate_den; /* pictures a second, as a fraction */
} y4m_reader;

/* Opens a 4:2:0 YUV4MPEG2 file and reads its header; false with one line in
 * error when it cannot be read, is not YUV4MPEG2, or holds another sampling
 * or a size outside the bounds. */
bool y4m_open(y4m_reader *reader, const char *path, char *error, size_t size);
/* Reads the next picture into p, which has the file's size; false at the
 * end of the file or at a picture cut short. */
bool y4m_read(y4m_reader *reader, picture *p);
void y4m_close(y4m_reader *reader);

typedef struct y4m_writer {
  FILE *file;
  unsigned width, height;
  unsigned pictures;
  bool failed;
} y4m_writer;

bool y4m_create(y4m_writer *writer, const char *path, unsigned width, unsigned height,
                unsigned rate, char *error, size_t size);
void y4m_write(y4m_writer *writer, const picture *p);
/* Closes; false when anything failed to write. */
bool y4m_finish(y4m_writer *writer);

#endif /* VOICE_CALL_Y4M_H */
