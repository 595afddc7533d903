// The qw_ operations against native uint64_t doing the same work on the same
// data. Each benchmark walks an array of 1024 operands, so nothing is known
// at compile time, and hands every result to DoNotOptimize. The "call"
// peers put the native operation behind a non-inlined function, the cost a
// caller pays for any exported function; "inline" is the bare instruction.
// The ratios at the end divide each qw_ operation's time by its peers'.

#include <benchmark/benchmark.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "lumo/qword.h"
#include "median_reporter.h"

namespace {

constexpr size_t count = 1024;

// Parallel arrays: index i picks one operand from each. A qword takes two 32-bit words, so operand
// i of qa or qb starts at element 2 * i and those arrays are twice as long.
struct operands {
  std::vector<uint64_t> a, b;
  std::vector<uint32_t> word;
  std::vector<uint16_t> divisor;
  std::vector<int32_t> shift;
  std::vector<uint32_t> exponent;
  // The same values as qwords.
  std::vector<uint32_t> qa, qb;

  operands()
      : a(count),
        b(count),
        word(count),
        divisor(count),
        shift(count),
        exponent(count),
        qa(2 * count),
        qb(2 * count) {
    // The fixed seed gives each run the same operands, so ratios from separate runs compare the
    // same work. The order of the draws below matters too: adding or moving one changes the values
    // that follow.
    std::mt19937_64 rng(99);
    for (size_t i = 0; i < count; ++i) {
      a[i] = rng();
      b[i] = rng();
      word[i] = static_cast<uint32_t>(rng());
      // The range is 1 to 65535: never zero, which the native division could not take, and never
      // too wide for 16 bits.
      divisor[i] = static_cast<uint16_t>(1 + rng() % 65535);
      // The range is -63 to 63: a draw of 0 gives -63 and a draw of 126 gives 63. Both directions
      // occur, mixed at random.
      shift[i] = static_cast<int32_t>(rng() % 127) - 63;
      // The range is 0 to 32, both ends included.
      exponent[i] = static_cast<uint32_t>(rng() % 33);
      // The upper half is passed before the lower one; for 0x0000000100000002 the call gets 1,
      // then 2. Swapping them would make the two sides work on different numbers.
      qw_set(&qa[2 * i], static_cast<uint32_t>(a[i] >> 32), static_cast<uint32_t>(a[i]));
      qw_set(&qb[2 * i], static_cast<uint32_t>(b[i] >> 32), static_cast<uint32_t>(b[i]));
    }
  }
};

// Built on the first call and shared read-only afterwards. LOOP calls this before its timed loop,
// so filling the arrays is not measured.
const operands &data() {
  static const operands d;
  return d;
}

// Native peers behind a call, as the exported functions are.
__attribute__((noinline)) uint64_t call_add(uint64_t x, uint64_t y) { return x + y; }
__attribute__((noinline)) uint64_t call_sub(uint64_t x, uint64_t y) { return x - y; }
__attribute__((noinline)) uint64_t call_mul(uint64_t x, uint32_t m) { return x * m; }
// Gives the quotient through q and the remainder as the result, the shape of qw_div. The remainder
// is below d, so the cast to 16 bits loses nothing; d must not be zero.
__attribute__((noinline)) uint16_t call_div(uint64_t *q, uint64_t x, uint16_t d) {
  *q = x / d;
  return static_cast<uint16_t>(x % d);
}
__attribute__((noinline)) int32_t call_cmp(uint64_t x, uint64_t y) {
  return x > y ? 1 : (x < y ? -1 : 0);
}
// Positive counts shift left and negative ones right: -4 gives x >> 4. C++ leaves a shift of a
// 64-bit value by 64 or more undefined, hence the early return of 0.
__attribute__((noinline)) uint64_t call_shift(uint64_t x, int32_t c) {
  if (c >= 64 || c <= -64) return 0;
  return c >= 0 ? x << c : x >> -c;
}

// Supplies d and i to the body and expects a parameter named state. Because it declares d in the
// function's own scope, it can be used once per function. It takes a single argument, so a comma
// in the body must stand inside parentheses. One benchmark iteration covers all 1024 operands; the
// item count turns that into a rate per operation.
#define LOOP(body)                       \
  const operands &d = data();            \
  for (auto _ : state) {                 \
    for (size_t i = 0; i < count; ++i) { \
      body;                              \
    }                                    \
  }                                      \
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count))

