/*
 * lumo/qword.h - unsigned 64-bit arithmetic on two 32-bit words.
 *
 * A qword holds a 64-bit value as two 32-bit words: element 0 is the low
 * word and element 1 the high word, so on a little-endian machine its eight
 * bytes read as one little-endian 64-bit integer. Every function takes its
 * qwords by address, works with 32-bit operations only, and wraps modulo
 * 2^64 without reporting overflow. Each function reads all of its operands
 * before it stores its result, so a result may be the same object as any
 * operand. A qword lies on a 4-byte boundary; only the destination of
 * qw_equ may lie at any address. No function checks for null.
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

/* Copies the source's eight bytes; the destination may lie at any address. */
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
