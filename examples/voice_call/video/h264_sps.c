/*
 * h264_sps.c - reading a sequence parameter set far enough to know the
 * picture size, and the parameter sets of an SDP.
 */
#include "h264_sps.h"

#include <string.h>

#include "lumo/base64.h"
#include "lumo/bit_pack.h"
#include "lumo/helpers.h"

/* The RBSP's bits, read front to back; a read past the end fails the
 * reader and returns 0, and every later read fails too. */
typedef struct bit_reader {
  const uint8_t *bytes;
  uint32_t pos, bits;
  bool failed;
} bit_reader;

static uint32_t read_bits(bit_reader *r, uint16_t n) {
  if (r->failed || n > r->bits - r->pos) {
    r->failed = true;
    return 0;
  }
  uint32_t value = b_unpackd(r->bytes, r->pos, n);
  r->pos += n;
  return value;
}

/* ue(v): at most 31 leading zeros, so that the value fits in 32 bits. */
static uint32_t read_ue(bit_reader *r) {
  uint16_t zeros = 0;
  while (!r->failed && read_bits(r, 1) == 0) {
    if (++zeros > 31) r->failed = true;
  }
  if (r->failed) return 0;
  return (uint32_t)((1ull << zeros) - 1 + read_bits(r, zeros));
}

/* se(v): 1, -1, 2, -2, ... for the codes 1, 2, 3, 4, ... */
static int64_t read_se(bit_reader *r) {
  uint32_t code = read_ue(r);
  return code & 1u ? (int64_t)(code / 2 + 1) : -(int64_t)(code / 2);
}

/* A value with an upper bound: past it the reader fails. */
static uint32_t read_ue_max(bit_reader *r, uint32_t max) {
  uint32_t value = read_ue(r);
  if (value > max) r->failed = true;
  return value;
}

