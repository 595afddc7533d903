// Drives lumo_strtok and lumo_std_strchrsend from the input, differentially
// against the C library's strtok_r. The input's first byte gives the length
// of the delimiter set that follows it; the rest is the text. NUL bytes in
// either part end that string early, as they would for a caller.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lumo/helpers.h"

namespace {

[[noreturn]] void mismatch(const char *what) {
  fprintf(stderr, "lumo_strtok mismatch: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t set_length = data[0] % 16;
  if (set_length > size - 1) return 0;
  const std::string delimiters(reinterpret_cast<const char *>(data + 1), set_length);
  const char *set = delimiters.c_str();
  const char *text_bytes = reinterpret_cast<const char *>(data + 1 + set_length);
  const size_t text_length = size - 1 - set_length;

  // Exactly sized heap copies, so the sanitizer sees any read past the NUL.
  std::vector<char> ours(text_bytes, text_bytes + text_length), theirs = ours;
  ours.push_back('\0');
  theirs.push_back('\0');
  std::vector<char> pristine = ours;

  const char *end = lumo_std_strchrsend(pristine.data(), set);
  const char *start = pristine.data() + strspn(pristine.data(), set);
  if (end != start + strcspn(start, set)) mismatch("lumo_std_strchrsend");
  if (memcmp(pristine.data(), ours.data(), ours.size()) != 0) mismatch("lumo_std_strchrsend wrote");

  // Without a save position nothing is tokenised and nothing written.
  if (lumo_strtok(ours.data(), set, nullptr) != nullptr) mismatch("null save gave a token");
  if (ours != pristine) mismatch("null save wrote to the text");

  char *our_save = nullptr, *their_save = nullptr;
  char *o = lumo_strtok(ours.data(), set, &our_save);
  char *t = strtok_r(theirs.data(), set, &their_save);
  for (;;) {
    if ((o == nullptr) != (t == nullptr)) mismatch("token presence");
    if (o != nullptr && o - ours.data() != t - theirs.data()) mismatch("token start");
    if (our_save - ours.data() != their_save - theirs.data()) mismatch("save position");
    if (ours != theirs) mismatch("text bytes");
    if (o == nullptr) break;
    o = lumo_strtok(nullptr, set, &our_save);
    t = strtok_r(nullptr, set, &their_save);
  }
  if (lumo_strtok(nullptr, set, &our_save) != nullptr) mismatch("used-up text gave a token");
  if (lumo_strtok(nullptr, set, nullptr) != nullptr) mismatch("null save gave a token");
  return 0;
}
