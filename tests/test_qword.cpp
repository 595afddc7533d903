// The qw_ family against native 64-bit (and 128-bit) arithmetic, with every
// result aliased to each of its operands, plus the edge cases that matter.

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "fake_platform.h"
#include "lumo/qword.h"

namespace {

// The high word sits at index 1 and the low word at index 0. The cast comes before the shift
// because shifting a 32-bit value by 32 is undefined. {2, 1} reads back as 0x100000002.
uint64_t value_of(const qword q) { return (static_cast<uint64_t>(q[1]) << 32) | q[0]; }

// The inverse of value_of. A qword parameter is a pointer to the caller's two words, so these
// assignments change the caller's array.
void store(qword q, uint64_t v) {
  q[0] = static_cast<uint32_t>(v);
  q[1] = static_cast<uint32_t>(v >> 32);
}

// Random words biased towards the carries' and borrows' edges.
class word_source {
 public:
  // Each test passes its own fixed seed, so a failing round can be repeated by running the same
  // test again.
  explicit word_source(uint64_t seed) : rng_(seed) {}
  uint32_t word() {
    static constexpr uint32_t edges[] = {
        0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFu, 0x10000u};
    // One draw in four comes from the edge table and the rest are uniform. Uniform words alone
    // would almost never produce operands such as 0 or 0xFFFFFFFF, where a carry or borrow runs
    // through the whole word.
    const uint32_t pick = static_cast<uint32_t>(rng_() % 4);
    if (pick == 0) return edges[rng_() % (sizeof edges / sizeof edges[0])];
    return static_cast<uint32_t>(rng_());
  }
  // The halves are drawn separately, so about one value in sixteen has an edge word in both of
  // them.
  uint64_t value() { return (static_cast<uint64_t>(word()) << 32) | word(); }
  // Gives 0 to n - 1. n must not be 0, since it is the divisor of the remainder.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937_64 rng_;
};

constexpr int rounds = 2000;

// The low 64 bits of the true product, from a 128-bit product where the
// compiler has one (native 64-bit multiplication wraps to the same bits).
uint64_t wide_product_low(uint64_t x, uint32_t m) {
#ifdef __SIZEOF_INT128__
  // The widened operand makes the multiplication exact in 128 bits, and the cast then keeps the
  // low 64. UINT64_MAX times 0xFFFFFFFF leaves 0xFFFFFFFF00000001.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(x) * m);
#else
  return x * m;
#endif
}

using binary_op = void (*)(qword, const qword, const qword);

// op(x, y) is want with the result distinct and the operands untouched,
// with the result aliased to the first operand, and to the second.
void check_binary_once(binary_op op, uint64_t x, uint64_t y, uint64_t want) {
  // The ASSERT macros return from this function only, so a caller that must stop at the first
  // failure has to wrap the call, as check_binary does.
  qword a, b, r;
  store(a, x);
  store(b, y);
  op(r, a, b);
  ASSERT_EQ(value_of(r), want) << std::hex << x << " " << y;
  ASSERT_EQ(value_of(a), x);
  ASSERT_EQ(value_of(b), y);
  // This overwrites a, which is why a is loaded again before the second operand's turn. An
  // operation that wrote its low result word before reading both high words could still pass here,
  // but one that reread an operand's low word would not.
  op(a, a, b);
  ASSERT_EQ(value_of(a), want) << "result aliases the first operand";
  store(a, x);
  op(b, a, b);
  ASSERT_EQ(value_of(b), want) << "result aliases the second operand";
}

// A binary qword operation against its model on random operands, checked
// with its result distinct, aliased to either operand, and to both
// (a == b == result).
template <class Model>
void check_binary(binary_op op, Model model, uint64_t seed) {
  word_source src(seed);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value(), y = src.value();
    // Turns a fatal failure inside the helper into a return from this function, so one bad operand
    // pair does not print a failure for each of the remaining rounds.
    ASSERT_NO_FATAL_FAILURE(check_binary_once(op, x, y, model(x, y)));
    qword a;
    store(a, x);
    // With one array in all three places, the first word written changes both operands at once.
    // The model is therefore asked for (x, x): addition must give 2x modulo 2^64 and subtraction
    // must give 0.
    op(a, a, a);
    ASSERT_EQ(value_of(a), model(x, x)) << "result aliases both operands";
  }
}

TEST(Qword, SetHiLo) {
  // Both words start with values that differ from the expected ones, so a word that qw_set failed
  // to write would show.
  qword q = {0xDEADu, 0xBEEFu};
  qw_set(q, 1, 2);
  EXPECT_EQ(q[0], 2u);
  EXPECT_EQ(q[1], 1u);
  EXPECT_EQ(qw_hi(q), 1u);
  EXPECT_EQ(qw_lo(q), 2u);
}

