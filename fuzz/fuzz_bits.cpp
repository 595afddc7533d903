// Drives the bit-stream family from the input bytes and checks every result
// against a bit-at-a-time model. Each buffer ends exactly where its heap
// block ends, so a byte touched past it trips the address sanitizer. A few
// guard bytes before it place it at any alignment, as a caller's buffer may
// lie, so that the copies' vector lead-ins are reached; they are poisoned
// where the sanitizer can (whole granules) and must keep their value.
//
// Run lengths reach 65535 bits, often within a few bits of a multiple of a
// row width the copies use, where their wide paths start, stop and change
// step; the separate-buffer copy often has equal offsets, its block path.
//
// Input: one operation byte, then parameter bytes, then the source data.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_BITS_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_BITS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef FUZZ_BITS_POISON
#define FUZZ_BITS_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_BITS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "bit_model.h"
#include "lumo/bit_copy.h"
#include "lumo/bit_pack.h"

namespace {

using lumo_test::get_bit;
using lumo_test::get_word_bit;
using lumo_test::set_bit;

void check(bool ok) {
  if (!ok) abort();
}

// Input bytes read one after another; zeros once they run out.
struct reader {
  const uint8_t *data;
  size_t size, at = 0;
  unsigned padded = 0;  // filler bytes handed out, so that no two buffers share them

  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // count bytes of data, padded from a simple sequence when the input is short
  std::vector<uint8_t> bytes(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
      out[i] = at < size ? data[at++] : static_cast<uint8_t>(padded++ * 37 + 11);
    return out;
  }
};

size_t run_bytes(unsigned off, unsigned n) { return n == 0 ? 0 : (off + n - 1) / 8 + 1; }

// A run length of 0 to 65535 bits. Half are short (below 2048 bits); most
// others lie within 16 bits of a multiple of a row width (8 to 256 bytes),
// a small multiple or any; the rest are any length. The long ones are
// rarer because the model takes a step per bit.
unsigned run_length(reader &in) {
  static const unsigned row_bytes[] = {8, 16, 32, 64, 128, 256};
  const uint8_t shape = in.byte();
  const unsigned any = in.u16();
  if (shape % 16 < 8) return any % 2048;
  if (shape % 16 == 15) return any;
  const unsigned unit = 8 * row_bytes[(shape / 16) % 6];
  const unsigned multiples = shape % 16 == 14 ? 65536 / unit + 1 : 17;
  const long edge = long(any % multiples) * unit + long(in.byte() % 33) - 16;
  return static_cast<unsigned>(std::clamp(edge, 0L, 65535L));
}

constexpr uint8_t guard_byte = 0xA5;

// A heap block whose last bytes hold the data, after `skew` guard bytes.
class exact_block {
 public:
  exact_block(const std::vector<uint8_t> &data, unsigned skew)
      : skew_(skew), base_(static_cast<uint8_t *>(malloc(skew + data.size()))) {
    memset(base_, guard_byte, skew_);
    if (!data.empty()) memcpy(base_ + skew_, data.data(), data.size());
    FUZZ_BITS_POISON(base_, skew_);
  }
  ~exact_block() {
    FUZZ_BITS_UNPOISON(base_, skew_);
    free(base_);
  }
  exact_block(const exact_block &) = delete;
  exact_block &operator=(const exact_block &) = delete;

  uint8_t *data() const { return base_ + skew_; }

  // The data equals `expected` and no guard byte changed.
  bool holds(const std::vector<uint8_t> &expected) const {
    if (!expected.empty() && memcmp(data(), expected.data(), expected.size()) != 0) return false;
    FUZZ_BITS_UNPOISON(base_, skew_);
    bool intact = true;
    for (unsigned i = 0; i < skew_; ++i) intact = intact && base_[i] == guard_byte;
    FUZZ_BITS_POISON(base_, skew_);
    return intact;
  }

 private:
  unsigned skew_;
  uint8_t *base_;
};

// b_copy between two separate exact buffers, or within one buffer.
void fuzz_copy(reader &in, bool same_buffer) {
  const unsigned n = run_length(in);
  if (!same_buffer) {
    const uint8_t offsets = in.byte();
    const unsigned s = offsets % 8;
    const unsigned d = (offsets & 0x80) != 0 ? s : (offsets / 8) % 8;
    const uint8_t skews = in.byte();
    const std::vector<uint8_t> src = in.bytes(run_bytes(s, n));
    const std::vector<uint8_t> dst = in.bytes(run_bytes(d, n));
    const exact_block sp(src, skews % 16), dp(dst, skews / 8);
    b_copy(sp.data(), s, dp.data(), d, static_cast<uint16_t>(n));
    std::vector<uint8_t> expected = dst;
    for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_bit(src.data(), s + i));
    check(dp.holds(expected));
    check(sp.holds(src));
    return;
  }
  const unsigned s = in.u16() % 512, d = in.u16() % 512;
  const size_t size = (std::max(s, d) + n + 7) / 8;
  const std::vector<uint8_t> buf = in.bytes(size ? size : 1);
  const exact_block p(buf, in.byte() % 32);
  b_copy(p.data(), s, p.data(), d, static_cast<uint16_t>(n));
  std::vector<uint8_t> expected = buf;
  for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_bit(buf.data(), s + i));
  check(p.holds(expected));
}

