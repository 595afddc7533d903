/*
 * y4m.c - 4:2:0 pictures, their YUV4MPEG2 files and the test sequence.
 */
#include "y4m.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "lumo/helpers.h"

/* A header or FRAME line longer than this is not one a peer writes. */
enum { Y4M_LINE_MAX = 512 };

/* Even sides let the half-size chroma planes have whole rows and columns. The upper bound keeps a
   picture to 4096 * 4096 * 3 / 2 = 25165824 bytes. */
static bool side_ok(unsigned side) {
  return side >= PICTURE_MIN_SIDE && side <= PICTURE_MAX_SIDE && side % 2 == 0;
}

bool picture_alloc(picture *p, unsigned width, unsigned height) {
  /* Cleared before the size check, so after a refusal or a failed malloc y is NULL and
     picture_free does no harm. Planes that p still owned would leak here. */
  memset(p, 0, sizeof *p);
  if (!side_ok(width) || !side_ok(height)) return false;
  size_t luma = (size_t)width * height;
  /* At 320x240 luma is 76800, the block 115200 bytes, u starts at 76800 and v at 96000. Reading,
     writing and comparing all rely on the planes being adjacent. */
  p->y = malloc(luma * 3 / 2);
  if (p->y == NULL) return false;
  p->width = width;
  p->height = height;
  p->u = p->y + luma;
  p->v = p->u + luma / 4;
  return true;
}

void picture_free(picture *p) {
  /* u and v point into y's block, so this one free releases all three. */
  free(p->y);
  memset(p, 0, sizeof *p);
}

size_t picture_bytes(const picture *p) { return (size_t)p->width * p->height * 3 / 2; }

/* A fixed grain for the ramp: a hash of the position, 0 to 31. */
static unsigned grain(unsigned x, unsigned y) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  /* The top five bits of the wrapped 32-bit product give the 0 to 31. */
  return (h >> 27) & 31u;
}

void picture_draw_test(picture *p, unsigned index) {
  unsigned w = p->width, h = p->height, side = h / 4;
  /* At 320x240 side is 60: left steps by 4 and wraps within 0 to 260, while top runs from 90 to
     105. */
  unsigned left = index * 4 % (w - side + 1), top = (h - side) / 2 + index % 16;
  /* Matters for low pictures: at height 16 side is 4 and top could reach 21, so it is held at 12. */
  if (top + side > h) top = h - side;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      bool square = x >= left && x < left + side && y >= top && y < top + side;
      /* At most 169 + 31 = 200, so the background peaks at 216, below the square's 235. The
         grain's x moves with the ramp, two pixels a picture. */
      unsigned ramp = (x + y + 2 * index) % 170 + grain((x + 2 * index) / 2, y / 2);
      p->y[(size_t)y * w + x] = square ? 235 : (uint8_t)(16 + ramp);
    }
  for (unsigned y = 0; y < h / 2; ++y)
    for (unsigned x = 0; x < w / 2; ++x) {
      /* Both chroma planes stay within 96 to 159. */
      p->u[(size_t)y * (w / 2) + x] = (uint8_t)(128 + (x + index) % 64 - 32);
      p->v[(size_t)y * (w / 2) + x] = (uint8_t)(128 + (y + index / 2) % 64 - 32);
    }
}

double picture_psnr(const picture *a, const picture *b) {
  size_t n = picture_bytes(a);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = a->y[i] - b->y[i];
    sum += (double)(d * d);
  }
  /* Equal pictures would divide by zero below. For scale, a difference of 1 in every byte gives
     about 48.1 dB. */
  if (sum == 0) return 100;
  return 10 * log10(255.0 * 255.0 * (double)n / sum);
}

/* Reads one line (without its '\n') of at most Y4M_LINE_MAX - 1 bytes. */
static bool read_line(FILE *file, char line[Y4M_LINE_MAX]) {
  size_t n = 0;
  for (int c = fgetc(file); c != '\n'; c = fgetc(file)) {
    /* Keeps room for the NUL. A last line that ends without '\n' counts as a failure too. */
    if (c == EOF || n + 1 == Y4M_LINE_MAX) return false;
    line[n++] = (char)c;
  }
  line[n] = '\0';
  return true;
}