// One row per edge of qw_inc and qw_dec: the value (set with qw_set), the
// word added or taken away, and the value it must leave.
TEST(Qword, IncAndDecEdges) {
  // For the largest word, 0xFFFFFFFF + 0xFFFFFFFF leaves 0xFFFFFFFE in the low word and carries 1
  // into the high word, which is 0x1FFFFFFFE. The last row takes the same word away again:
  // 0xFFFFFFFE is smaller than 0xFFFFFFFF, so the high word is borrowed down to 0.
  struct {
    const char *what;
    void (*op)(qword, uint32_t);
    uint64_t value;
    uint32_t word;
    uint64_t want;
  } const cases[] = {
      {"inc carries into the high word", qw_inc, 0xFFFFFFFFu, 1, 1ull << 32},
      {"inc wraps at 2^64", qw_inc, UINT64_MAX, 1, 0},
      {"inc by 0", qw_inc, 0x500000007ull, 0, 0x500000007ull},
      {"inc by the largest word", qw_inc, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1FFFFFFFEull},
      {"dec wraps at 0", qw_dec, 0, 1, UINT64_MAX},
      {"dec borrows from the high word", qw_dec, 1ull << 32, 1, 0xFFFFFFFFu},
      {"dec by 0", qw_dec, 0x500000007ull, 0, 0x500000007ull},
      {"dec by the largest word", qw_dec, 0x1FFFFFFFEull, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto &c : cases) {
    qword q;
    // Here the words are set with qw_set and read by index, not through store and value_of, so
    // these rows do not depend on the test's own helpers.
    qw_set(q, static_cast<uint32_t>(c.value >> 32), static_cast<uint32_t>(c.value));
    c.op(q, c.word);
    EXPECT_EQ(q[1], static_cast<uint32_t>(c.want >> 32)) << c.what;
    EXPECT_EQ(q[0], static_cast<uint32_t>(c.want)) << c.what;
  }
}

TEST(Qword, IncAndDecMatchNative) {
  word_source src(11);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    const uint32_t n = src.word();
    qword q;
    store(q, x);
    qw_inc(q, n);
    // n is widened to 64 bits and unsigned addition wraps modulo 2^64, which is the behaviour
    // expected of qw_inc. The subtraction below wraps in the same way.
    ASSERT_EQ(value_of(q), x + n) << std::hex << x << " + " << n;
    // qw_inc worked in place, so x has to be loaded again before the decrement.
    store(q, x);
    qw_dec(q, n);
    ASSERT_EQ(value_of(q), x - n) << std::hex << x << " - " << n;
  }
}

// One row per edge of qw_add and qw_sub, each checked with the result
// distinct and aliased to either operand.
TEST(Qword, AddEdges) {
  // The largest values add up to 2^65 - 2, which is 2^64 - 2 once the carry out of bit 63 is
  // dropped, hence UINT64_MAX - 1.
  struct {
    const char *what;
    binary_op op;
    uint64_t x, y, want;
  } const cases[] = {
      {"add wraps at 2^64", qw_add, UINT64_MAX, 1, 0},
      {"add carries out of the low word", qw_add, 0xFFFFFFFFu, 1, 1ull << 32},
      {"add of the largest values", qw_add, UINT64_MAX, UINT64_MAX, UINT64_MAX - 1},
      {"sub wraps at 0", qw_sub, 0, 1, UINT64_MAX},
      {"sub borrows from the high word", qw_sub, 1ull << 32, 1, 0xFFFFFFFFu},
      {"sub of equal values", qw_sub, 0x123456789ull, 0x123456789ull, 0},
  };
  for (const auto &c : cases) {
    // The helper's messages show operands but not the row, so the trace adds the row's name. A
    // failed row ends only its own helper call and the loop goes on to the next one.
    SCOPED_TRACE(c.what);
    check_binary_once(c.op, c.x, c.y, c.want);
  }
}

TEST(Qword, AddMatchesNative) {
  check_binary(
      qw_add, [](uint64_t x, uint64_t y) { return x + y; }, 21);
}

TEST(Qword, SubMatchesNative) {
  check_binary(
      qw_sub, [](uint64_t x, uint64_t y) { return x - y; }, 22);
}

