// Drives DecodeBase64 with the input as text (a NUL in it ends the text
// early, as it would for a caller), differentially against a plain model of
// the decoding rules. Checks that the result never exceeds 3 * (n / 4) bytes
// for a text of n characters, that nothing past the result is written, and,
// with an output of exactly the result's size, that nothing overruns it.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lumo/base64.h"

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's value: its place in the alphabet, 0 for '=', -1 otherwise.
int model_value(unsigned char c) {
  if (c == '=') return 0;
  const size_t at = kAlphabet.find(static_cast<char>(c));
  return at == std::string::npos || c == 0 ? -1 : static_cast<int>(at);
}

// The decoder's result for text (which holds no NUL), step by step.
std::vector<uint8_t> model_decode(const std::string &text) {
  std::vector<int> values;
  for (unsigned char c : text)
    if (model_value(c) >= 0) values.push_back(model_value(c));
  if (text.empty() || values.size() % 4 != 0) return {};
  long pad = 0;
  for (size_t i = text.size() - 1; i >= 1; --i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (model_value(c) > 0) break;
    if (c == '=') ++pad;
  }
  const long length = static_cast<long>(values.size() / 4 * 3) - pad;
  if (length < 1) return {};
  std::vector<uint8_t> bytes;
  for (size_t g = 0; g < values.size(); g += 4) {
    const uint32_t n = (uint32_t(values[g]) << 18) | (uint32_t(values[g + 1]) << 12) |
                       (uint32_t(values[g + 2]) << 6) | uint32_t(values[g + 3]);
    bytes.push_back(uint8_t(n >> 16));
    bytes.push_back(uint8_t(n >> 8));
    bytes.push_back(uint8_t(n));
  }
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

[[noreturn]] void mismatch(const char *what) {
  fprintf(stderr, "DecodeBase64 mismatch: %s\n", what);
  abort();
}

constexpr uint8_t kUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exactly sized heap copy, so the sanitizer sees any read past the NUL.
  std::vector<char> input(data, data + size);
  input.push_back('\0');
  const std::string text(input.data());
  const std::vector<uint8_t> expected = model_decode(text);

  // An output of the documented bound, prefilled: the result must fit it,
  // match the model and leave every byte after it alone.
  const size_t bound = text.size() / 4 * 3;
  std::vector<uint8_t> room(bound + 1, kUntouched);
  const int32_t result = DecodeBase64(input.data(), room.data());
  if (result < 0 || static_cast<size_t>(result) > bound) mismatch("result beyond 3 * (n / 4)");
  if (static_cast<size_t>(result) != expected.size()) mismatch("length");
  if (!expected.empty() && memcmp(room.data(), expected.data(), expected.size()) != 0) mismatch("bytes");
  for (size_t i = expected.size(); i < room.size(); ++i)
    if (room[i] != kUntouched) mismatch("wrote past the result");

  // An output of exactly the result's size: the sanitizer catches an overrun.
  if (!expected.empty()) {
    std::vector<uint8_t> exact(expected.size());
    if (DecodeBase64(input.data(), exact.data()) != result || exact != expected) mismatch("exact output");
  }
  return 0;
}