void BM_qw_add(benchmark::State &state) {
  qword r;
  LOOP(qw_add(r, &d.qa[2 * i], &d.qb[2 * i]); benchmark::DoNotOptimize(r));
}
void BM_native_add_inline(benchmark::State &state) {
  LOOP(uint64_t r = d.a[i] + d.b[i]; benchmark::DoNotOptimize(r));
}
void BM_native_add_call(benchmark::State &state) {
  LOOP(uint64_t r = call_add(d.a[i], d.b[i]); benchmark::DoNotOptimize(r));
}

void BM_qw_sub(benchmark::State &state) {
  qword r;
  LOOP(qw_sub(r, &d.qa[2 * i], &d.qb[2 * i]); benchmark::DoNotOptimize(r));
}
void BM_native_sub_inline(benchmark::State &state) {
  LOOP(uint64_t r = d.a[i] - d.b[i]; benchmark::DoNotOptimize(r));
}
void BM_native_sub_call(benchmark::State &state) {
  LOOP(uint64_t r = call_sub(d.a[i], d.b[i]); benchmark::DoNotOptimize(r));
}

void BM_qw_inc(benchmark::State &state) {
  qword r;
  // qw_inc changes its argument in place, so the operand is first copied out of the shared, const
  // arrays. That copy is part of the measured time.
  LOOP(r[0] = d.qa[2 * i]; r[1] = d.qa[2 * i + 1]; qw_inc(r, d.word[i]);
       benchmark::DoNotOptimize(r));
}
void BM_native_inc_inline(benchmark::State &state) {
  LOOP(uint64_t r = d.a[i] + d.word[i]; benchmark::DoNotOptimize(r));
}
void BM_native_inc_call(benchmark::State &state) {
  // The 32-bit word widens to 64 bits without sign, so call_add serves here as well.
  LOOP(uint64_t r = call_add(d.a[i], d.word[i]); benchmark::DoNotOptimize(r));
}

void BM_qw_mul(benchmark::State &state) {
  qword r;
  LOOP(qw_mul(r, &d.qa[2 * i], d.word[i]); benchmark::DoNotOptimize(r));
}
void BM_native_mul_inline(benchmark::State &state) {
  LOOP(uint64_t r = d.a[i] * d.word[i]; benchmark::DoNotOptimize(r));
}
void BM_native_mul_call(benchmark::State &state) {
  LOOP(uint64_t r = call_mul(d.a[i], d.word[i]); benchmark::DoNotOptimize(r));
}

void BM_qw_div(benchmark::State &state) {
  qword r;
  LOOP(uint16_t rem = qw_div(r, &d.qa[2 * i], d.divisor[i]); benchmark::DoNotOptimize(r);
       benchmark::DoNotOptimize(rem));
}
void BM_native_div_inline(benchmark::State &state) {
  // Both results are handed over, so the compiler can drop neither the quotient nor the remainder.
  LOOP(uint64_t q = d.a[i] / d.divisor[i]; auto rem = static_cast<uint16_t>(d.a[i] % d.divisor[i]);
       benchmark::DoNotOptimize(q); benchmark::DoNotOptimize(rem));
}
void BM_native_div_call(benchmark::State &state) {
  LOOP(uint64_t q; uint16_t rem = call_div(&q, d.a[i], d.divisor[i]); benchmark::DoNotOptimize(q);
       benchmark::DoNotOptimize(rem));
}

void BM_qw_div_by_power_of_2(benchmark::State &state) {
  qword r;
  LOOP(uint16_t rem = qw_div_by_power_of_2(r, &d.qa[2 * i], d.exponent[i]);
       benchmark::DoNotOptimize(r); benchmark::DoNotOptimize(rem));
}
void BM_native_div_by_power_of_2_inline(benchmark::State &state) {
  // The mask keeps the n low bits: n = 4 gives 15, n = 0 gives 0 and so no remainder. The 1 must
  // be 64 bits wide, since n reaches 32. For n above 16 the cast keeps just the low 16 bits of the
  // remainder.
  LOOP(const uint32_t n = d.exponent[i]; uint64_t q = d.a[i] >> n;
       auto rem = static_cast<uint16_t>(d.a[i] & ((uint64_t{1} << n) - 1));
       benchmark::DoNotOptimize(q); benchmark::DoNotOptimize(rem));
}

