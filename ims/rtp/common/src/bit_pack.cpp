// Bit fields of up to 64 bits, most significant bit first.
//
// Each function works on a window: the field's bytes, loaded or stored as
// one big-endian number whose top bit is the top bit of the field's first
// byte. A field of up to 32 bits fits a 64-bit window, one of up to 8 bits
// (2 bytes) or 16 bits (3 bytes) a 32-bit window; only a 64-bit field at an
// offset other than 0 reaches a ninth byte, which is handled on its own.
// Loads and stores never leave the field's bytes: an unpack reads exactly
// those bytes, and a pack reads only the first and the last of them.

#include <stdint.h>
#include <string.h>

#include "lumo/bit_pack.h"
#include "lumo/qword.h"

namespace {

// The number of bytes holding a field of len >= 1 bits at bit offset o.
constexpr unsigned field_bytes(unsigned o, unsigned len) { return (o + len + 7) >> 3; }

// The sizes above, checked: the widest field of each function, starting at
// the last bit of a byte, fits the window it goes through, but for the
// 64-bit field, which then needs a ninth byte.
static_assert(field_bytes(7, 8) <= sizeof(uint32_t) && field_bytes(7, 16) <= sizeof(uint32_t));
static_assert(field_bytes(7, 32) <= sizeof(uint64_t));
static_assert(field_bytes(7, 64) == sizeof(uint64_t) + 1);

inline uint32_t load_be32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);  // unaligned: only through memcpy on the target
  return __builtin_bswap32(v);
}

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// The n bytes at p (1 <= n <= 3) as a number, first byte most significant.
// Three possibly coinciding loads (first, middle, last byte) cover every n
// without a branch; a byte loaded twice lands on the same bits.
inline uint32_t load_short(const uint8_t *p, unsigned n) {
  const unsigned last = n - 1, middle = n >> 1;
  return (static_cast<uint32_t>(p[0]) << (8 * last)) |
         (static_cast<uint32_t>(p[middle]) << (8 * (last - middle))) | p[last];
}

// The n bytes at p (1 <= n <= sizeof(W)) as a window of type W, the first
// byte at the top. Reads exactly those n bytes; from 4 bytes on, as two
// overlapping 32-bit loads whose common bytes agree.
template <class W>
inline W load_window(const uint8_t *p, unsigned n) {
  constexpr unsigned bits = sizeof(W) * 8;
  W w;
  if (sizeof(W) == 8 && n >= 4) {
    const uint64_t head = load_be32(p), tail = load_be32(p + n - 4);
    w = static_cast<W>((head << (8 * n - 32)) | tail);
  } else {
    w = static_cast<W>(load_short(p, n));
  }
  return static_cast<W>(w << (bits - 8 * n));
}

// The field of 1 <= len <= width bits at offset o of p, zero-extended.
template <class W>
inline W unpack_field(const uint8_t *p, unsigned o, unsigned len) {
  constexpr unsigned bits = sizeof(W) * 8;
  const W top = static_cast<W>(load_window<W>(p, field_bytes(o, len)) << o);
  return static_cast<W>(top >> (bits - len));
}

inline uint8_t byte_of(uint64_t w, unsigned i) { return static_cast<uint8_t>(w >> (56 - 8 * i)); }
inline uint8_t byte_of(uint32_t w, unsigned i) { return static_cast<uint8_t>(w >> (24 - 8 * i)); }

inline void store_be32(uint8_t *p, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, sizeof v);
}

inline void store_be64(uint8_t *p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, sizeof v);
}

// Stores the field bits f under the mask m (both windows aligned like
// load_window) into the n bytes at p. Only the first and the last byte are
// read, both before anything is stored; their bits outside the mask are
// merged into the window, which then goes out whole: every byte written
// once, in increasing address order, the bytes between the first and the
// last never read.
template <class W>
inline void store_window(uint8_t *p, W f, W m, unsigned n) {
  constexpr unsigned bits = sizeof(W) * 8;
  const unsigned last = n - 1;
  const W kept = static_cast<W>((static_cast<W>(p[0]) << (bits - 8)) |
                                (static_cast<W>(p[last]) << (bits - 8 - 8 * last)));
  const auto w = static_cast<W>(f | (kept & ~m));
  unsigned i = 0;
  if (sizeof(W) == 8 && n >= 4) {
    const auto wide = static_cast<uint64_t>(w);
    if (n == 8) {
      store_be64(p, wide);
      return;
    }
    store_be32(p, static_cast<uint32_t>(wide >> 32));
    i = 4;
  }
  for (; i < n; ++i) p[i] = byte_of(w, i);
}

