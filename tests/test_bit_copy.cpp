// Bit-run copies: b_copy and the little-endian word copies.
//
// Every result is checked against the shared bit-at-a-time model
// (bit_model.h): worked examples, every offset pair and short count, long
// and far runs, copies within one buffer, and seeded random runs. Runs are
// placed against inaccessible pages (guarded_memory.h), so that a byte read
// or written past either end of a run faults, and the bytes around each
// destination run must come out as the model leaves them. One test guards
// a single byte, which needs the address sanitizer or Valgrind's memcheck,
// and skips without either.

#include "bit_model.h"
#include "guarded_memory.h"
#include "lumo/bit_copy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define BIT_COPY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIT_COPY_TEST_ASAN 1
#endif
#endif
#ifdef BIT_COPY_TEST_ASAN
#include <sanitizer/asan_interface.h>
#elif __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define BIT_COPY_TEST_MEMCHECK 1
#endif

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ---- the model ----------------------------------------------------------

using lumo_test::get_bit;
using lumo_test::model_copy;
using lumo_test::model_word_copy;
using lumo_test::set_bit;

// Bytes covered by a run of n bits from offset off inside its first byte.
size_t run_bytes(unsigned off, unsigned n) { return n == 0 ? 0 : (off + n - 1) / 8 + 1; }

// ---- guarded memory -----------------------------------------------------

using guarded_pages = lumo_test::guarded_memory;

constexpr size_t area_bytes = 16384;  // room for the longest run, 8193 bytes, and its guards
constexpr size_t guard = 16;          // bytes compared on each side of a destination run

guarded_pages &source_area() {
  static guarded_pages area(area_bytes);
  return area;
}

guarded_pages &destination_area() {
  static guarded_pages area(area_bytes);
  return area;
}

enum class place { start, end };  // against the page before, or the page after

uint8_t *placed(guarded_pages &area, place where, size_t count) {
  return where == place::start ? area.begin() : area.end() - count;
}

void fill(std::mt19937 &rng, uint8_t *p, size_t count) {
  for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(rng());
}

enum class source_kind { bytes, words };

// One copy of n bits from position s to position d, with the source run and
// the destination run each placed against a guard page. The destination's
// run and up to `guard` bytes around it must equal the model's result.
void check_placed(source_kind kind, uint32_t s, uint32_t d, unsigned n, place sp, place dp,
                  std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << "s=" << s << " d=" << d << " n=" << n
                                  << " src_place=" << int(sp) << " dst_place=" << int(dp));
  // Source: the run's bytes (for words: the whole words they lie in).
  size_t s_lo, s_count;
  if (kind == source_kind::bytes) {
    s_lo = s / 8;
    s_count = run_bytes(s % 8, n);
  } else {
    s_lo = (s / 8) & ~size_t{1};
    s_count = n == 0 ? 0 : ((((s + n - 1) / 8) | 1u) + 1 - s_lo);
  }
  uint8_t *s_first = placed(source_area(), sp, s_count);
  fill(rng, s_first, s_count);
  const uint8_t *src = s_first - s_lo;
  const bytes src_copy(s_first, s_first + s_count);

  // Destination: the run's bytes with guards around, inside the area.
  const size_t d_count = run_bytes(d % 8, n);
  uint8_t *d_first = placed(destination_area(), dp, d_count);
  uint8_t *w_lo = d_first - std::min<size_t>(guard, d_first - destination_area().begin());
  uint8_t *w_hi =
      d_first + d_count + std::min<size_t>(guard, destination_area().end() - d_first - d_count);
  fill(rng, w_lo, w_hi - w_lo);
  bytes expected(w_lo, w_hi);
  const uint64_t model_d = uint64_t(d_first - w_lo) * 8 + d % 8;
  if (kind == source_kind::bytes)
    model_copy(src_copy.data(), s - 8 * s_lo, expected.data(), model_d, n);
  else
    model_word_copy(src_copy.data(), s - 8 * s_lo, expected.data(), model_d, n);

  uint8_t *dst = d_first - d / 8;
  if (kind == source_kind::bytes)
    b_copy(src, s, dst, d, static_cast<uint16_t>(n));
  else
    b_copy_litend_to_bigend_word(src, s, dst, d, static_cast<uint16_t>(n));

  ASSERT_EQ(bytes(w_lo, w_hi), expected);
  ASSERT_EQ(bytes(s_first, s_first + s_count), src_copy) << "the source changed";
}