static void skip_scaling_list(bit_reader *r, unsigned size) {
  int64_t last = 8, next = 8;
  for (unsigned j = 0; j < size && !r->failed; ++j) {
    if (next != 0) {
      int64_t delta = read_se(r);
      if (delta < -128 || delta > 127) r->failed = true;
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

/* The fields the high profiles add after the SPS id. */
static bool high_profile(unsigned profile) {
  static const uint8_t profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (size_t i = 0; i < sizeof profiles; ++i)
    if (profiles[i] == profile) return true;
  return false;
}

static void read_chroma_fields(bit_reader *r, h264_sps *sps, bool *separate_planes) {
  sps->chroma_format_idc = read_ue_max(r, 3);
  if (sps->chroma_format_idc == 3) *separate_planes = read_bits(r, 1) != 0;
  read_ue_max(r, 6);   /* bit_depth_luma_minus8 */
  read_ue_max(r, 6);   /* bit_depth_chroma_minus8 */
  read_bits(r, 1);     /* qpprime_y_zero_transform_bypass_flag */
  if (read_bits(r, 1)) /* seq_scaling_matrix_present_flag */
    for (unsigned i = 0; i < (sps->chroma_format_idc != 3 ? 8u : 12u); ++i)
      if (read_bits(r, 1)) skip_scaling_list(r, i < 6 ? 16 : 64);
}

static void read_frame_order(bit_reader *r) {
  read_ue_max(r, 12); /* log2_max_frame_num_minus4 */
  uint32_t poc_type = read_ue_max(r, 2);
  if (poc_type == 0) {
    read_ue_max(r, 12); /* log2_max_pic_order_cnt_lsb_minus4 */
  } else if (poc_type == 1) {
    read_bits(r, 1); /* delta_pic_order_always_zero_flag */
    read_se(r);      /* offset_for_non_ref_pic */
    read_se(r);      /* offset_for_top_to_bottom_field */
    uint32_t cycle = read_ue_max(r, 255);
    for (uint32_t i = 0; i < cycle && !r->failed; ++i) read_se(r);
  }
  read_ue_max(r, 32); /* max_num_ref_frames */
  read_bits(r, 1);    /* gaps_in_frame_num_value_allowed_flag */
}

/* The size in macroblocks and the cropping, in the units the sampling sets. */
static bool read_size(bit_reader *r, h264_sps *sps, bool separate_planes) {
  uint32_t width_mbs = read_ue_max(r, 1023) + 1, height_units = read_ue_max(r, 1023) + 1;
  unsigned frame_mbs_only = read_bits(r, 1);
  if (!frame_mbs_only) read_bits(r, 1); /* mb_adaptive_frame_field_flag */
  read_bits(r, 1);                      /* direct_8x8_inference_flag */
  uint64_t crop[4] = {0, 0, 0, 0};      /* left, right, top, bottom */
  if (read_bits(r, 1))
    for (int i = 0; i < 4; ++i) crop[i] = read_ue(r);
  if (r->failed) return false;
  unsigned chroma = separate_planes ? 0 : sps->chroma_format_idc;
  uint64_t unit_x = chroma == 1 || chroma == 2 ? 2 : 1;
  uint64_t unit_y = (chroma == 1 ? 2u : 1u) * (2 - frame_mbs_only);
  uint64_t coded_w = 16 * (uint64_t)width_mbs,
           coded_h = 16 * (uint64_t)height_units * (2 - frame_mbs_only);
  uint64_t crop_x = unit_x * (crop[0] + crop[1]), crop_y = unit_y * (crop[2] + crop[3]);
  if (crop_x >= coded_w || crop_y >= coded_h) return false;
  sps->coded_width = (unsigned)coded_w;
  sps->coded_height = (unsigned)coded_h;
  sps->width = (unsigned)(coded_w - crop_x);
  sps->height = (unsigned)(coded_h - crop_y);
  return true;
}

/* The unit's bytes after its header with each emulation prevention byte
 * (the 03 after two zeros) taken out; returns how many. */
static size_t to_rbsp(const uint8_t *nal, size_t length, uint8_t rbsp[H264_SPS_MAX_BYTES]) {
  size_t n = 0;
  unsigned zeros = 0;
  for (size_t i = 1; i < length && n < H264_SPS_MAX_BYTES; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp[n++] = nal[i];
  }
  return n;
}

bool h264_sps_parse(const uint8_t *nal, size_t length, h264_sps *sps) {
  memset(sps, 0, sizeof *sps);
  if (length < 4 || h264_nal_type(nal[0]) != H264_NAL_SPS) return false;
  uint8_t rbsp[H264_SPS_MAX_BYTES];
  bit_reader r = {.bytes = rbsp, .pos = 0, .bits = 8 * (uint32_t)to_rbsp(nal, length, rbsp)};
  sps->profile_idc = (uint8_t)read_bits(&r, 8);
  sps->constraints = (uint8_t)read_bits(&r, 8);
  sps->level_idc = (uint8_t)read_bits(&r, 8);
  sps->id = read_ue_max(&r, 31);
  sps->chroma_format_idc = 1;
  bool separate_planes = false;
  if (high_profile(sps->profile_idc)) read_chroma_fields(&r, sps, &separate_planes);
  read_frame_order(&r);
  return !r.failed && read_size(&r, sps, separate_planes);
}

/* Takes one Base64 set into the free part of sprop's bytes. */
static void decode_set(const char *text, h264_sprop *sprop, size_t *used) {
  size_t room = H264_SPROP_MAX_BYTES - *used;
  int32_t length = strlen(text) / 4 * 3 <= room ? DecodeBase64(text, sprop->bytes + *used) : 0;
  if (length < 1) {
    ++sprop->refused;
    return;
  }
  h264_nal set = {sprop->bytes + *used, (size_t)length};
  *used += (size_t)length;
  ++sprop->sets;
  unsigned type = h264_nal_type(set.bytes[0]);
  if (type == H264_NAL_SPS && sprop->sps.length == 0) sprop->sps = set;
  if (type == H264_NAL_PPS && sprop->pps.length == 0) sprop->pps = set;
}

bool h264_sprop_decode(const char *value, h264_sprop *sprop) {
  memset(sprop, 0, sizeof *sprop);
  char copy[4 * H264_SPROP_MAX_BYTES / 3 + 64];
  if (strlen(value) >= sizeof copy) {
    ++sprop->refused;
    return false;
  }
  strcpy(copy, value);
  size_t used = 0;
  char *save = NULL;
  for (char *set = lumo_strtok(copy, ",", &save); set != NULL; set = lumo_strtok(NULL, ",", &save))
    decode_set(set, sprop, &used);
  return sprop->sps.length > 0 && sprop->pps.length > 0;
}