// Writes the low 1 <= len <= width bits of value into the field at offset o
// of p, for fields whose bytes fit a window of type W.
template <class W>
inline void pack_field(uint8_t *p, unsigned o, unsigned len, W value) {
  constexpr unsigned bits = sizeof(W) * 8;
  const auto field = static_cast<W>(value << (bits - len));  // drops bits above len
  const auto mask = static_cast<W>(~W{0} << (bits - len));
  store_window<W>(p, static_cast<W>(field >> o), static_cast<W>(mask >> o), field_bytes(o, len));
}

// A count from 1 to the width names a field; 0 names none, and a count
// above the width would reach bytes far outside the caller's field, so it
// is refused like 0. One unsigned compare tests both ends.
template <unsigned Width>
inline bool is_field(uint16_t len) {
  return static_cast<unsigned>(len) - 1u < Width;
}

}  // namespace

void b_packb(uint8_t value, uint8_t *dst, uint32_t pos, uint16_t len) {
  if (!is_field<8>(len)) return;
  pack_field<uint32_t>(dst + pos / 8, pos % 8, len, value);
}

void b_packw(uint16_t value, uint8_t *dst, uint32_t pos, uint16_t len) {
  if (!is_field<16>(len)) return;
  pack_field<uint32_t>(dst + pos / 8, pos % 8, len, value);
}

void b_packd(uint32_t value, uint8_t *dst, uint32_t pos, uint16_t len) {
  if (!is_field<32>(len)) return;
  pack_field<uint64_t>(dst + pos / 8, pos % 8, len, value);
}

void b_packq(const qword value, uint8_t *dst, uint32_t pos, uint16_t len) {
  if (!is_field<64>(len)) return;
  const uint64_t v = (static_cast<uint64_t>(qw_hi(value)) << 32) | qw_lo(value);
  uint8_t *p = dst + pos / 8;
  const unsigned o = pos % 8;
  if (field_bytes(o, len) <= 8) {
    pack_field<uint64_t>(p, o, len, v);
    return;
  }
  // Nine bytes (o >= 1): the first eight take the field's top 64 - o bits,
  // the ninth the remaining top bits of its byte.
  const uint64_t field = v << (64 - len);
  const uint64_t mask = ~uint64_t{0} << (64 - len);
  const auto spill = static_cast<uint8_t>(field << (8 - o));
  const auto spill_mask = static_cast<uint8_t>(mask << (8 - o));
  const uint8_t first = p[0], ninth = p[8];
  const uint64_t kept = static_cast<uint64_t>(first & ~(0xFFu >> o)) << 56;
  store_be64(p, (field >> o) | kept);
  p[8] = static_cast<uint8_t>((ninth & ~spill_mask) | spill);
}

uint8_t b_unpackb(const uint8_t *src, uint32_t pos, uint16_t len) {
  if (!is_field<8>(len)) return 0;
  return static_cast<uint8_t>(unpack_field<uint32_t>(src + pos / 8, pos % 8, len));
}

uint16_t b_unpackw(const uint8_t *src, uint32_t pos, uint16_t len) {
  if (!is_field<16>(len)) return 0;
  return static_cast<uint16_t>(unpack_field<uint32_t>(src + pos / 8, pos % 8, len));
}

uint32_t b_unpackd(const uint8_t *src, uint32_t pos, uint16_t len) {
  if (!is_field<32>(len)) return 0;
  return static_cast<uint32_t>(unpack_field<uint64_t>(src + pos / 8, pos % 8, len));
}

void b_unpackq(const uint8_t *src, uint32_t pos, uint16_t len, qword result) {
  uint64_t v = 0;
  if (is_field<64>(len)) {
    const uint8_t *p = src + pos / 8;
    const unsigned o = pos % 8;
    if (field_bytes(o, len) <= 8) {
      v = unpack_field<uint64_t>(p, o, len);
    } else {
      // Nine bytes (o >= 1): the ninth byte's top bits follow the first eight.
      const uint64_t top = (load_be64(p) << o) | static_cast<uint64_t>(p[8] >> (8 - o));
      v = top >> (64 - len);
    }
  }
  qw_set(result, static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}
