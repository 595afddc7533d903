// Unsigned 64-bit arithmetic on two 32-bit words, with 32-bit operations
// only: the 32-bit target has no 64-bit divide, so qw_div is long division
// in base 2^16. Every function loads all of its operands into locals before
// it stores, which is what lets a result alias any operand.

#include <stdint.h>

#include "lumo/platform.h"
#include "lumo/qword.h"

namespace {

constexpr uint32_t low_half = 0xFFFFu;

// A 16-bit remainder mask for a shift by n: the low n bits, at most 16 of them.
constexpr uint32_t remainder_mask(uint32_t n) { return n >= 16 ? low_half : (1u << n) - 1u; }

}  // namespace

void qw_set(qword qw, uint32_t high, uint32_t low) {
  qw[1] = high;
  qw[0] = low;
}

uint32_t qw_hi(const qword qw) { return qw[1]; }

uint32_t qw_lo(const qword qw) { return qw[0]; }

void qw_equ(qword dst, const qword src) {
  // Only the destination may be unaligned; a word store there would fault
  // on the 32-bit target, so those eight bytes go through the byte copy.
  if ((reinterpret_cast<uintptr_t>(dst) & 3u) != 0) {
    __memcpy(dst, src, 8);
    return;
  }
  const uint32_t low = src[0], high = src[1];
  dst[0] = low;
  dst[1] = high;
}

void qw_inc(qword qw, uint32_t addend) {
  const uint32_t low = qw[0], high = qw[1];
  // The carry: low + addend passes 2^32 - 1 exactly when the sum wraps
  // below low (the same test as ~low < addend, in the form compilers turn
  // into an add-with-carry).
  const uint32_t new_low = low + addend;
  qw[1] = high + (new_low < low ? 1u : 0u);
  qw[0] = new_low;
}

void qw_dec(qword qw, uint32_t subtrahend) {
  const uint32_t low = qw[0], high = qw[1];
  // The borrow: low < subtrahend exactly when the difference wraps above low.
  const uint32_t new_low = low - subtrahend;
  qw[1] = high - (new_low > low ? 1u : 0u);
  qw[0] = new_low;
}

void qw_add(qword sum, const qword a, const qword b) {
  const uint32_t a_low = a[0], a_high = a[1], b_low = b[0], b_high = b[1];
  const uint32_t low = a_low + b_low;
  sum[1] = a_high + b_high + (low < a_low ? 1u : 0u);
  sum[0] = low;
}

void qw_sub(qword difference, const qword a, const qword b) {
  const uint32_t a_low = a[0], a_high = a[1], b_low = b[0], b_high = b[1];
  difference[1] = a_high - b_high - (a_low < b_low ? 1u : 0u);
  difference[0] = a_low - b_low;
}

void qw_mul(qword product, const qword multiplicand, uint32_t multiplier) {
  const uint32_t low = multiplicand[0], high = multiplicand[1];
  // One 32 x 32 -> 64 multiply (a single instruction on the target) and one
  // 32-bit multiply whose bits above 2^64 are dropped.
  const uint64_t low_product = static_cast<uint64_t>(low) * multiplier;
  product[1] = static_cast<uint32_t>(low_product >> 32) + high * multiplier;
  product[0] = static_cast<uint32_t>(low_product);
}

uint16_t qw_div(qword quotient, const qword dividend, uint16_t divisor) {
  const uint32_t low = dividend[0], high = dividend[1];
  if (divisor == 0) {
    quotient[1] = 0;
    quotient[0] = 0;
    return static_cast<uint16_t>(low);
  }
  // Every remainder is below the divisor (< 2^16), so each partial dividend
  // fits in 32 bits and each partial quotient of the low word in 16.
  const uint32_t q_high = high / divisor;
  uint32_t r = high % divisor;
  const uint32_t x = (r << 16) | (low >> 16);
  const uint32_t q1 = x / divisor;
  r = x % divisor;
  const uint32_t y = (r << 16) | (low & low_half);
  const uint32_t q0 = y / divisor;
  r = y % divisor;
  quotient[1] = q_high;
  quotient[0] = (q1 << 16) | q0;
  return static_cast<uint16_t>(r);
}

uint16_t qw_div_by_power_of_2(qword quotient, const qword dividend, uint32_t exponent) {
  const uint32_t low = dividend[0], high = dividend[1];
  // The remainder is the low n bits of the dividend cut to 16 bits, so only
  // the low word ever contributes to it.
  const auto remainder = static_cast<uint16_t>(low & remainder_mask(exponent));
  uint32_t q_low = 0, q_high = 0;
  if (exponent == 0) {
    q_low = low;
    q_high = high;
  } else if (exponent < 32) {
    q_low = (low >> exponent) | (high << (32 - exponent));
    q_high = high >> exponent;
  } else if (exponent < 64) {
    // Above 32 the quotient stays exact: the high word moves down.
    q_low = high >> (exponent - 32);
  }
  quotient[1] = q_high;
  quotient[0] = q_low;
  return remainder;
}

int32_t qw_cmp(const qword a, const qword b) {
  const uint32_t a_high = a[1], b_high = b[1];
  if (a_high != b_high) return a_high > b_high ? 1 : -1;
  const uint32_t a_low = a[0], b_low = b[0];
  if (a_low != b_low) return a_low > b_low ? 1 : -1;
  return 0;
}

void qw_shift(qword qw, int32_t count) {
  const uint32_t low = qw[0], high = qw[1];
  // The magnitude in unsigned arithmetic: -INT32_MIN does not fit an int32_t.
  const uint32_t c = count < 0 ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
  uint32_t new_low = 0, new_high = 0;
  if (c == 0) {
    new_low = low;
    new_high = high;
  } else if (c >= 64) {
    // Cleared.
  } else if (count > 0) {
    if (c < 32) {
      new_high = (high << c) | (low >> (32 - c));
      new_low = low << c;
    } else {
      new_high = low << (c - 32);
    }
  } else {
    if (c < 32) {
      new_low = (low >> c) | (high << (32 - c));
      new_high = high >> c;
    } else {
      new_low = high >> (c - 32);
    }
  }
  qw[1] = new_high;
  qw[0] = new_low;
}
