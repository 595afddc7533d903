// Bit-stream packing against its peers, all in one run:
// - b_copy of 480-bit and 65535-bit runs, at equal offsets (3 -> 3) and at
//   unequal offsets (3 -> 5), against memcpy of the same byte count and
//   against a plain per-byte shifted copy (one destination byte per step,
//   an accumulator carrying the shifted-out bits);
// - b_copy of the runs a voice frame makes (132, 253, 477 and 480 bits: the
//   AMR-WB frames of 6.60, 12.65 and 23.85 kbit/s and a 60-byte row) at
//   both offset pairs against the obvious scalar copy: 64 destination bits
//   a step, each from two unaligned big-endian loads, with one masked
//   read-modify-write word at each end;
// - b_copy_litend_to_bigend_word at the same sizes and offsets;
// - b_unpackd and b_packd of 32-bit fields at random positions.
// After the run the ratios that matter are printed, with their goals.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "lumo/bit_copy.h"
#include "lumo/bit_pack.h"
#include "median_reporter.h"
#include "scalar_copy.h"

namespace {

constexpr size_t buffer_bytes = 8192 + 64;

// The scalar reference reads and writes up to 16 bytes beyond either end of
// a run, so both buffers start 64 bytes into the arena and have as many
// bytes spare after them; the alignment to a cache line stays.
constexpr size_t pad = 64;

// Source and destination lie 2 KiB apart modulo 4 KiB, so that neither side
// runs into the processor's 4 KiB store-to-load aliasing on every line.
alignas(4096) uint8_t arena[4 * 8192];

uint8_t *source_buffer() {
  static bool filled = [] {
    std::mt19937 rng(1);
    for (size_t i = 0; i < buffer_bytes + 2 * pad; ++i) arena[i] = static_cast<uint8_t>(rng());
    return true;
  }();
  (void)filled;
  return arena + pad;
}

uint8_t *destination_buffer() { return arena + 2 * 8192 + 2048 + pad; }

// The per-byte copy, one source byte read and one destination byte stored
// per step; kept from vectorising so that it stays the per-byte reference.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void per_byte_copy(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, unsigned n)
{
  if (n == 0) return;
  const uint8_t *sp = src + s / 8;
  uint8_t *dp = dst + d / 8;
  const unsigned s_off = s % 8, d_off = d % 8;
  unsigned acc = 0, fill = 0;
  if (d_off != 0) {
    acc = *dp & (0xFF00u >> d_off) & 0xFFu;
    fill = d_off;
  }
  if (s_off != 0) {
    const unsigned k = std::min(8u - s_off, n);
    const unsigned bits = (*sp << s_off) & (0xFF00u >> k) & 0xFFu;
    acc |= bits >> fill;
    if (fill + k > 8) {
      *dp++ = static_cast<uint8_t>(acc);
      acc = (bits << (8 - fill)) & 0xFFu;
    }
    fill = fill + k > 8 ? fill + k - 8 : fill + k;
    n -= k;
    ++sp;
    if (n != 0 && fill == 8) {
      *dp++ = static_cast<uint8_t>(acc);
      acc = 0;
      fill = 0;
    }
  }
  const unsigned r = fill;
  for (; n >= 8; n -= 8) {
    const unsigned b = *sp++;
    if (r == 0) {
      *dp++ = static_cast<uint8_t>(b);
    } else {
      *dp++ = static_cast<uint8_t>(acc | (b >> r));
      acc = (b << (8 - r)) & 0xFFu;
    }
  }
  if (n != 0) {
    const unsigned t = *sp & (0xFF00u >> n) & 0xFFu;
    acc |= t >> fill;
    if (fill + n > 8) {
      *dp++ = static_cast<uint8_t>(acc);
      acc = (t << (8 - fill)) & 0xFFu;
    }
    fill = fill + n > 8 ? fill + n - 8 : fill + n;
  }
  if (fill == 0) return;
  if (fill < 8) acc |= *dp & (0xFFu >> fill);
  *dp = static_cast<uint8_t>(acc);
}

void BM_memcpy(benchmark::State &state) {
  const size_t count = static_cast<size_t>(state.range(0));
  uint8_t *src = source_buffer(), *dst = destination_buffer();
  for (auto _ : state) {
    std::memcpy(dst, src, count);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count));
}

template <void (*Copy)(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint16_t)>
void copy_bench(benchmark::State &state) {
  const uint16_t n = static_cast<uint16_t>(state.range(0));
  const uint32_t s = static_cast<uint32_t>(state.range(1)),
                 d = static_cast<uint32_t>(state.range(2));
  uint8_t *src = source_buffer(), *dst = destination_buffer();
  for (auto _ : state) {
    Copy(src, s, dst, d, n);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ((n + 7) / 8));
}

void reference_entry(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint16_t n) {
  per_byte_copy(src, s, dst, d, n);
}

void scalar_entry(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint16_t n) {
  lumo_bench::scalar_copy(src, s, dst, d, n);
}

void word_entry(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint16_t n) {
  b_copy_litend_to_bigend_word(src, s, dst, d, n);
}

void BM_b_copy(benchmark::State &state) { copy_bench<b_copy>(state); }
void BM_per_byte(benchmark::State &state) { copy_bench<reference_entry>(state); }
void BM_scalar(benchmark::State &state) { copy_bench<scalar_entry>(state); }
void BM_word_copy(benchmark::State &state) { copy_bench<word_entry>(state); }

void BM_word_copy_s1d0(benchmark::State &state) {
  const uint16_t n = static_cast<uint16_t>(state.range(0));
  uint8_t *src = source_buffer(), *dst = destination_buffer();
  for (auto _ : state) {
    b_copy_ltobw_s1d0(src, dst, n);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ((n + 7) / 8));
}

