// An independent model of Base64 decoding, written straight from the decoding
// rules one character at a time, and a plain encoder with '=' padding to make
// well-formed text. Shared by the decoder's suite, its fuzzer and its
// benchmark, which check DecodeBase64 against it; slow and obviously right,
// never a peer to measure against.
//
// The rules the model follows: each character of the standard alphabet
// counts with its place in it and '=' counts as 0; every other byte is
// skipped. The counted characters must make whole groups of four, each group
// giving three bytes. The result is one byte shorter for each '=' met walking
// back from the last character to the first one whose value is above 0 (the
// text's first character is never looked at); an empty text, broken groups or
// a result shorter than one byte give no bytes.
#ifndef LUMO_TESTS_BASE64_MODEL_H
#define LUMO_TESTS_BASE64_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lumo_test {

inline const std::string rfc_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's value: its place in the alphabet, 0 for '=', -1 otherwise.
inline int model_value(unsigned char c) {
  if (c == '=') return 0;
  const size_t at = rfc_alphabet.find(static_cast<char>(c));
  return at == std::string::npos || c == 0 ? -1 : static_cast<int>(at);
}

// The decoder's result for text (which holds no NUL), step by step.
inline std::vector<uint8_t> model_decode(const std::string &text) {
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

// Plain encoder with '=' padding, to make well-formed text.
inline std::string encode(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (left > 1) n |= uint32_t(bytes[i + 1]) << 8;
    if (left > 2) n |= bytes[i + 2];
    text += rfc_alphabet[(n >> 18) & 63];
    text += rfc_alphabet[(n >> 12) & 63];
    text += left > 1 ? rfc_alphabet[(n >> 6) & 63] : '=';
    text += left > 2 ? rfc_alphabet[n & 63] : '=';
  }
  return text;
}

}  // namespace lumo_test

#endif  // LUMO_TESTS_BASE64_MODEL_H