// One row per edge of qw_mul, each checked with the product distinct and
// aliased to the multiplicand.
TEST(Qword, MulEdges) {
  // The first row is (2^32 + 1)(2^32 - 1) = 2^64 - 1, the largest product that still fits. The
  // maximum times 0xFFFFFFFF appears twice, once against the computed product and once against a
  // literal, so wide_product_low is itself checked.
  struct {
    uint64_t multiplicand;
    uint32_t multiplier;
    uint64_t want;
  } const cases[] = {
      {(1ull << 32) + 1, 0xFFFFFFFFu, UINT64_MAX},
      {1ull << 63, 2, 0},
      {UINT64_MAX, 0xFFFFFFFFu, wide_product_low(UINT64_MAX, 0xFFFFFFFFu)},
      {UINT64_MAX, 0xFFFFFFFFu, 0xFFFFFFFF00000001ull},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFE00000001ull},
      {0x123456789ull, 0, 0},
      {0x123456789ull, 1, 0x123456789ull},
  };
  for (const auto &c : cases) {
    // The multiplier is a plain word passed by value, so the multiplicand is the only operand that
    // the result can alias.
    qword a, r;
    store(a, c.multiplicand);
    qw_mul(r, a, c.multiplier);
    EXPECT_EQ(value_of(r), c.want) << std::hex << c.multiplicand << " * " << c.multiplier;
    EXPECT_EQ(value_of(a), c.multiplicand);
    qw_mul(a, a, c.multiplier);
    EXPECT_EQ(value_of(a), c.want) << "product aliases the multiplicand";
  }
}

TEST(Qword, MulMatchesWideProduct) {
  word_source src(31);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    const uint32_t m = src.word();
    const uint64_t want = wide_product_low(x, m);
    qword a, r;
    store(a, x);
    qw_mul(r, a, m);
    ASSERT_EQ(value_of(r), want) << std::hex << x << " * " << m;
    // The distinct-result call must leave the multiplicand alone. The aliased call below also
    // relies on a still holding x.
    ASSERT_EQ(value_of(a), x);
    qw_mul(a, a, m);
    ASSERT_EQ(value_of(a), want) << "product aliases the multiplicand";
  }
}

// The divisor is 16 bits wide, so a remainder fits in 16 bits too, and qw_div returns it while
// writing the quotient through its first argument.
struct div_case {
  uint64_t dividend;
  uint16_t divisor;
  uint64_t quotient;
  uint16_t remainder;
};

TEST(Qword, DivEdges) {
  // A zero divisor is defined here: the quotient is 0 and the low 16 bits of the dividend come
  // back as the remainder, so 0xFFFFFFFFFFFF1234 gives 0x1234. In the first row 65535 divides 2^64
  // - 1 exactly, leaving a one at bits 0, 16, 32 and 48.
  const div_case cases[] = {
      {UINT64_MAX, 65535, (1ull << 48) + (1ull << 32) + (1ull << 16) + 1, 0},
      {1000000000000000007ull, 1000, 1000000000000000ull, 7},
      {0x123456789ABCDEF0ull, 1, 0x123456789ABCDEF0ull, 0},
      {(1ull << 32) + 0x123, 0, 0, 0x123},
      {0xFFFFFFFFFFFF1234ull, 0, 0, 0x1234},
      {UINT64_MAX, 1, UINT64_MAX, 0},
      {UINT64_MAX, 2, UINT64_MAX / 2, 1},
      {0, 7, 0, 0},
      {65534, 65535, 0, 65534},
      {UINT64_MAX, 65534, UINT64_MAX / 65534, static_cast<uint16_t>(UINT64_MAX % 65534)},
  };
  for (const div_case &c : cases) {
    qword d, q;
    store(d, c.dividend);
    EXPECT_EQ(qw_div(q, d, c.divisor), c.remainder) << std::hex << c.dividend << " / " << c.divisor;
    EXPECT_EQ(value_of(q), c.quotient) << std::hex << c.dividend << " / " << c.divisor;
    EXPECT_EQ(value_of(d), c.dividend);
    EXPECT_EQ(qw_div(d, d, c.divisor), c.remainder);
    EXPECT_EQ(value_of(d), c.quotient) << "quotient aliases the dividend";
  }
}

TEST(Qword, DivMatchesNative) {
  word_source src(41);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    // One round in three uses 65533 to 65535, where partial remainders are largest, and the others
    // use 1 to 65535. The divisor is never 0, because the native division used as the model is
    // undefined there; DivEdges covers that case.
    const auto divisor =
        static_cast<uint16_t>(i % 3 == 0 ? 65535 - src.below(3) : 1 + src.below(65535));
    qword d, q;
    store(d, x);
    const uint16_t r = qw_div(q, d, divisor);
    ASSERT_EQ(value_of(q), x / divisor) << std::hex << x << " / " << divisor;
    ASSERT_EQ(r, x % divisor) << std::hex << x << " % " << divisor;
    qw_div(d, d, divisor);
    ASSERT_EQ(value_of(d), x / divisor) << "quotient aliases the dividend";
  }
}

