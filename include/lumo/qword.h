/*
 * lumo/qword.h - unsigned 64-bit arithmetic on two 32-bit words.
 *
 * A qword holds an unsigned 64-bit value, such as an NTP timestamp or an
 * octet count, as two 32-bit words: element 0 is the low word and element 1
 * the high word, so on a little-endian machine its eight bytes read as one
 * little-endian 64-bit integer. Every function takes its qwords by address
 * and works with 32-bit operations only, as the 32-bit target has no 64-bit
 * division routine. Each function reads all of its operands before it
 * stores its result, so a result may be the same object as any operand.
 *
 * Costs:
 *
 *   qw_set, qw_hi, qw_lo, qw_equ, qw_cmp       a few 32-bit loads, stores and compares
 *   qw_inc, qw_dec, qw_add, qw_sub             two or three 32-bit adds or subtracts, with carry
 *   qw_mul                                     one 32 x 32 -> 64-bit multiply and one 32-bit one
 *   qw_div                                     three 32-bit divisions with their remainders
 *   qw_div_by_power_of_2, qw_shift             a few 32-bit shifts
 *   qw_equ to an address not a multiple of 4   one call of the platform's __memcpy
 *
 * Nothing allocates, locks or keeps state.
 *
 * Errors. No function reports one or checks for null. The arithmetic wraps
 * without a sign of overflow; a divisor of 0 and a shift of 64 bits or more
 * give the results their functions name. A qword lies on a 4-byte boundary,
 * which is not checked; only the destination of qw_equ may lie at any
 * address.
 *
 * Example: octets sent, counted past 2^32, in thousands and in bits.
 *
 * @code
 * #include "lumo/qword.h"
 *
 * uint16_t count_octets(void) {
 *   qword octets, kilo;
 *   qw_set(octets, 0, 0xFFFFFFF0u);              // 2^32 - 16 octets sent so far
 *   qw_inc(octets, 1460);                        // carries into the high word: 1, 1444
 *   uint16_t rest = qw_div(kilo, octets, 1000);  // kilo = 4294968, rest = 740
 *   qw_shift(octets, 3);                         // octets to bits: high 8, low 11552
 *   return rest;
 * }
 * @endcode
 */
#ifndef LUMO_QWORD_H
#define LUMO_QWORD_H

#include <stdint.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

typedef uint32_t qword[2];

/* qw := high * 2^32 + low. */
LUMO_API void qw_set(qword qw, uint32_t high, uint32_t low);

/* The high word (element 1) and the low word (element 0). */
LUMO_API uint32_t qw_hi(const qword qw);
LUMO_API uint32_t qw_lo(const qword qw);

/* Copies the source's eight bytes. */
LUMO_API void qw_equ(qword dst, const qword src);

/* qw := qw + addend, and qw := qw - subtrahend, modulo 2^64. */
LUMO_API void qw_inc(qword qw, uint32_t addend);
LUMO_API void qw_dec(qword qw, uint32_t subtrahend);

/* sum := a + b; difference := a - b, modulo 2^64. */
LUMO_API void qw_add(qword sum, const qword a, const qword b);
LUMO_API void qw_sub(qword difference, const qword a, const qword b);

/* product := low 64 bits of multiplicand * multiplier. */
LUMO_API void qw_mul(qword product, const qword multiplicand, uint32_t multiplier);

/*
 * quotient := dividend / divisor, rounded down; returns the remainder.
 * A divisor of 0 gives a zero quotient and returns the dividend's low 16 bits.
 */
LUMO_API uint16_t qw_div(qword quotient, const qword dividend, uint16_t divisor);

/*
 * quotient := dividend >> exponent, exact for every exponent (zero from 64
 * on); returns dividend mod 2^exponent cut to its low 16 bits, which is the
 * exact remainder for exponents up to 16.
 */
LUMO_API uint16_t qw_div_by_power_of_2(qword quotient, const qword dividend, uint32_t exponent);

/* Unsigned comparison: 1 if a > b, -1 if a < b, 0 if equal. */
LUMO_API int32_t qw_cmp(const qword a, const qword b);

/*
 * Logical shift of the whole value: left by count when count > 0, right by
 * -count when count < 0. A magnitude of 64 or more leaves 0.
 */
LUMO_API void qw_shift(qword qw, int32_t count);

LUMO_EXTERN_C_END

#endif /* LUMO_QWORD_H */
