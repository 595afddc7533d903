// DecodeBase64 side by side with two peers in one run:
//   - GLib's g_base64_decode_step, which skips what is not Base64 as we do;
//   - modp_b64_decode, strict and fast, which refuses white space and so runs
//     on the clean inputs only.
// Inputs: (a) one 60-character SDP sprop-parameter-sets value, (b) 1 MiB of
// clean Base64, (c) 1 MiB wrapped at 76 columns with CRLF. The peers get the
// input length for free; DecodeBase64 finds it itself. After the run a
// summary prints the time ratios against each peer (with repetitions, of the
// fastest repetition of each). A steady reading on a busy machine:
//   bench_base64 --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <glib.h>
#include <modp_b64.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base64_model.h"
#include "lumo/base64.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Well-formed text for the inputs, from the model shared with the tests.
using lumo_test::encode;

// 45 bytes shaped like an H.264 high-profile SPS followed by its PPS, as one
// sprop-parameter-sets value of 60 characters.
Bytes sprop_bytes() {
  return {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01, 0x10, 0x00, 0x00, 0x03,
          0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x83, 0x19, 0x60, 0x00, 0x00, 0x00, 0x01,
          0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0xB0, 0x00};
}

Bytes random_bytes(size_t size) {
  std::mt19937 rng(1);
  Bytes bytes(size);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::string wrap_crlf(const std::string &clean) {
  std::string text;
  for (size_t i = 0; i < clean.size(); i += 76) text += clean.substr(i, 76) + "\r\n";
  return text;
}

struct Input {
  std::string text;
  Bytes bytes;
};

std::map<std::string, Input> &inputs() {
  static std::map<std::string, Input> all = [] {
    std::map<std::string, Input> m;
    const Bytes sprop = sprop_bytes();
    m["sprop"] = {encode(sprop), sprop};
    const Bytes clean = random_bytes(768 * 1024);  // 1 MiB of text
    m["clean_1MiB"] = {encode(clean), clean};
    const Bytes wrapped = random_bytes(768 * 1024 * 76 / 78);  // 1 MiB with the CRLFs
    m["crlf76_1MiB"] = {wrap_crlf(encode(wrapped)), wrapped};
    return m;
  }();
  return all;
}

size_t decode_lumo(const std::string &text, uint8_t *out) {
  return static_cast<size_t>(DecodeBase64(text.c_str(), out));
}

size_t decode_glib(const std::string &text, uint8_t *out) {
  gint state = 0;
  guint save = 0;
  return g_base64_decode_step(text.data(), text.size(), out, &state, &save);
}

size_t decode_modp(const std::string &text, uint8_t *out) {
  return modp_b64_decode(reinterpret_cast<char *>(out), text.data(), text.size());
}

using Decoder = size_t (*)(const std::string &, uint8_t *);

void run_decoder(benchmark::State &state, const std::string &input_name, Decoder decode) {
  const Input &input = inputs().at(input_name);
  std::vector<uint8_t> out(input.text.size() / 4 * 3 + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(input.text, out.data()));
    benchmark::ClobberMemory();
  }
}

// Every decoder must give the right bytes before its time means anything.
bool check(const char *name, Decoder decode, const Input &input) {
  std::vector<uint8_t> out(input.text.size() / 4 * 3 + 8);
  const size_t n = decode(input.text, out.data());
  if (n == input.bytes.size() && std::memcmp(out.data(), input.bytes.data(), n) == 0) return true;
  std::fprintf(stderr, "%s decodes wrongly (%zu bytes)\n", name, n);
  return false;
}

// Keeps each benchmark's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // With repetitions, the fastest one: other load on the machine only adds time.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string &name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

void print_ratio(const RatioReporter &r, const char *what, const std::string &ours,
                 const std::string &peer, const char *goal) {
  const double a = r.time(ours), b = r.time(peer);
  if (a <= 0 || b <= 0) return;
  std::printf("%-40s %6.2f   (%s)\n", what, a / b, goal);
}

void print_speeds(const RatioReporter &r) {
  std::printf("\nInput characters decoded per second (fastest repetition)\n");
  for (const auto &[input_name, input] : inputs())
    for (const char *peer : {"lumo", "glib", "modp"}) {
      const double ns = r.time(input_name + "/" + peer);
      if (ns > 0)
        std::printf("  %-18s %-5s %8.0f MB/s\n", input_name.c_str(), peer,
                    input.text.size() * 1e3 / ns);
    }
}

}  // namespace

int main(int argc, char **argv) {
  struct Peer {
    const char *name;
    Decoder decode;
    bool clean_only;
  };
  const Peer peers[] = {
      {"lumo", decode_lumo, false}, {"glib", decode_glib, false}, {"modp", decode_modp, true}};
  bool ok = true;
  for (const auto &[input_name, input] : inputs()) {
    for (const Peer &peer : peers) {
      if (peer.clean_only && input_name == "crlf76_1MiB") continue;
      ok = check(peer.name, peer.decode, input) && ok;
      const std::string name = input_name + "/" + peer.name;
      benchmark::RegisterBenchmark(
          name.c_str(),
          [=](benchmark::State &state) { run_decoder(state, input_name, peer.decode); })
          ->Unit(benchmark::kNanosecond)
          ->ComputeStatistics("min", [](const std::vector<double> &v) {
            return *std::min_element(v.begin(), v.end());
          });
    }
  }
  if (!ok) return 1;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nTime of DecodeBase64 / time of the peer (lower is better)\n");
  print_ratio(reporter, "(a) 60-char sprop value vs modp_b64", "sprop/lumo", "sprop/modp",
              "goal <= 1.5");
  print_ratio(reporter, "(b) 1 MiB clean vs modp_b64", "clean_1MiB/lumo", "clean_1MiB/modp",
              "goal <= 1.25");
  print_ratio(reporter, "(c) 1 MiB CRLF-wrapped vs GLib", "crlf76_1MiB/lumo", "crlf76_1MiB/glib",
              "goal <= 0.5, i.e. >= 2x GLib's throughput");
  print_ratio(reporter, "    (a) vs GLib", "sprop/lumo", "sprop/glib", "for reference");
  print_ratio(reporter, "    (b) vs GLib", "clean_1MiB/lumo", "clean_1MiB/glib", "for reference");
  print_speeds(reporter);
  return 0;
}