TEST(Qword, DivByPowerOf2Edges) {
  // The three set groups lie far apart so that each shift shows what it keeps. The returned value
  // is the low 16 bits of x modulo 2^n: at n = 20 the full remainder is 0x20045, but 0x45 is
  // returned.
  const uint64_t x = (1ull << 40) + (1ull << 17) + 0x45;
  struct {
    uint32_t n;
    uint64_t quotient;
    uint16_t remainder;
  } const cases[] = {
      {0, x, 0},
      {16, (1ull << 24) + 2, 0x45},
      {20, 1ull << 20, 0x45},
      {32, 256, 0x45},
      {33, 128, 0x45},
      {40, 1, 0x45},
      {41, 0, 0x45},
      {63, 0, 0x45},
      {64, 0, 0x45},
      {255, 0, 0x45},
      {0xFFFFFFFFu, 0, 0x45},
      {1, x >> 1, 1},
  };
  for (const auto &c : cases) {
    qword d, q;
    store(d, x);
    EXPECT_EQ(qw_div_by_power_of_2(q, d, c.n), c.remainder) << "n = " << c.n;
    EXPECT_EQ(value_of(q), c.quotient) << "n = " << c.n;
    EXPECT_EQ(qw_div_by_power_of_2(d, d, c.n), c.remainder) << "n = " << c.n;
    EXPECT_EQ(value_of(d), c.quotient) << "aliased, n = " << c.n;
  }
}

TEST(Qword, DivByPowerOf2MatchesNative) {
  word_source src(51);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    const uint32_t n = static_cast<uint32_t>(i % 70);
    // A native shift by 64 or more is undefined, so counts from 64 to 69 need their own answer: a
    // quotient of 0 and the whole of x as the remainder. The mask below is guarded for the same
    // reason; at n = 4 it is 0xF.
    const uint64_t want_q = n >= 64 ? 0 : x >> n;
    const uint64_t low_bits = n >= 64 ? x : x & ((1ull << n) - 1);
    qword d, q;
    store(d, x);
    ASSERT_EQ(qw_div_by_power_of_2(q, d, n), static_cast<uint16_t>(low_bits)) << "n = " << n;
    ASSERT_EQ(value_of(q), want_q) << std::hex << x << " >> " << std::dec << n;
  }
}

// One row per edge of qw_cmp; each is also checked with the operands the
// other way round (the opposite result) and against itself (0).
TEST(Qword, CmpEdges) {
  struct {
    uint64_t x, y;
    int32_t want;
  } const cases[] = {
      {1ull << 32, (1ull << 32) - 1, 1},
      {0, 1ull << 63, -1},
      {0x100000001ull, 0x100000002ull, -1},
      {0x180000000ull, 0x17FFFFFFFull, 1},     // low words compare unsigned
      {1ull << 63, 0x7FFFFFFFFFFFFFFFull, 1},  // and so do high words
      {0xDEADBEEF00000001ull, 0xDEADBEEF00000001ull, 0},
  };
  for (const auto &c : cases) {
    qword a, b;
    store(a, c.x);
    store(b, c.y);
    EXPECT_EQ(qw_cmp(a, b), c.want) << std::hex << c.x << " " << c.y;
    // Negating the expected value works only because qw_cmp returns exactly -1, 0 or 1, not just a
    // value of the right sign.
    EXPECT_EQ(qw_cmp(b, a), -c.want) << std::hex << c.y << " " << c.x;
    EXPECT_EQ(qw_cmp(a, a), 0) << std::hex << c.x;
  }
}

TEST(Qword, CmpMatchesNative) {
  word_source src(61);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    // One round in five compares equal values, and another keeps x's high word with a fresh low
    // word. Independent draws would seldom share a high word, so the low-word comparison would
    // hardly be tested.
    const uint64_t y =
        i % 5 == 0 ? x : (i % 5 == 1 ? (x & ~0xFFFFFFFFull) | src.word() : src.value());
    qword a, b;
    store(a, x);
    store(b, y);
    ASSERT_EQ(qw_cmp(a, b), x > y ? 1 : (x < y ? -1 : 0)) << std::hex << x << " " << y;
  }
}

