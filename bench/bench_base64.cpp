// DecodeBase64 side by side with two peers in one run:
//   - GLib's g_base64_decode_step, which skips what is not Base64 as we do;
//   - modp_b64_decode, strict and fast, which refuses white space and so runs
//     on the clean inputs only.
// Inputs: (a) one 60-character SDP sprop-parameter-sets value, (b) 1 MiB of
// clean Base64, (c) 1 MiB wrapped at 76 columns with CRLF, (d) values of 20,
// 40, 60 and 80 characters, the sizes an SDP's parameter sets come in, each
// without padding and with it (one '=' at 20 and 60, two at 40 and 80). The peers get the
// input length for free; DecodeBase64 finds it itself. After the run a
// summary prints the time ratios against each peer and each decoder's
// throughput (with repetitions, of the median repetition). A steady reading
// on a busy machine:
//   bench_base64 --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <glib.h>
#include <modp_b64.h>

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
#include "median_reporter.h"

namespace {

using byte_string = std::vector<uint8_t>;

// Well-formed text for the inputs, from the model shared with the tests.
using lumo_test::encode;

// 45 bytes shaped like an H.264 high-profile SPS followed by its PPS, as one
// sprop-parameter-sets value of 60 characters.
byte_string sprop_bytes() {
  return {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01, 0x10, 0x00, 0x00, 0x03,
          0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x83, 0x19, 0x60, 0x00, 0x00, 0x00, 0x01,
          0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0xB0, 0x00};
}

byte_string random_bytes(size_t size) {
  std::mt19937 rng(1);
  byte_string bytes(size);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::string wrap_crlf(const std::string &clean) {
  std::string text;
  for (size_t i = 0; i < clean.size(); i += 76) text += clean.substr(i, 76) + "\r\n";
  return text;
}

// The SDP-sized values: their length, and the '=' the padded one ends in.
struct sdp_size {
  size_t characters;
  size_t padding;
};
constexpr sdp_size sdp_sizes[] = {{20, 1}, {40, 2}, {60, 1}, {80, 2}};

std::string sdp_name(const sdp_size &size, bool padded) {
  return "sdp" + std::to_string(size.characters) +
         (padded ? "_pad" + std::to_string(size.padding) : "");
}

struct sample {
  std::string text;
  byte_string bytes;
};

std::map<std::string, sample> &inputs() {
  static std::map<std::string, sample> all = [] {
    std::map<std::string, sample> m;
    const byte_string sprop = sprop_bytes();
    m["sprop"] = {encode(sprop), sprop};
    const byte_string clean = random_bytes(768 * 1024);  // 1 MiB of text
    m["clean_1MiB"] = {encode(clean), clean};
    const byte_string wrapped = random_bytes(768 * 1024 * 76 / 78);  // 1 MiB with the CRLFs
    m["crlf76_1MiB"] = {wrap_crlf(encode(wrapped)), wrapped};
    for (const sdp_size &size : sdp_sizes) {
      const byte_string whole = random_bytes(size.characters / 4 * 3);
      m[sdp_name(size, false)] = {encode(whole), whole};
      const byte_string padded(whole.begin(), whole.end() - static_cast<long>(size.padding));
      m[sdp_name(size, true)] = {encode(padded), padded};
    }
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

using decoder = size_t (*)(const std::string &, uint8_t *);

void run_decoder(benchmark::State &state, const std::string &input_name, decoder decode) {
  const sample &input = inputs().at(input_name);
  std::vector<uint8_t> out(input.text.size() / 4 * 3 + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(input.text, out.data()));
    benchmark::ClobberMemory();
  }
}

// Every decoder must give the right bytes before its time means anything.
bool check(const char *name, decoder decode, const sample &input) {
  std::vector<uint8_t> out(input.text.size() / 4 * 3 + 8);
  const size_t n = decode(input.text, out.data());
  if (n == input.bytes.size() && std::memcmp(out.data(), input.bytes.data(), n) == 0) return true;
  std::fprintf(stderr, "%s decodes wrongly (%zu bytes)\n", name, n);
  return false;
}

void print_speeds(const lumo_bench::median_reporter &reporter) {
  std::printf("\nInput characters decoded per second (from the same times as the ratios)\n");
  for (const auto &[input_name, input] : inputs())
    for (const char *peer : {"lumo", "glib", "modp"}) {
      const double ns = reporter.ns(input_name + "/" + peer);
      if (ns > 0)
        std::printf("  %-18s %-5s %8.0f MB/s\n", input_name.c_str(), peer,
                    input.text.size() * 1e3 / ns);
    }
}

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  using lumo_bench::print_ratio;
  print_ratio(reporter, "(a) 60-char sprop value: DecodeBase64 / modp_b64", "sprop/lumo",
              "sprop/modp", "(goal <= 1.0)");
  print_ratio(reporter, "(b) 1 MiB clean: DecodeBase64 / modp_b64", "clean_1MiB/lumo",
              "clean_1MiB/modp", "(goal <= 1.25)");
  print_ratio(reporter, "(c) 1 MiB CRLF-wrapped: DecodeBase64 / GLib", "crlf76_1MiB/lumo",
              "crlf76_1MiB/glib", "(goal <= 0.33, i.e. >= 3x GLib's throughput)");
  for (const sdp_size &size : sdp_sizes)
    for (bool padded : {false, true}) {
      const std::string name = sdp_name(size, padded);
      const std::string what = "(d) " + std::to_string(size.characters) + "-char value" +
                               (padded ? ", " + std::to_string(size.padding) + " '='" : "") +
                               ": DecodeBase64 / modp_b64";
      print_ratio(reporter, what.c_str(), name + "/lumo", name + "/modp", "(goal <= 1.0)");
    }
  print_ratio(reporter, "(a) DecodeBase64 / GLib", "sprop/lumo", "sprop/glib", "(for reference)");
  print_ratio(reporter, "(b) DecodeBase64 / GLib", "clean_1MiB/lumo", "clean_1MiB/glib",
              "(for reference)");
  print_speeds(reporter);
}

}  // namespace

int main(int argc, char **argv) {
  struct contender {
    const char *name;
    decoder decode;
    bool clean_only;
  };
  const contender contenders[] = {
      {"lumo", decode_lumo, false}, {"glib", decode_glib, false}, {"modp", decode_modp, true}};
  bool ok = true;
  for (const auto &[input_name, input] : inputs()) {
    for (const contender &peer : contenders) {
      if (peer.clean_only && input_name == "crlf76_1MiB") continue;
      ok = check(peer.name, peer.decode, input) && ok;
      const std::string name = input_name + "/" + peer.name;
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        run_decoder(state, input_name, peer.decode);
      })->Unit(benchmark::kNanosecond);
    }
  }
  if (!ok) return 1;

  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