void BM_qw_cmp(benchmark::State &state) {
  LOOP(int32_t c = qw_cmp(&d.qa[2 * i], &d.qb[2 * i]); benchmark::DoNotOptimize(c));
}
void BM_native_cmp_inline(benchmark::State &state) {
  LOOP(int32_t c = d.a[i] > d.b[i] ? 1 : (d.a[i] < d.b[i] ? -1 : 0); benchmark::DoNotOptimize(c));
}
void BM_native_cmp_call(benchmark::State &state) {
  LOOP(int32_t c = call_cmp(d.a[i], d.b[i]); benchmark::DoNotOptimize(c));
}

void BM_qw_shift(benchmark::State &state) {
  qword r;
  // As with qw_inc, the shift works in place on a copy, and the copy is timed.
  LOOP(r[0] = d.qa[2 * i]; r[1] = d.qa[2 * i + 1]; qw_shift(r, d.shift[i]);
       benchmark::DoNotOptimize(r));
}
void BM_native_shift_inline(benchmark::State &state) {
  // The same range test as in call_shift, so that the two native peers differ by the call alone.
  LOOP(const int32_t c = d.shift[i];
       uint64_t r = c >= 64 || c <= -64 ? 0 : (c >= 0 ? d.a[i] << c : d.a[i] >> -c);
       benchmark::DoNotOptimize(r));
}
void BM_native_shift_call(benchmark::State &state) {
  LOOP(uint64_t r = call_shift(d.a[i], d.shift[i]); benchmark::DoNotOptimize(r));
}

void BM_qw_equ(benchmark::State &state) {
  qword r;
  LOOP(qw_equ(r, &d.qa[2 * i]); benchmark::DoNotOptimize(r));
}
void BM_native_equ_inline(benchmark::State &state) {
  LOOP(uint64_t r = d.a[i]; benchmark::DoNotOptimize(r));
}

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  // Each operation against the bare instruction and, where there is one,
  // the same instruction behind a call.
  for (const char *op :
       {"add", "sub", "inc", "mul", "div", "div_by_power_of_2", "cmp", "shift", "equ"}) {
    // These strings must match the registered function names: "add" looks up BM_qw_add,
    // BM_native_add_inline and BM_native_add_call. Renaming a benchmark means changing the list
    // above too.
    const std::string ours = std::string("BM_qw_") + op, native = std::string("BM_native_") + op;
    const std::string inline_what = std::string("qw_") + op + " / native inline";
    const std::string call_what = std::string("qw_") + op + " / native behind a call";
    lumo_bench::print_ratio(reporter, inline_what.c_str(), ours, native + "_inline");
    lumo_bench::print_ratio(reporter, call_what.c_str(), ours, native + "_call");
  }
}

}  // namespace

// Each function needs its line here to run at all, and its name becomes the key print_ratios looks
// up.
BENCHMARK(BM_qw_add);
BENCHMARK(BM_native_add_inline);
BENCHMARK(BM_native_add_call);
BENCHMARK(BM_qw_sub);
BENCHMARK(BM_native_sub_inline);
BENCHMARK(BM_native_sub_call);
BENCHMARK(BM_qw_inc);
BENCHMARK(BM_native_inc_inline);
BENCHMARK(BM_native_inc_call);
BENCHMARK(BM_qw_mul);
BENCHMARK(BM_native_mul_inline);
BENCHMARK(BM_native_mul_call);
BENCHMARK(BM_qw_div);
BENCHMARK(BM_native_div_inline);
BENCHMARK(BM_native_div_call);
BENCHMARK(BM_qw_div_by_power_of_2);
BENCHMARK(BM_native_div_by_power_of_2_inline);
BENCHMARK(BM_qw_cmp);
BENCHMARK(BM_native_cmp_inline);
BENCHMARK(BM_native_cmp_call);
BENCHMARK(BM_qw_shift);
BENCHMARK(BM_native_shift_inline);
BENCHMARK(BM_native_shift_call);
BENCHMARK(BM_qw_equ);
BENCHMARK(BM_native_equ_inline);

int main(int argc, char **argv) {
  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