TEST(Qword, ShiftEdges) {
  // All sixteen hex digits differ, so a swapped or misplaced word is visible. Positive counts
  // shift left and negative ones right, filling with zeros. A count of 36 moves the low word up
  // and then 4 bits further, giving 0x9ABCDEF000000000.
  const uint64_t hl = 0x0123456789ABCDEFull;
  struct {
    uint64_t value;
    int32_t count;
    uint64_t want;
  } const cases[] = {
      {1ull << 63, -1, 1ull << 62},
      {1, 63, 1ull << 63},
      {1, 64, 0},
      {hl, 32, 0x89ABCDEF00000000ull},
      {hl, -32, 0x01234567ull},
      {hl, -64, 0},
      {hl, 0, hl},
      {UINT64_MAX, -63, 1},
      {UINT64_MAX, 1000, 0},
      {UINT64_MAX, INT32_MIN, 0},
      {UINT64_MAX, INT32_MAX, 0},
      {hl, 4, hl << 4},
      {hl, -4, hl >> 4},
      {hl, 36, hl << 36},
      {hl, -36, hl >> 36},
  };
  for (const auto &c : cases) {
    qword q;
    store(q, c.value);
    qw_shift(q, c.count);
    EXPECT_EQ(value_of(q), c.want) << std::hex << c.value << " by " << std::dec << c.count;
  }
}

TEST(Qword, ShiftMatchesNative) {
  word_source src(71);
  for (int i = 0; i < rounds; ++i) {
    const uint64_t x = src.value();
    // Gives -70 to 70, so counts on both sides of the 64-bit limit occur in both directions.
    const int32_t count = static_cast<int32_t>(src.below(141)) - 70;
    uint64_t want = x;
    // Handled apart because the native shifts are undefined from 64 upwards.
    if (count >= 64 || count <= -64)
      want = 0;
    else if (count > 0)
      want = x << count;
    else if (count < 0)
      want = x >> -count;
    qword q;
    store(q, x);
    qw_shift(q, count);
    ASSERT_EQ(value_of(q), want) << std::hex << x << " by " << std::dec << count;
  }
}

TEST(Qword, EquAlignedCopiesWords) {
  fake::reset();
  // The destination starts at the second word, so it is aligned to 4 bytes but not to 8. The outer
  // words are guards against writing too far on either side.
  alignas(8) uint32_t area[4] = {0xAAAAAAAAu, 0, 0, 0xBBBBBBBBu};
  qword src;
  store(src, 0x0123456789ABCDEFull);
  qw_equ(&area[1], src);
  EXPECT_EQ(area[0], 0xAAAAAAAAu);
  EXPECT_EQ(value_of(&area[1]), 0x0123456789ABCDEFull);
  EXPECT_EQ(area[3], 0xBBBBBBBBu);
  // At a word-aligned address the copy must be made without memcpy. The call that follows copies a
  // qword onto itself, which must leave it unchanged.
  EXPECT_EQ(fake::memcpy_calls(), 0u);
  qw_equ(src, src);
  EXPECT_EQ(value_of(src), 0x0123456789ABCDEFull);
}

TEST(Qword, EquToAnyByteAddressTouchesOnlyItsEightBytes) {
  qword src;
  store(src, 0x0123456789ABCDEFull);
  uint8_t expected_bytes[8];
  // The expected bytes are taken from the source's own memory, so the comparison holds for either
  // byte order.
  memcpy(expected_bytes, src, 8);
  for (size_t offset = 0; offset < 8; ++offset) {
    fake::reset();
    alignas(8) uint8_t area[24];
    memset(area, 0x5A, sizeof area);
    // The destination begins at byte 8 to 15 and ends at byte 16 to 23, so every offset leaves at
    // least eight guard bytes before it and one after it.
    uint8_t *dst = area + 8 + offset;
    qw_equ(reinterpret_cast<uint32_t *>(dst), src);
    for (size_t i = 0; i < sizeof area; ++i) {
      const bool inside = &area[i] >= dst && &area[i] < dst + 8;
      const uint8_t want = inside ? expected_bytes[&area[i] - dst] : 0x5A;
      ASSERT_EQ(area[i], want) << "offset " << offset << ", byte " << i;
    }
    // Offsets 0 and 4 are word-aligned and are copied as words. The other six must go through
    // exactly one memcpy, since a word store there would be misaligned.
    const size_t byte_copies = offset % 4 == 0 ? 0 : 1;
    EXPECT_EQ(fake::memcpy_calls(), byte_copies) << "offset " << offset;
  }
}

}  // namespace