// ---- edge cases ---------------------------------------------------------

struct copy_case {
  bytes src;
  uint32_t s;
  bytes dst;
  uint32_t d;
  uint16_t n;
  bytes expected;
};

TEST(BitCopy, EdgeCases) {
  const copy_case cases[] = {
      {{0xC3, 0xA5}, 3, {0x00, 0x00}, 6, 7, {0x00, 0x70}},
      {{0xC3, 0xA5}, 3, {0xFF, 0xFF}, 6, 7, {0xFC, 0x77}},
      {{0xFF}, 2, {0x00}, 1, 3, {0x70}},
      {{0xFF}, 0, {0x00, 0x00}, 4, 8, {0x0F, 0xF0}},
      {{0x12, 0x34, 0x56},
       0,
       {0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
       8,
       24,
       {0xAA, 0x12, 0x34, 0x56, 0xAA}},
      {{0xAB, 0xCD, 0xEF}, 4, {0x00, 0x00, 0x00}, 0, 16, {0xBC, 0xDE, 0x00}},
      {{0xAB, 0xCD, 0xEF}, 4, {0xFF, 0xFF, 0xFF}, 4, 16, {0xFB, 0xCD, 0xEF}},
      {{0x12, 0x34, 0x56, 0x78}, 8, {0x00, 0x00, 0x00}, 3, 20, {0x06, 0x8A, 0xCE}},
      {{0x12, 0x34}, 3, {0x5A, 0xA5}, 1, 0, {0x5A, 0xA5}},
  };
  for (const copy_case &c : cases) {
    bytes dst = c.dst;
    b_copy(c.src.data(), c.s, dst.data(), c.d, c.n);
    EXPECT_EQ(dst, c.expected) << "s=" << c.s << " d=" << c.d << " n=" << c.n;
  }
}

TEST(BitCopy, SameBufferEdgeCases) {
  struct overlap_case {
    bytes buf;
    uint32_t s, d;
    uint16_t n;
    bytes expected;
  };
  const overlap_case cases[] = {
      {{0x0F, 0xF0, 0x0F}, 4, 0, 20, {0xFF, 0x00, 0xFF}},
      {{0x12, 0x34, 0x56, 0x78}, 12, 4, 20, {0x14, 0x56, 0x78, 0x78}},
      // a destination inside the source run, after its first bit: as if
      // copied through a separate buffer
      {{0x12, 0x34, 0x56, 0x78}, 0, 4, 16, {0x11, 0x23, 0x46, 0x78}},
      {{0x12, 0x34, 0x56, 0x78}, 0, 8, 24, {0x12, 0x12, 0x34, 0x56}},
      {{0x12, 0x34, 0x56, 0x78}, 5, 5, 20, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const overlap_case &c : cases) {
    bytes buf = c.buf;
    b_copy(buf.data(), c.s, buf.data(), c.d, c.n);
    EXPECT_EQ(buf, c.expected) << "s=" << c.s << " d=" << c.d << " n=" << c.n;
  }
}

TEST(BitCopy, CountZeroTouchesNothing) {
  // Both buffers lie in an inaccessible page: any access faults.
  const uint8_t *src = source_area().inaccessible();
  uint8_t *dst = destination_area().inaccessible();
  for (uint32_t s : {0u, 3u, 8u, 100u})
    for (uint32_t d : {0u, 5u, 16u}) b_copy(src, s, dst, d, 0);
  b_copy_litend_to_bigend_word(src, 4, dst, 7, 0);
  b_copy_ltobw_s1d0(src, dst, 0);
  b_copy_ltobw_s2d0(src, dst, 0);
}

TEST(BitCopy, LargestCount) {
  std::mt19937 rng(11);
  // From 0 to 0: 8191 whole bytes and the top 7 bits of byte 8191.
  check_placed(source_kind::bytes, 0, 0, 65535, place::end, place::end, rng);
  check_placed(source_kind::bytes, 0, 0, 65535, place::start, place::start, rng);
  {
    bytes src(8192), dst(8192 + guard, 0x00);
    fill(rng, src.data(), src.size());
    src[8191] = 0xFF;
    dst[8191] = 0x01;
    b_copy(src.data(), 0, dst.data(), 0, 65535);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 8191, dst.begin()));
    EXPECT_EQ(dst[8191], 0xFF);
    dst[8191] = 0x00;
    b_copy(src.data(), 0, dst.data(), 0, 65535);
    EXPECT_EQ(dst[8191], 0xFE);
    EXPECT_EQ(dst[8192], 0x00);
  }
  // From 3 to 5: 8193 source bytes read, 8193 destination bytes written.
  EXPECT_EQ(run_bytes(3, 65535), 8193u);
  EXPECT_EQ(run_bytes(5, 65535), 8193u);
  check_placed(source_kind::bytes, 3, 5, 65535, place::end, place::end, rng);
  check_placed(source_kind::bytes, 3, 5, 65535, place::start, place::start, rng);
  check_placed(source_kind::bytes, 5, 3, 65535, place::end, place::start, rng);
}