// The word copies; the fixed forms also against the general one.
void fuzz_word_copy(reader &in) {
  const uint8_t form = in.byte() % 3;
  const unsigned n = run_length(in);
  const unsigned s = form == 0 ? in.byte() % 16 : form;  // stream position
  const unsigned d = form == 0 ? in.byte() % 8 : 0;
  const uint8_t skews = in.byte();
  // the whole words that hold the run's stream bytes
  const size_t s_count = n == 0 ? 0 : ((((s + n - 1) / 8) | 1u) + 1);
  const std::vector<uint8_t> src = in.bytes(s_count);
  const std::vector<uint8_t> dst = in.bytes(run_bytes(d, n));
  // Words lie at even addresses in a caller's buffer: the source skew is even.
  const exact_block sp(src, 2 * (skews % 8)), dp(dst, skews / 8);
  if (form == 0)
    b_copy_litend_to_bigend_word(sp.data(), s, dp.data(), d, static_cast<uint16_t>(n));
  else if (form == 1)
    b_copy_ltobw_s1d0(sp.data(), dp.data(), static_cast<uint16_t>(n));
  else
    b_copy_ltobw_s2d0(sp.data(), dp.data(), static_cast<uint16_t>(n));
  std::vector<uint8_t> expected = dst;
  for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_word_bit(src.data(), s + i));
  check(dp.holds(expected));
  if (form != 0) {
    if (!dst.empty()) memcpy(dp.data(), dst.data(), dst.size());
    b_copy_litend_to_bigend_word(sp.data(), s, dp.data(), 0, static_cast<uint16_t>(n));
    check(dp.holds(expected));
  }
  check(sp.holds(src));
}

// A field of every width: unpack against the model, then pack and compare.
// One count in eight lies above the width: nothing is touched, 0 comes back.
void fuzz_pack(reader &in) {
  static const unsigned widths[4] = {8, 16, 32, 64};
  const unsigned width = widths[in.byte() % 4];
  const uint8_t count = in.byte();
  const bool beyond = count >= 224;
  const unsigned len = beyond ? width + 1 + in.u16() % (65535 - width) : count % (width + 1);
  const unsigned off = in.byte() % 8;
  const uint64_t value = in.u64() & (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1);
  const std::vector<uint8_t> field = in.bytes(beyond ? 0 : run_bytes(off, len));
  const exact_block p(field, in.byte() % 16);

  uint64_t model = 0;
  if (!beyond)
    for (unsigned i = 0; i < len; ++i) model = (model << 1) | get_bit(field.data(), off + i);
  uint64_t got = 0;
  const uint16_t l = static_cast<uint16_t>(len);
  switch (width) {
    case 8: got = b_unpackb(p.data(), off, l); break;
    case 16: got = b_unpackw(p.data(), off, l); break;
    case 32: got = b_unpackd(p.data(), off, l); break;
    default: {
      qword q = {0xDEADBEEFu, 0xDEADBEEFu};
      b_unpackq(p.data(), off, l, q);
      got = (uint64_t{q[1]} << 32) | q[0];
    }
  }
  check(got == model);

  switch (width) {
    case 8: b_packb(static_cast<uint8_t>(value), p.data(), off, l); break;
    case 16: b_packw(static_cast<uint16_t>(value), p.data(), off, l); break;
    case 32: b_packd(static_cast<uint32_t>(value), p.data(), off, l); break;
    default: {
      const qword q = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
      b_packq(q, p.data(), off, l);
    }
  }
  std::vector<uint8_t> expected = field;
  if (!beyond)
    for (unsigned i = 0; i < len; ++i)
      set_bit(expected.data(), off + i, static_cast<unsigned>(value >> (len - 1 - i)) & 1u);
  check(p.holds(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader in{data, size};
  switch (in.byte() % 4) {
    case 0: fuzz_copy(in, false); break;
    case 1: fuzz_copy(in, true); break;
    case 2: fuzz_word_copy(in); break;
    default: fuzz_pack(in); break;
  }
  return 0;
}