/* Takes the header's W, H, F and C fields; any other field is ignored. */
static bool parse_header(y4m_reader *r, char *line, char *error, size_t size) {
  char *save = NULL;
  const char *magic = lumo_strtok(line, " ", &save);
  if (magic == NULL || strcmp(magic, "YUV4MPEG2") != 0) {
    snprintf(error, size, "it is not a YUV4MPEG2 file");
    return false;
  }
  /* The rate that stands when the header has no F field. */
  r->rate_num = 15;
  r->rate_den = 1;
  for (char *field = lumo_strtok(NULL, " ", &save); field != NULL;
       field = lumo_strtok(NULL, " ", &save)) {
    if (field[0] == 'W') r->width = (unsigned)strtoul(field + 1, NULL, 10);
    if (field[0] == 'H') r->height = (unsigned)strtoul(field + 1, NULL, 10);
    if (field[0] == 'F' && sscanf(field + 1, "%u:%u", &r->rate_num, &r->rate_den) != 2) {
      /* Zero marks an unreadable rate, such as "F15" without its colon, for the check after the
         loop to refuse. */
      r->rate_num = 0;
    }
    /* Only the prefix counts, so the C420jpeg that y4m_create writes passes; a header with no C
       field is taken as 4:2:0. */
    if (field[0] == 'C' && strncmp(field + 1, "420", 3) != 0) {
      snprintf(error, size, "it holds %s pictures; the call takes 4:2:0 (C420)", field + 1);
      return false;
    }
  }
  if (!side_ok(r->width) || !side_ok(r->height) || r->rate_num == 0 || r->rate_den == 0) {
    snprintf(error, size, "its size %ux%u or rate is not one the call takes (even, at most %u)",
             r->width, r->height, (unsigned)PICTURE_MAX_SIDE);
    return false;
  }
  return true;
}

bool y4m_open(y4m_reader *reader, const char *path, char *error, size_t size) {
  /* Width and height start at zero, so a header lacking W or H fails side_ok. */
  memset(reader, 0, sizeof *reader);
  reader->file = fopen(path, "rb");
  if (reader->file == NULL) {
    snprintf(error, size, "cannot read '%s': %s", path, strerror(errno));
    return false;
  }
  char line[Y4M_LINE_MAX];
  bool ok = read_line(reader->file, line);
  if (!ok) snprintf(error, size, "'%s' is not a YUV4MPEG2 file", path);
  ok = ok && parse_header(reader, line, error, size);
  if (!ok) y4m_close(reader);
  return ok;
}

bool y4m_read(y4m_reader *reader, picture *p) {
  char line[Y4M_LINE_MAX];
  /* The read below is sized by p, so a picture of another size would lose step with the file's
     frames. */
  if (p->width != reader->width || p->height != reader->height) return false;
  /* Comparing five characters lets a FRAME line carry parameters, which are ignored. */
  if (!read_line(reader->file, line) || strncmp(line, "FRAME", 5) != 0) return false;
  return fread(p->y, 1, picture_bytes(p), reader->file) == picture_bytes(p);
}

void y4m_close(y4m_reader *reader) {
  if (reader->file != NULL) fclose(reader->file);
  reader->file = NULL;
}

bool y4m_create(y4m_writer *writer, const char *path, unsigned width, unsigned height,
                unsigned rate, char *error, size_t size) {
  memset(writer, 0, sizeof *writer);
  writer->file = fopen(path, "wb");
  if (writer->file == NULL) {
    snprintf(error, size, "cannot write '%s': %s", path, strerror(errno));
    return false;
  }
  writer->width = width;
  writer->height = height;
  /* A failed header write still returns true here; y4m_finish reports it. */
  writer->failed =
      fprintf(writer->file, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n", width, height, rate) < 0;
  return true;
}

void y4m_write(y4m_writer *writer, const picture *p) {
  if (p->width != writer->width || p->height != writer->height) {
    writer->failed = true;
    return;
  }
  if (fputs("FRAME\n", writer->file) < 0 ||
      fwrite(p->y, 1, picture_bytes(p), writer->file) != picture_bytes(p))
    writer->failed = true;
  ++writer->pictures;
}

bool y4m_finish(y4m_writer *writer) {
  bool ok = !writer->failed;
  /* fclose comes first in the condition so that it runs even after an earlier failure; it also
     reports errors in flushing buffered bytes. */
  if (writer->file != NULL) ok = fclose(writer->file) == 0 && ok;
  writer->file = NULL;
  return ok;
}
