// Drives the bit-stream family from the input bytes and checks every result
// against a bit-at-a-time model. Each buffer is allocated to exactly the
// bytes of its run or field, so a byte touched outside it trips the address
// sanitizer.
//
// Input: one operation byte, then parameter bytes, then the source data.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The block holds exactly the expected bytes.
bool same(const uint8_t *p, const std::vector<uint8_t> &expected) {
  return expected.empty() || memcmp(p, expected.data(), expected.size()) == 0;
}

// Input bytes read one after another; zeros once they run out.
struct reader {
  const uint8_t *data;
  size_t size, at = 0;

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
      out[i] = at < size ? data[at++] : static_cast<uint8_t>(i * 37 + 11);
    return out;
  }
};

size_t run_bytes(unsigned off, unsigned n) { return n == 0 ? 0 : (off + n - 1) / 8 + 1; }

// A heap block of exactly the given bytes (at least one, so the pointer is real).
uint8_t *exact_copy(const std::vector<uint8_t> &v) {
  uint8_t *p = static_cast<uint8_t *>(malloc(v.empty() ? 1 : v.size()));
  if (!v.empty()) memcpy(p, v.data(), v.size());
  return p;
}

// b_copy between two separate exact buffers, or within one buffer.
void fuzz_copy(reader &in, bool same_buffer) {
  const unsigned n = in.u16() % 2048;
  if (!same_buffer) {
    const unsigned s = in.byte() % 8, d = in.byte() % 8;
    const std::vector<uint8_t> src = in.bytes(run_bytes(s, n));
    const std::vector<uint8_t> dst = in.bytes(run_bytes(d, n));
    uint8_t *sp = exact_copy(src), *dp = exact_copy(dst);
    b_copy(sp, s, dp, d, static_cast<uint16_t>(n));
    std::vector<uint8_t> expected = dst;
    for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_bit(src.data(), s + i));
    check(same(dp, expected));
    free(sp);
    free(dp);
    return;
  }
  const unsigned s = in.u16() % 512, d = in.u16() % 512;
  const size_t size = (std::max(s, d) + n + 7) / 8;
  const std::vector<uint8_t> buf = in.bytes(size ? size : 1);
  uint8_t *p = exact_copy(buf);
  b_copy(p, s, p, d, static_cast<uint16_t>(n));
  std::vector<uint8_t> expected = buf;
  for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_bit(buf.data(), s + i));
  check(same(p, expected));
  free(p);
}

// The word copies; the fixed forms also against the general one.
void fuzz_word_copy(reader &in) {
  const uint8_t form = in.byte() % 3;
  const unsigned n = in.u16() % 2048;
  const unsigned s = form == 0 ? in.byte() % 16 : form;  // stream position
  const unsigned d = form == 0 ? in.byte() % 8 : 0;
  // the whole words that hold the run's stream bytes
  const size_t s_count = n == 0 ? 0 : ((((s + n - 1) / 8) | 1u) + 1);
  const std::vector<uint8_t> src = in.bytes(s_count);
  const std::vector<uint8_t> dst = in.bytes(run_bytes(d, n));
  uint8_t *sp = exact_copy(src), *dp = exact_copy(dst);
  if (form == 0)
    b_copy_litend_to_bigend_word(sp, s, dp, d, static_cast<uint16_t>(n));
  else if (form == 1)
    b_copy_ltobw_s1d0(sp, dp, static_cast<uint16_t>(n));
  else
    b_copy_ltobw_s2d0(sp, dp, static_cast<uint16_t>(n));
  std::vector<uint8_t> expected = dst;
  for (unsigned i = 0; i < n; ++i) set_bit(expected.data(), d + i, get_word_bit(src.data(), s + i));
  check(same(dp, expected));
  if (form != 0) {
    if (!dst.empty()) memcpy(dp, dst.data(), dst.size());
    b_copy_litend_to_bigend_word(sp, s, dp, 0, static_cast<uint16_t>(n));
    check(same(dp, expected));
  }
  free(sp);
  free(dp);
}

// A field of every width: unpack against the model, then pack and compare.
void fuzz_pack(reader &in) {
  static const unsigned widths[4] = {8, 16, 32, 64};
  const unsigned width = widths[in.byte() % 4];
  const unsigned len = in.byte() % (width + 1);
  const unsigned off = in.byte() % 8;
  const uint64_t value = in.u64() & (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1);
  const std::vector<uint8_t> field = in.bytes(run_bytes(off, len));
  uint8_t *p = exact_copy(field);

  uint64_t model = 0;
  for (unsigned i = 0; i < len; ++i) model = (model << 1) | get_bit(field.data(), off + i);
  uint64_t got = 0;
  const uint16_t l = static_cast<uint16_t>(len);
  switch (width) {
    case 8: got = b_unpackb(p, off, l); break;
    case 16: got = b_unpackw(p, off, l); break;
    case 32: got = b_unpackd(p, off, l); break;
    default: {
      qword q = {0xDEADBEEFu, 0xDEADBEEFu};
      b_unpackq(p, off, l, q);
      got = (uint64_t{q[1]} << 32) | q[0];
    }
  }
  check(got == model);

  switch (width) {
    case 8: b_packb(static_cast<uint8_t>(value), p, off, l); break;
    case 16: b_packw(static_cast<uint16_t>(value), p, off, l); break;
    case 32: b_packd(static_cast<uint32_t>(value), p, off, l); break;
    default: {
      const qword q = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
      b_packq(q, p, off, l);
    }
  }
  std::vector<uint8_t> expected = field;
  for (unsigned i = 0; i < len; ++i)
    set_bit(expected.data(), off + i, static_cast<unsigned>(value >> (len - 1 - i)) & 1u);
  check(same(p, expected));
  free(p);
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
