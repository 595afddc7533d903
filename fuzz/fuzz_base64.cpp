// Drives DecodeBase64 with the input as text (a NUL in it ends the text
// early, as it would for a caller), differentially against a plain model of
// the decoding rules. Checks that the result never exceeds 3 * (n / 4) bytes
// for a text of n characters, that nothing past the result is written, and,
// with an output of exactly the result's size, that nothing overruns it.
//
// One input in 16 is also decoded repeated into a text of 4,000 to 70,000
// characters (the length from its first bytes): long runs, unbroken when
// the input is, which the fuzzer would not otherwise grow to within its
// bounded runs. They are the costly inputs: most of a bounded run is theirs.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64_model.h"
#include "lumo/base64.h"

namespace {

using lumo_test::model_decode;

[[noreturn]] void mismatch(const char *what) {
  fprintf(stderr, "DecodeBase64 mismatch: %s\n", what);
  abort();
}

constexpr uint8_t untouched = 0xA5;

// Decodes the text (which holds no NUL) and checks the result.
void check_text(const std::string &text) {
  // An exactly sized heap copy, so the sanitizer sees any read past the NUL.
  const std::vector<char> input(text.c_str(), text.c_str() + text.size() + 1);
  const std::vector<uint8_t> expected = model_decode(text);

  // An output of the documented bound, prefilled: the result must fit it,
  // match the model and leave every byte after it alone.
  const size_t bound = text.size() / 4 * 3;
  std::vector<uint8_t> room(bound + 1, untouched);
  const int32_t result = DecodeBase64(input.data(), room.data());
  if (result < 0 || static_cast<size_t>(result) > bound) mismatch("result beyond 3 * (n / 4)");
  if (static_cast<size_t>(result) != expected.size()) mismatch("length");
  if (!expected.empty() && memcmp(room.data(), expected.data(), expected.size()) != 0)
    mismatch("bytes");
  for (size_t i = expected.size(); i < room.size(); ++i)
    if (room[i] != untouched) mismatch("wrote past the result");

  // An output of exactly the result's size: the sanitizer catches an overrun.
  if (!expected.empty()) {
    std::vector<uint8_t> exact(expected.size());
    if (DecodeBase64(input.data(), exact.data()) != result || exact != expected)
      mismatch("exact output");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  bytes.push_back('\0');
  const std::string text(bytes.data());
  check_text(text);
  if (size >= 3 && data[0] % 16 == 0 && !text.empty()) {
    const size_t length = 4000 + (data[1] | data[2] << 8) % 66001u;
    std::string long_text;
    while (long_text.size() < length) long_text += text;
    long_text.resize(length);
    check_text(long_text);
  }
  return 0;
}
