// The obvious scalar bit copy that the short runs of b_copy are measured
// against, on the host (bench_bits) and on the handset's cycle model
// (bit_copy_calls, traced by arm_cycles.sh).
#ifndef LUMO_BENCH_SCALAR_COPY_H
#define LUMO_BENCH_SCALAR_COPY_H

#include <cstdint>
#include <cstring>

namespace lumo_bench {

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

inline void store_be64(uint8_t *p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// Destination word w (64 bits from the run's first destination byte) from
// two unaligned big-endian loads of the source, and the first and the last
// word merged with what the destination held. It reads and writes whole
// words, so it touches up to 8 bytes before the source run and up to 15
// after either run. Kept out of line, as a call into the library is:
// inlined into the benchmark's loop, all the work that depends only on the
// positions and the count would be done once for every iteration. It starts
// a cache line, as b_copy does: where its code falls among the lines moves
// its time by a tenth from one build to the next.
[[gnu::noinline, gnu::aligned(64)]] inline void scalar_copy(const uint8_t *src, uint32_t s,
                                                            uint8_t *dst, uint32_t d, unsigned n) {
  if (n == 0) return;
  const unsigned d_off = d % 8, s_off = s % 8;
  // The source bit that lands on the top of the first destination byte
  // lies q bits into in[0].
  const uint8_t *in = src + s / 8 - (s_off < d_off ? 1 : 0);
  const unsigned q = (s_off + 8 - d_off) % 8;
  uint8_t *out = dst + d / 8;
  const unsigned span = d_off + n, last = (span - 1) / 64;
  const auto word = [=](unsigned w) {
    const uint64_t hi = load_be64(in + 8 * w), lo = load_be64(in + 8 * w + 8);
    return q == 0 ? hi : (hi << q) | (lo >> (64 - q));
  };
  const auto merge = [=](unsigned w, uint64_t keep) {
    store_be64(out + 8 * w, (word(w) & ~keep) | (load_be64(out + 8 * w) & keep));
  };
  const uint64_t keep_first = d_off == 0 ? 0 : ~uint64_t{0} << (64 - d_off);
  const unsigned after = 64 * (last + 1) - span;
  const uint64_t keep_last = after == 0 ? 0 : (uint64_t{1} << after) - 1;
  if (last == 0) {
    merge(0, keep_first | keep_last);
    return;
  }
  merge(0, keep_first);
  for (unsigned w = 1; w < last; ++w) store_be64(out + 8 * w, word(w));
  merge(last, keep_last);
}

}  // namespace lumo_bench

#endif  // LUMO_BENCH_SCALAR_COPY_H