TEST(BitCopy, FarPositions) {
  std::mt19937 rng(12);
  const uint32_t s = (1u << 20) + 5, d = (1u << 19) + 3;
  const unsigned n = 1000;
  bytes src(s / 8 + 200), dst(d / 8 + 200);
  fill(rng, src.data(), src.size());
  fill(rng, dst.data(), dst.size());
  bytes expected = dst;
  model_copy(src.data(), s, expected.data(), d, n);
  b_copy(src.data(), s, dst.data(), d, n);
  EXPECT_EQ(dst, expected);

  fill(rng, dst.data(), dst.size());
  expected = dst;
  model_word_copy(src.data(), s, expected.data(), d, n);
  b_copy_litend_to_bigend_word(src.data(), s, dst.data(), d, n);
  EXPECT_EQ(dst, expected);
}

// Runs whose source passes bit position 2^32 - 1: the source spans 2^29
// bytes and more, so it is a mapping of 512 MiB and a page that reserves
// no memory (only the pages written are ever backed), its first page
// inaccessible. The source starts 64 bytes before the end of that page, so
// a copy that wrapped its positions to the start of the buffer faults.
TEST(BitCopy, SourcePositionsPastTwoToThe32) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (size_t{1} << 29) + page;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no room for a mapping of 512 MiB in this address space";
  ASSERT_EQ(mprotect(map, page, PROT_NONE), 0);
  uint8_t *src = static_cast<uint8_t *>(map) + page - 64;
  struct far_case {
    source_kind kind;
    uint32_t s, d;
    unsigned n;
  };
  const far_case cases[] = {
      {source_kind::bytes, 0xFFFFFFF8u, 0, 16},    // bytes 2^29 - 1 and 2^29
      {source_kind::bytes, 0xFFFFFFFBu, 3, 40},    // unequal offsets, edges only
      {source_kind::bytes, 0xFFFFFFFBu, 5, 300},   // a short run
      {source_kind::bytes, 0xFFFFFE33u, 3, 480},   // equal offsets
      {source_kind::bytes, 0xFFFFFD00u, 1, 1200},  // through the rows
      {source_kind::words, 0xFFFFFFF8u, 0, 16},   {source_kind::words, 0xFFFFFFF3u, 6, 300},
      {source_kind::words, 0xFFFFFD00u, 7, 1200},
  };
  std::mt19937 rng(14);
  for (const far_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "s=" << c.s << " d=" << c.d << " n=" << c.n
                                    << " words=" << (c.kind == source_kind::words));
    // The run's bytes, and the whole words they lie in, hold random bits.
    const size_t first = (c.s / 8) & ~size_t{1}, last = ((uint64_t{c.s} + c.n - 1) / 8) | 1u;
    ASSERT_LT(page - 64 + last, size) << "the case lies past the mapping";
    fill(rng, src + first, last + 1 - first);
    bytes dst(run_bytes(c.d, c.n) + 2 * guard), expected;
    fill(rng, dst.data(), dst.size());
    expected = dst;
    if (c.kind == source_kind::bytes) {
      model_copy(src, c.s, expected.data(), 8 * guard + c.d, c.n);
      b_copy(src, c.s, dst.data() + guard, c.d, static_cast<uint16_t>(c.n));
    } else {
      model_word_copy(src, c.s, expected.data(), 8 * guard + c.d, c.n);
      b_copy_litend_to_bigend_word(src, c.s, dst.data() + guard, c.d, static_cast<uint16_t>(c.n));
    }
    EXPECT_EQ(dst, expected);
  }
  munmap(map, size);
}

// ---- differential -------------------------------------------------------