constexpr int fields = 1024;

std::vector<uint32_t> field_positions() {
  std::mt19937 rng(2);
  std::vector<uint32_t> pos(fields);
  for (uint32_t &p : pos) p = rng() % (8 * 4096 - 32);
  return pos;
}

void BM_b_unpackd(benchmark::State &state) {
  const std::vector<uint32_t> pos = field_positions();
  const uint8_t *src = source_buffer();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t p : pos) sum += b_unpackd(src, p, 32);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * fields);
}

void BM_b_packd(benchmark::State &state) {
  const std::vector<uint32_t> pos = field_positions();
  uint8_t *dst = destination_buffer();
  for (auto _ : state) {
    uint32_t v = 0x9E3779B9u;
    for (uint32_t p : pos) b_packd(v += 0x7F4A7C15u, dst, p, 32);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * fields);
}

// The run lengths of a voice frame, and the longest run.
constexpr int short_runs[] = {132, 253, 477, 480};

void copy_sizes(benchmark::internal::Benchmark *b) {
  for (int n : short_runs) b->Args({n, 3, 3})->Args({n, 3, 5});
  b->Args({65535, 3, 3})->Args({65535, 3, 5});
}

void short_sizes(benchmark::internal::Benchmark *b) {
  for (int n : short_runs) b->Args({n, 3, 3})->Args({n, 3, 5});
}

BENCHMARK(BM_memcpy)->Arg(60)->Arg(8192);
BENCHMARK(BM_b_copy)->Apply(copy_sizes);
BENCHMARK(BM_scalar)->Apply(short_sizes);
BENCHMARK(BM_per_byte)->Args({480, 3, 5})->Args({65535, 3, 5});
BENCHMARK(BM_word_copy)->Apply(copy_sizes);
BENCHMARK(BM_word_copy_s1d0)->Arg(480)->Arg(65535);
BENCHMARK(BM_b_unpackd);
BENCHMARK(BM_b_packd);

// The references and b_copy must agree before their times mean anything.
// The scalar copy writes into a buffer with room on both sides.
bool reference_agrees() {
  std::vector<uint8_t> a(buffer_bytes, 0x5A), b(buffer_bytes, 0x5A),
      c(buffer_bytes + 2 * pad, 0x5A);
  for (unsigned n : {480u, 65535u, 1u, 7u, 9u, 100u, 132u, 253u, 477u, 64u, 65u})
    for (uint32_t s : {0u, 3u, 5u})
      for (uint32_t d : {0u, 3u, 5u}) {
        per_byte_copy(source_buffer(), s, a.data(), d, n);
        b_copy(source_buffer(), s, b.data(), d, static_cast<uint16_t>(n));
        lumo_bench::scalar_copy(source_buffer(), s, c.data() + pad, d, n);
        if (a != b || !std::equal(b.begin(), b.end(), c.begin() + pad)) return false;
      }
  return true;
}

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  const auto ratio = [&](const char *what, const char *run, const char *peer, const char *goal) {
    lumo_bench::print_ratio(reporter, what, run, peer, goal);
  };
  const char *const eq_long = "BM_b_copy/65535/3/3", *const ne_long = "BM_b_copy/65535/3/5";
  const char *const eq_short = "BM_b_copy/480/3/3", *const ne_short = "BM_b_copy/480/3/5";
  ratio("b_copy 65535 bits, equal offsets / memcpy 8192 bytes", eq_long, "BM_memcpy/8192",
        "(goal <= 1.05)");
  ratio("b_copy 65535 bits, unequal offsets / memcpy 8192 bytes", ne_long, "BM_memcpy/8192",
        "(goal <= 2.0)");
  ratio("per-byte reference / b_copy, 65535 bits unequal", "BM_per_byte/65535/3/5", ne_long,
        "(goal >= 5)");
  ratio("per-byte reference / b_copy, 480 bits unequal", "BM_per_byte/480/3/5", ne_short, "");
  ratio("b_copy 480 bits, equal offsets / memcpy 60 bytes", eq_short, "BM_memcpy/60",
        "(goal <= 3)");
  ratio("b_copy 480 bits, unequal offsets / memcpy 60 bytes", ne_short, "BM_memcpy/60",
        "(goal <= 3)");
  ratio("word copy / b_copy, 65535 bits equal", "BM_word_copy/65535/3/3", eq_long, "(goal <= 1.5)");
  ratio("word copy / b_copy, 65535 bits unequal", "BM_word_copy/65535/3/5", ne_long,
        "(goal <= 1.5)");
  // The 132-bit frame is shorter than the sizes the goals are set for.
  for (const bool scalar : {true, false})
    for (int n : short_runs)
      for (const bool equal : {true, false}) {
        char what[80], run[40], peer[40];
        const int d = equal ? 3 : 5;
        std::snprintf(what, sizeof what, "%s, %d bits, %s",
                      scalar ? "b_copy / scalar reference" : "word copy / b_copy", n,
                      equal ? "equal" : "unequal");
        std::snprintf(run, sizeof run, "%s/%d/3/%d", scalar ? "BM_b_copy" : "BM_word_copy", n, d);
        std::snprintf(peer, sizeof peer, "%s/%d/3/%d", scalar ? "BM_scalar" : "BM_b_copy", n, d);
        const char *goal = n == 132 ? "" : scalar ? "(goal <= 1.0)" : "(goal <= 1.1)";
        ratio(what, run, peer, goal);
      }
  ratio("b_copy_ltobw_s1d0 / b_copy, 65535 bits unequal", "BM_word_copy_s1d0/65535", ne_long, "");
}

}  // namespace

int main(int argc, char **argv) {
  if (!reference_agrees()) {
    std::fprintf(stderr, "the references and b_copy disagree\n");
    return 1;
  }
  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
