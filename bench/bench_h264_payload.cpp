// The H.264 packetiser of the call's video against the copy it cannot do
// without, all in one run:
// - h264_packetiser cutting one NAL unit into payloads at the default
//   1200-byte MTU: 1200 bytes (two FU-A fragments, 1186 and 13 bytes, their
//   headers written with b_packb) and 1100 bytes (one single NAL unit
//   packet), the bytes moved with b_copy;
// - memcpy of the same bytes to the same places of the same payloads, with
//   no header written: what any packetiser must spend;
// - b_copy alone doing those copies: the library's share of the cost.
// After the run the ratios are printed with their goal.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "lumo/bit_copy.h"
#include "median_reporter.h"

extern "C" {
#include "h264_payload.h"
}

namespace {

constexpr size_t mtu = H264_MTU_DEFAULT, room = mtu - 12;

// The unit and the payloads lie 2 KiB apart modulo 4 KiB, so that neither
// side runs into the processor's 4 KiB store-to-load aliasing (as in
// bench_bits); payloads are as far apart as a datagram buffer is long.
constexpr size_t payload_stride = 1536;
alignas(4096) uint8_t arena[4096 + 2048 + 4 * payload_stride];

struct packets {
  uint8_t *payload[4] = {arena + 4096 + 2048, arena + 4096 + 2048 + payload_stride,
                         arena + 4096 + 2048 + 2 * payload_stride,
                         arena + 4096 + 2048 + 3 * payload_stride};
};

struct unit_bytes {
  const uint8_t *data() const { return arena; }
  size_t size() const { return length; }
  size_t length;
};

unit_bytes unit(size_t length) {
  std::mt19937 rng(6184);
  for (size_t i = 0; i < length; ++i) arena[i] = static_cast<uint8_t>(rng());
  arena[0] = 0x65;  // an IDR slice
  return {length};
}

void BM_h264_packetise(benchmark::State &state) {
  const unit_bytes u = unit(static_cast<size_t>(state.range(0)));
  const h264_nal nal = {u.data(), u.size()};
  packets out;
  for (auto _ : state) {
    h264_packetiser p;
    h264_packetiser_start(&p, &nal, 1, mtu);
    h264_packet_kind kind;
    bool last = false;
    for (unsigned i = 0; h264_packetiser_next(&p, out.payload[i], &kind, &last) != 0; ++i) {
    }
    benchmark::ClobberMemory();
  }
}

// The same bytes to the same offsets: after the two FU octets when the unit
// is fragmented (its header octet is not sent), at the start when it fits.
void BM_memcpy_into_packets(benchmark::State &state) {
  const unit_bytes u = unit(static_cast<size_t>(state.range(0)));
  packets out;
  for (auto _ : state) {
    if (u.size() <= room) {
      memcpy(out.payload[0], u.data(), u.size());
    } else {
      unsigned i = 0;
      for (size_t at = 1; at < u.size(); at += room - 2, ++i) {
        size_t n = u.size() - at < room - 2 ? u.size() - at : room - 2;
        memcpy(out.payload[i] + 2, u.data() + at, n);
      }
    }
    benchmark::ClobberMemory();
  }
}

// The same copies through b_copy alone: what the packetiser adds to the
// library's copy.
void BM_b_copy_into_packets(benchmark::State &state) {
  const unit_bytes u = unit(static_cast<size_t>(state.range(0)));
  packets out;
  for (auto _ : state) {
    if (u.size() <= room) {
      b_copy(u.data(), 0, out.payload[0], 0, static_cast<uint16_t>(8 * u.size()));
    } else {
      unsigned i = 0;
      for (size_t at = 1; at < u.size(); at += room - 2, ++i) {
        size_t n = u.size() - at < room - 2 ? u.size() - at : room - 2;
        b_copy(u.data() + at, 0, out.payload[i] + 2, 0, static_cast<uint16_t>(8 * n));
      }
    }
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_h264_packetise)->Arg(1200)->Arg(1100);
BENCHMARK(BM_memcpy_into_packets)->Arg(1200)->Arg(1100);
BENCHMARK(BM_b_copy_into_packets)->Arg(1200)->Arg(1100);

// The packetiser's bytes must be the unit's before its time means anything.
bool packetiser_agrees() {
  const unit_bytes u = unit(1200);
  const h264_nal nal = {u.data(), u.size()};
  packets out;
  h264_packetiser p;
  h264_packetiser_start(&p, &nal, 1, mtu);
  h264_packet_kind kind;
  bool last = false;
  size_t first = h264_packetiser_next(&p, out.payload[0], &kind, &last);
  size_t second = h264_packetiser_next(&p, out.payload[1], &kind, &last);
  return first == room && second == 2 + 1199 - (room - 2) && last &&
         memcmp(out.payload[0] + 2, u.data() + 1, room - 2) == 0 &&
         memcmp(out.payload[1] + 2, u.data() + 1 + room - 2, second - 2) == 0;
}

void print_ratios(const lumo_bench::median_reporter &reporter) {
  const auto ratio = [&](const char *what, const char *run, const char *peer, const char *goal) {
    lumo_bench::print_ratio(reporter, what, run, peer, goal);
  };
  ratio("packetise 1200-byte unit (2 FU-A) / memcpy of its bytes", "BM_h264_packetise/1200",
        "BM_memcpy_into_packets/1200", "(goal <= 1.5)");
  ratio("packetise 1100-byte unit (single) / memcpy of its bytes", "BM_h264_packetise/1100",
        "BM_memcpy_into_packets/1100", "");
  ratio("b_copy alone, the 1200-byte unit's copies / memcpy", "BM_b_copy_into_packets/1200",
        "BM_memcpy_into_packets/1200", "");
  ratio("b_copy alone, the 1100-byte unit's copy / memcpy", "BM_b_copy_into_packets/1100",
        "BM_memcpy_into_packets/1100", "");
}

}  // namespace

int main(int argc, char **argv) {
  if (!packetiser_agrees()) {
    std::fprintf(stderr, "the packetiser's fragments are not the unit's bytes\n");
    return 1;
  }
  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