// Every source offset below source_offsets against every destination
// offset in a byte, each count up to 64 bits, with the source against the
// page before and the destination against the page after, then the other
// way round.
void check_every_offset_pair(source_kind kind, unsigned source_offsets, unsigned seed) {
  std::mt19937 rng(seed);
  for (unsigned so = 0; so < source_offsets; ++so)
    for (unsigned dof = 0; dof < 8; ++dof)
      for (unsigned n = 0; n <= 64; ++n) {
        check_placed(kind, so, dof, n, place::start, place::end, rng);
        check_placed(kind, so, dof, n, place::end, place::start, rng);
        if (testing::Test::HasFatalFailure()) return;
      }
}

// 120 runs at random offsets and places, the first 20 of them within 64
// bits of the longest count.
void check_random_long_runs(source_kind kind, unsigned seed) {
  std::mt19937 rng(seed);
  for (int iter = 0; iter < 120; ++iter) {
    const unsigned n = iter < 20 ? 65535 - rng() % 64 : rng() % 65536;
    const uint32_t s = rng() % 64, d = rng() % 64;
    const place sp = rng() % 2 ? place::start : place::end;
    const place dp = rng() % 2 ? place::start : place::end;
    check_placed(kind, s, d, n, sp, dp, rng);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(BitCopy, EveryOffsetPairAndShortCount) { check_every_offset_pair(source_kind::bytes, 8, 1); }

TEST(BitCopy, RandomLongRuns) { check_random_long_runs(source_kind::bytes, 2); }

// Short runs, the common case on a packet's path: every length up to 1024
// bits, at equal and at unequal offsets, with both ends against a guard page.
void check_every_short_length(source_kind kind, unsigned seed) {
  std::mt19937 rng(seed);
  const uint32_t s_span = kind == source_kind::bytes ? 8 : 16;
  for (unsigned n = 1; n <= 1024; ++n) {
    const uint32_t s = rng() % s_span, d = rng() % 8;
    const uint32_t same = s % 8 + 8 * (rng() % 2);
    check_placed(kind, s, d, n, place::start, place::end, rng);
    check_placed(kind, s, d, n, place::end, place::start, rng);
    check_placed(kind, same, same % 8, n, place::end, place::end, rng);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(BitCopy, EveryShortLength) { check_every_short_length(source_kind::bytes, 10); }

// ---- overlap ------------------------------------------------------------

// Same-buffer copy against a copy through a separate buffer.
void check_same_buffer(bytes buf, uint32_t s, uint32_t d, unsigned n) {
  bytes expected = buf;
  const bytes before = buf;
  model_copy(before.data(), s, expected.data(), d, n);
  b_copy(buf.data(), s, buf.data(), d, static_cast<uint16_t>(n));
  ASSERT_EQ(buf, expected) << "s=" << s << " d=" << d << " n=" << n;
}

TEST(BitCopy, OverlapEveryShortPair) {
  std::mt19937 rng(3);
  bytes buf(12);
  for (uint32_t s = 0; s < 24; ++s)
    for (uint32_t d = 0; d < 24; ++d)
      for (unsigned n = 0; n <= 72; ++n) {
        fill(rng, buf.data(), buf.size());
        check_same_buffer(buf, s, d, n);
        if (testing::Test::HasFatalFailure()) return;
      }
}

TEST(BitCopy, OverlapRandomLongRuns) {
  std::mt19937 rng(4);
  bytes buf(9000);
  for (int iter = 0; iter < 200; ++iter) {
    const unsigned n = rng() % 65536;
    const uint32_t s = rng() % 4096;
    // near the source in either direction, sometimes far off
    const int64_t lead = iter % 4 == 0 ? int64_t(rng() % 8192) - 4096 : int64_t(rng() % 96) - 48;
    const int64_t d = std::max<int64_t>(0, s + lead);
    const uint64_t limit = buf.size() * 8;
    const unsigned fit =
        static_cast<unsigned>(std::min<uint64_t>(n, std::min(limit - s, limit - uint64_t(d))));
    fill(rng, buf.data(), buf.size());
    check_same_buffer(buf, s, static_cast<uint32_t>(d), fit);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Copies inside one buffer whose destination starts inside the source run,
// after its first bit, and whose run ends on a byte boundary at the last
// byte of the buffer, right before an inaccessible page: the result of a
// copy through a separate buffer, and no byte past the run read or written.
// The bytes before the buffer must keep their values.
void check_overlap_at_the_end(uint32_t s, uint32_t lead, unsigned n, std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << "s=" << s << " lead=" << lead << " n=" << n);
  const uint32_t d = s + lead;
  const size_t size = (d + n) / 8;  // d + n is a multiple of 8
  uint8_t *end = destination_area().end();
  uint8_t *buf = end - size;
  fill(rng, buf - guard, size + guard);
  const bytes before(buf - guard, end);
  bytes expected = before;
  model_copy(before.data() + guard, s, expected.data() + guard, d, n);
  b_copy(buf, s, buf, d, static_cast<uint16_t>(n));
  ASSERT_EQ(bytes(buf - guard, end), expected);
}

TEST(BitCopy, OverlapEndingOnAByteBoundaryBeforeAGuardPage) {
  std::mt19937 rng(13);
  for (uint32_t s = 0; s < 16; ++s)
    for (uint32_t lead = 1; lead <= 24; ++lead)
      for (unsigned n = lead + 1; n <= 96; ++n) {
        if ((s + lead + n) % 8 != 0) continue;
        check_overlap_at_the_end(s, lead, n, rng);
        if (testing::Test::HasFatalFailure()) return;
      }
  for (int iter = 0; iter < 60; ++iter) {
    const uint32_t s = rng() % 64;
    const uint32_t lead = iter % 3 == 0 ? 1 + rng() % 4096 : 1 + rng() % 64;
    unsigned n = lead + 8 + rng() % (65535 - lead - 8);
    n -= (s + lead + n) % 8;  // end on a byte boundary
    check_overlap_at_the_end(s, lead, n, rng);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(BitCopy, OverlapAcrossBufferAddresses) {
  // Same memory reached through different base pointers and positions.
  std::mt19937 rng(5);
  bytes buf(64);
  for (int iter = 0; iter < 2000; ++iter) {
    fill(rng, buf.data(), buf.size());
    const bytes before = buf;
    const size_t sb = rng() % 16, db = rng() % 16;
    const uint32_t s = rng() % 64, d = rng() % 64;
    const unsigned n = rng() % 300;
    bytes expected = buf;
    model_copy(before.data() + sb, s, expected.data() + db, d, n);
    b_copy(buf.data() + sb, s, buf.data() + db, d, static_cast<uint16_t>(n));
    ASSERT_EQ(buf, expected) << "sb=" << sb << " s=" << s << " db=" << db << " d=" << d
                             << " n=" << n;
  }
}

TEST(BitCopy, OverlapOfShortRunsAtTheEdgeOfTheirReach) {
  // A run of up to 511 bits spans at most 65 bytes: first bytes 56 to 72
  // apart, either way, are where runs that share a byte and runs that do
  // not meet. The longest runs reach the 65th byte only from a late first
  // bit, so every offset pair meets the longest counts.
  std::mt19937 rng(11);
  bytes buf(160);
  const unsigned counts[] = {64, 200, 448, 500, 505, 506, 507, 508, 509, 510, 511};
  for (size_t apart = 56; apart <= 72; ++apart) {
    for (const bool forward : {true, false}) {
      for (uint32_t s = 0; s < 8; ++s) {
        for (uint32_t d = 0; d < 8; ++d) {
          for (const unsigned n : counts) {
            fill(rng, buf.data(), buf.size());
            const bytes before = buf;
            const size_t sb = forward ? 4 : 4 + apart, db = forward ? 4 + apart : 4;
            bytes expected = buf;
            model_copy(before.data() + sb, s, expected.data() + db, d, n);
            b_copy(buf.data() + sb, s, buf.data() + db, d, static_cast<uint16_t>(n));
            ASSERT_EQ(buf, expected)
                << "sb=" << sb << " s=" << s << " db=" << db << " d=" << d << " n=" << n;
          }
        }
      }
    }
  }
}

// ---- word copies --------------------------------------------------------

// Two words stored as 0x34 0x12 0x78 0x56: the stream is 0x12 0x34 0x56 0x78.
const bytes two_words = {0x34, 0x12, 0x78, 0x56};

TEST(WordCopy, EdgeCases) {
  const copy_case cases[] = {
      {two_words, 4, {0x00, 0x00, 0x00}, 0, 16, {0x23, 0x45, 0x00}},
      {two_words, 0, {0x00, 0x00, 0x00, 0x00}, 0, 32, {0x12, 0x34, 0x56, 0x78}},
      {two_words, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 24, {0xF1, 0x23, 0x45, 0x6F}},
      {two_words, 12, {0x00, 0x00}, 2, 9, {0x11, 0x40}},
  };
  for (const copy_case &c : cases) {
    bytes dst = c.dst;
    b_copy_litend_to_bigend_word(c.src.data(), c.s, dst.data(), c.d, c.n);
    EXPECT_EQ(dst, c.expected) << "s=" << c.s << " d=" << c.d << " n=" << c.n;
  }
}

TEST(WordCopy, FirstStreamByteReadsOnlyItsOffset) {
  // Stream byte 0 is buffer byte 1; buffer byte 0 lies in an inaccessible page.
  uint8_t *first = source_area().begin();
  first[0] = 0x12;
  const uint8_t *src = first - 1;
  uint8_t dst[2] = {0xAA, 0xAA};
  b_copy_litend_to_bigend_word(src, 0, dst, 0, 8);
  EXPECT_EQ(dst[0], 0x12);
  EXPECT_EQ(dst[1], 0xAA);
}

TEST(WordCopy, FixedOffsetEdgeCases) {
  struct fixed_case {
    int k;  // 1 or 2
    bytes src;
    bytes dst;
    uint16_t n;
    bytes expected;
  };
  const fixed_case cases[] = {
      {1, two_words, {0x00, 0x00, 0x00, 0x00}, 24, {0x24, 0x68, 0xAC, 0x00}},
      {2, two_words, {0x00, 0x00, 0x00, 0x00}, 24, {0x48, 0xD1, 0x59, 0x00}},
      {1, two_words, {0xFF, 0xFF, 0xFF, 0xFF}, 7, {0x25, 0xFF, 0xFF, 0xFF}},
      {2, two_words, {0xFF, 0xFF, 0xFF, 0xFF}, 10, {0x48, 0xFF, 0xFF, 0xFF}},
      {1, two_words, {0xFF, 0xFF}, 3, {0x3F, 0xFF}},
      {2, two_words, {0x00, 0x00}, 4, {0x40, 0x00}},
      {2, {0xFF, 0xFF}, {0x00, 0x00}, 6, {0xFC, 0x00}},
      {1, {0x01, 0x80, 0x00, 0xC0}, {0xFF, 0xFF, 0xFF}, 15, {0x00, 0x03, 0xFF}},
  };
  for (const fixed_case &c : cases) {
    bytes dst = c.dst;
    if (c.k == 1)
      b_copy_ltobw_s1d0(c.src.data(), dst.data(), c.n);
    else
      b_copy_ltobw_s2d0(c.src.data(), dst.data(), c.n);
    EXPECT_EQ(dst, c.expected) << "k=" << c.k << " n=" << c.n;
  }
}

// Source offsets through a whole pair of words.
TEST(WordCopy, EveryOffsetPairAndShortCount) { check_every_offset_pair(source_kind::words, 32, 6); }

TEST(WordCopy, RandomLongRuns) { check_random_long_runs(source_kind::words, 7); }

TEST(WordCopy, EveryShortLength) { check_every_short_length(source_kind::words, 11); }

// A fixed-offset form against the general copy from stream position k to
// position 0, with the source words and the destination run both placed
// against guard pages: same bytes, and no byte outside the run touched.
void check_fixed(int k, unsigned n, place where, std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << "k=" << k << " n=" << n << " place=" << int(where));
  const size_t s_count = n == 0 ? 0 : ((((k + n - 1) / 8) | 1u) + 1);
  uint8_t *src = placed(source_area(), where, s_count);
  fill(rng, src, s_count);
  const bytes src_copy(src, src + s_count);
  const size_t d_count = run_bytes(0, n);
  uint8_t *dst = placed(destination_area(), where, d_count);
  fill(rng, dst, d_count);
  const bytes initial(dst, dst + d_count);

  bytes expected = initial;
  model_word_copy(src_copy.data(), k, expected.data(), 0, n);
  b_copy_litend_to_bigend_word(src, k, dst, 0, static_cast<uint16_t>(n));
  ASSERT_EQ(bytes(dst, dst + d_count), expected) << "general copy";

  std::copy(initial.begin(), initial.end(), dst);
  if (k == 1)
    b_copy_ltobw_s1d0(src, dst, static_cast<uint16_t>(n));
  else
    b_copy_ltobw_s2d0(src, dst, static_cast<uint16_t>(n));
  ASSERT_EQ(bytes(dst, dst + d_count), expected) << "fixed-offset copy";
  ASSERT_EQ(bytes(src, src + s_count), src_copy) << "the source changed";
}

TEST(WordCopy, FixedOffsetsEqualGeneral) {
  std::mt19937 rng(8);
  for (int k = 1; k <= 2; ++k) {
    for (unsigned n = 0; n <= 1024; ++n) {
      check_fixed(k, n, place::start, rng);
      check_fixed(k, n, place::end, rng);
      if (testing::Test::HasFatalFailure()) return;
    }
    for (int iter = 0; iter < 40; ++iter) {
      const unsigned n = 1025 + rng() % (65536 - 1025);
      check_fixed(k, n, rng() % 2 ? place::start : place::end, rng);
      if (testing::Test::HasFatalFailure()) return;
    }
    check_fixed(k, 65535, place::end, rng);
  }
}

// A run that starts in the low byte of a word (stream byte j odd) or ends in
// the high byte of one (j even) reads one byte of that word and not the
// other, which lies between bytes that are read: no page can guard it. The
// address sanitizer can, when that byte ends an 8-byte granule, but sees
// only the ends of a wide load; Valgrind's memcheck (the bit_copy_memcheck
// test runs this one under it) checks every byte of every load.
#if defined(BIT_COPY_TEST_ASAN)
void guard_byte(uint8_t *p) { ASAN_POISON_MEMORY_REGION(p, 1); }
void unguard_byte(uint8_t *p) { ASAN_UNPOISON_MEMORY_REGION(p, 1); }
bool byte_guard_works() { return true; }
#elif defined(BIT_COPY_TEST_MEMCHECK)
void guard_byte(uint8_t *p) { (void)VALGRIND_MAKE_MEM_NOACCESS(p, 1); }
void unguard_byte(uint8_t *p) { (void)VALGRIND_MAKE_MEM_DEFINED(p, 1); }
bool byte_guard_works() { return RUNNING_ON_VALGRIND != 0; }
#else
void guard_byte(uint8_t *) {}
void unguard_byte(uint8_t *) {}
bool byte_guard_works() { return false; }
#endif

TEST(WordCopy, UnreadHalfOfAnEdgeWordIsNotRead) {
  if (!byte_guard_works())
    GTEST_SKIP() << "needs the address sanitizer or Valgrind's memcheck to guard a single byte";
  std::mt19937 rng(9);
  bytes pool(512 + 64);
  uint8_t *granule = pool.data() + (8 - reinterpret_cast<uintptr_t>(pool.data()) % 8) % 8;
  auto run = [&](int form, uint32_t s, uint32_t d, unsigned n, uint32_t gap) {
    SCOPED_TRACE(testing::Message()
                 << "form=" << form << " s=" << s << " d=" << d << " n=" << n << " gap=" << gap);
    // the unread byte at offset gap lands on the last byte of a granule
    uint8_t *base = granule + 8 + (7 - gap % 8) % 8;
    fill(rng, base, (s + n) / 8 + 2);
    const bytes src(base, base + (s + n) / 8 + 2);
    bytes dst(run_bytes(d % 8, n) + 2);
    fill(rng, dst.data(), dst.size());
    bytes expected = dst;
    model_word_copy(src.data(), s, expected.data(), d, n);
    guard_byte(base + gap);
    if (form == 0)
      b_copy_litend_to_bigend_word(base, s, dst.data(), d, static_cast<uint16_t>(n));
    else if (form == 1)
      b_copy_ltobw_s1d0(base, dst.data(), static_cast<uint16_t>(n));
    else
      b_copy_ltobw_s2d0(base, dst.data(), static_cast<uint16_t>(n));
    unguard_byte(base + gap);
    ASSERT_EQ(dst, expected);
  };
  for (uint32_t s = 0; s < 48; ++s)
    for (unsigned n = 1; n < 512; ++n) {
      const uint32_t first = s / 8, last = (s + n - 1) / 8;
      const uint32_t d = rng() % 8;
      if (first % 2 == 1) run(0, s, d, n, first);
      if (last % 2 == 0) run(0, s, d, n, last);
      if ((s == 1 || s == 2) && last % 2 == 0) run(s, s, 0, n, last);
      if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
