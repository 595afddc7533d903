// Bit-field pack and unpack against a bit-at-a-time model: the worked
// examples, round trips for every width, offset and count with guard bytes,
// far positions, fields against inaccessible pages, and seeded random runs.

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bit_model.h"
#include "guarded_memory.h"
#include "lumo/bit_pack.h"
#include "lumo/qword.h"

namespace {

// ---------------------------------------------------------------------------
// The model: one bit at a time, most significant bit of byte 0 first.

using lumo_test::model_pack;
using lumo_test::model_unpack;

uint64_t low_bits(uint64_t v, unsigned len) {
  return len >= 64 ? v : v & ((uint64_t{1} << len) - 1);
}

// ---------------------------------------------------------------------------
// The eight functions seen through one 64-bit value, by width.

const unsigned widths[] = {8, 16, 32, 64};

void pack(unsigned width, uint64_t v, uint8_t *dst, uint32_t pos, uint16_t len) {
  switch (width) {
    case 8: b_packb(static_cast<uint8_t>(v), dst, pos, len); break;
    case 16: b_packw(static_cast<uint16_t>(v), dst, pos, len); break;
    case 32: b_packd(static_cast<uint32_t>(v), dst, pos, len); break;
    default: {
      qword q;
      qw_set(q, static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
      b_packq(q, dst, pos, len);
    }
  }
}

uint64_t unpack(unsigned width, const uint8_t *src, uint32_t pos, uint16_t len) {
  switch (width) {
    case 8: return b_unpackb(src, pos, len);
    case 16: return b_unpackw(src, pos, len);
    case 32: return b_unpackd(src, pos, len);
    default: {
      qword q = {0xDEADBEEFu, 0xDEADBEEFu};
      b_unpackq(src, pos, len, q);
      return (static_cast<uint64_t>(qw_hi(q)) << 32) | qw_lo(q);
    }
  }
}

std::vector<uint8_t> random_bytes(std::mt19937_64 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// ---------------------------------------------------------------------------
// Worked examples.

struct pack_case {
  unsigned width;
  uint64_t value;
  uint32_t pos;
  uint16_t len;
  std::vector<uint8_t> before, after;
};

TEST(BitPack, PackExamples) {
  const pack_case cases[] = {
      {8, 5, 6, 3, {0x00, 0x00}, {0x02, 0x80}},
      {8, 0, 3, 1, {0xFF}, {0xEF}},
      {16, 0xFFFF, 7, 16, {0x00, 0x00, 0x00}, {0x01, 0xFF, 0xFE}},
      {32, 0xFFFFFFFFu, 0, 5, {0x00}, {0xF8}},
      {32,
       0x12345678u,
       8,
       32,
       {0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
       {0x55, 0x12, 0x34, 0x56, 0x78, 0x55}},
      {64,
       0x80000000u,
       0,
       64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {8, 0xFF, 0, 8, {0x00}, {0xFF}},
      {8, 0xA5, 4, 8, {0x00, 0x00}, {0x0A, 0x50}},
      {64,
       0x0123456789ABCDEFull,
       4,
       64,
       {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x0F},
       {0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xFF}},
      {64,
       UINT64_MAX,
       7,
       64,
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const pack_case &c : cases) {
    std::vector<uint8_t> buf = c.before;
    pack(c.width, c.value, buf.data(), c.pos, c.len);
    EXPECT_EQ(buf, c.after) << "width " << c.width << " pos " << c.pos << " len " << c.len;
  }
}

struct unpack_case {
  unsigned width;
  std::vector<uint8_t> bytes;
  uint32_t pos;
  uint16_t len;
  uint64_t want;
};

TEST(BitPack, UnpackExamples) {
  const unpack_case cases[] = {
      {32, {0xF8}, 0, 5, 31},
      {8, {0xC3, 0xA5}, 3, 7, 0x0E},
      {16, {0xAB, 0xCD, 0xEF}, 4, 16, 0xBCDE},
      {8, {0xAB, 0xCD}, 0, 8, 0xAB},
      {8, {0xAB, 0xCD}, 4, 8, 0xBC},
      {64, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 4, 40, 0x23456789ABull},
      {64, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 0, 64, 0x80ull << 32},
      {64, {0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xFF}, 4, 64, 0x0123456789ABCDEFull},
      {32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 7, 32, 0xFFFFFFFFu},
      {16, {0x80}, 0, 1, 1},
  };
  for (const unpack_case &c : cases) {
    EXPECT_EQ(unpack(c.width, c.bytes.data(), c.pos, c.len), c.want)
        << "width " << c.width << " pos " << c.pos << " len " << c.len;
  }
}

TEST(BitPack, UnpackqWordsFromExample) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  qword q = {1, 1};
  b_unpackq(bytes, 4, 40, q);
  EXPECT_EQ(qw_hi(q), 0x23u);
  EXPECT_EQ(qw_lo(q), 0x456789ABu);
}

TEST(BitPack, PackIgnoresValueBitsAboveTheCount) {
  uint8_t buf[2] = {0, 0};
  b_packb(0xFD, buf, 6, 3);  // only 101
  EXPECT_EQ(buf[0], 0x02);
  EXPECT_EQ(buf[1], 0x80);
  uint8_t word[3] = {0, 0, 0};
  b_packd(static_cast<uint32_t>(-2), word, 4, 12);  // 0xFFE
  EXPECT_EQ(word[0], 0x0F);
  EXPECT_EQ(word[1], 0xFE);
  EXPECT_EQ(word[2], 0x00);
}

// ---------------------------------------------------------------------------
// Round trips for every width, offset 0..7 and count; guard bytes on both sides.

TEST(BitPack, RoundTripEveryWidthOffsetAndCount) {
  std::mt19937_64 rng(1);
  constexpr size_t guard = 8, span = 10;
  for (unsigned width : widths) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      for (unsigned len = 1; len <= width; ++len) {
        for (int trial = 0; trial < 3; ++trial) {
          const std::vector<uint8_t> before = random_bytes(rng, guard + span + guard);
          const uint64_t value = trial == 0 ? UINT64_MAX : (trial == 1 ? 0 : rng());
          const uint32_t pos = static_cast<uint32_t>(guard * 8 + offset);
          std::vector<uint8_t> buf = before, want = before;
          pack(width, value, buf.data(), pos, static_cast<uint16_t>(len));
          model_pack(low_bits(value, len), want.data(), pos, len);
          ASSERT_EQ(buf, want) << "width " << width << " offset " << offset << " len " << len;
          ASSERT_EQ(unpack(width, buf.data(), pos, static_cast<uint16_t>(len)),
                    low_bits(value, len))
              << "width " << width << " offset " << offset << " len " << len;
        }
      }
    }
  }
}

// Fields of len bits at the start of an inaccessible page, for a count that
// names no field of the width: a pack or an unpack that touches any byte of
// the buffer faults. The unpack gives 0, and b_unpackq stores 0.
void expect_touches_nothing(unsigned width, uint16_t len) {
  lumo_test::guarded_memory page;  // one usable page between inaccessible ones
  ASSERT_TRUE(page.ok());
  uint8_t *fence = page.end();
  for (uint32_t pos = 0; pos < 16; ++pos) {
    pack(width, UINT64_MAX, fence, pos, len);
    EXPECT_EQ(unpack(width, fence, pos, len), 0u)
        << "width " << width << " pos " << pos << " len " << len;
  }
  if (width != 64) return;
  qword q = {0x11111111u, 0x22222222u};
  b_unpackq(fence, 3, len, q);
  EXPECT_EQ(qw_hi(q), 0u);
  EXPECT_EQ(qw_lo(q), 0u);
}

TEST(BitPack, CountZeroTouchesNothing) {
  for (unsigned width : widths) expect_touches_nothing(width, 0);
}

// A count above the width names no field: refused like a count of 0 rather
// than reaching bytes far outside the caller's buffer (b_unpackb with 65535
// would read 8 KiB past its field).
TEST(BitPack, CountAboveTheWidthTouchesNothing) {
  for (unsigned width : widths)
    for (unsigned len : {width + 1, width + 7, 2 * width + 1, 255u, 4096u, 65535u})
      expect_touches_nothing(width, static_cast<uint16_t>(len));
}

TEST(BitPack, FarPositionsAddressTheirByte) {
  std::mt19937_64 rng(2);
  const uint32_t positions[] = {(1u << 16) - 1, 1u << 16, (1u << 20) + 5};
  std::vector<uint8_t> buf((1u << 17) + 32);
  for (uint32_t pos : positions) {
    for (unsigned width : widths) {
      std::fill(buf.begin(), buf.end(), 0x5A);
      std::vector<uint8_t> want = buf;
      const uint64_t value = rng();
      pack(width, value, buf.data(), pos, static_cast<uint16_t>(width));
      model_pack(low_bits(value, width), want.data(), pos, width);
      ASSERT_TRUE(buf == want) << "width " << width << " pos " << pos;
      EXPECT_EQ(unpack(width, buf.data(), pos, static_cast<uint16_t>(width)),
                low_bits(value, width))
          << "width " << width << " pos " << pos;
    }
  }
}

// Fields that end in the last byte before an inaccessible page, and fields
// that start in the first byte after one: read (page read-only for the
// unpacks) and written without faulting.
TEST(BitPack, FieldsAgainstInaccessiblePages) {
  lumo_test::guarded_memory page;  // one usable page between inaccessible ones
  ASSERT_TRUE(page.ok());
  std::mt19937_64 rng(3);
  uint8_t *data = page.begin();
  const auto end_bits = static_cast<uint32_t>(page.size() * 8);
  for (unsigned width : widths) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      for (unsigned len = 1; len <= width; ++len) {
        const uint64_t value = rng();
        const uint32_t at_start = offset;
        const uint32_t at_end = end_bits - 8 + offset - static_cast<uint32_t>(len) + 1;
        if (at_end > end_bits) continue;  // a field that would begin before the page
        for (uint32_t pos : {at_start, at_end}) {
          pack(width, value, data, pos, static_cast<uint16_t>(len));
          page.read_only(true);
          const uint64_t got = unpack(width, data, pos, static_cast<uint16_t>(len));
          page.read_only(false);
          ASSERT_EQ(got, low_bits(value, len))
              << "width " << width << " pos " << pos << " len " << len;
        }
      }
    }
  }
}

TEST(BitPack, FieldsEndingOnTheLastBitOfThePage) {
  lumo_test::guarded_memory page;  // one usable page between inaccessible ones
  ASSERT_TRUE(page.ok());
  uint8_t *data = page.begin();
  const auto end_bits = static_cast<uint32_t>(page.size() * 8);
  for (unsigned width : widths) {
    for (unsigned len = 1; len <= width; ++len) {
      const uint32_t pos = end_bits - static_cast<uint32_t>(len);
      pack(width, UINT64_MAX, data, pos, static_cast<uint16_t>(len));
      page.read_only(true);
      EXPECT_EQ(unpack(width, data, pos, static_cast<uint16_t>(len)), low_bits(UINT64_MAX, len));
      page.read_only(false);
    }
  }
}

// ---------------------------------------------------------------------------
// Seeded random runs against the model.

TEST(BitPack, RandomAgainstModel) {
  std::mt19937_64 rng(4);
  constexpr size_t size = 48;
  for (int i = 0; i < 20000; ++i) {
    const unsigned width = widths[rng() % 4];
    const auto len = static_cast<uint16_t>(rng() % (width + 1));
    const auto pos = static_cast<uint32_t>(rng() % (size * 8 - len + 1));
    const uint64_t value = rng();
    std::vector<uint8_t> buf = random_bytes(rng, size), want = buf;
    ASSERT_EQ(unpack(width, buf.data(), pos, len), model_unpack(buf.data(), pos, len))
        << "width " << width << " pos " << pos << " len " << len;
    pack(width, value, buf.data(), pos, len);
    model_pack(low_bits(value, len), want.data(), pos, len);
    ASSERT_EQ(buf, want) << "width " << width << " pos " << pos << " len " << len;
  }
}

}  // namespace
