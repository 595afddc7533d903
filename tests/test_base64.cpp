// Base64 decoding: the decode-table builder and the lenient decoder, checked
// against a model written straight from the decoding rules, with every input
// ending at an inaccessible page and every output buffer of exactly the
// returned size ending at one.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64_model.h"
#include "guarded_memory.h"
#include "lumo/base64.h"

namespace {

using byte_vector = std::vector<uint8_t>;

using lumo_test::encode;
using lumo_test::model_decode;
using lumo_test::model_value;
using lumo_test::rfc_alphabet;

// --- Memory that faults just past what a call may touch --------------------

constexpr uint8_t untouched = 0xA5;

// Fills the usable bytes with untouched, so that a stray write before a
// buffer shows, and returns the start of the last n of them.
uint8_t *fresh_tail(const lumo_test::guarded_memory &region, size_t n) {
  std::memset(region.begin(), untouched, region.size());
  return region.tail(n);
}

// Whether the n bytes before the last `tail` bytes still hold untouched.
bool untouched_before(const lumo_test::guarded_memory &region, size_t tail, size_t n) {
  const uint8_t *p = region.tail(tail);
  for (size_t i = 1; i <= n && p - i >= region.begin(); ++i)
    if (p[-static_cast<std::ptrdiff_t>(i)] != untouched) return false;
  return true;
}

// Decodes text with its NUL as the last readable byte and an output buffer
// of exactly `room` bytes before an inaccessible page; checks the guard
// bytes ahead of the output and returns what was written.
struct decoded {
  int32_t result;
  byte_vector bytes;
};

decoded decode_guarded(const std::string &text, size_t room, const lumo_test::guarded_memory &in,
                       const lumo_test::guarded_memory &out) {
  char *input = reinterpret_cast<char *>(fresh_tail(in, text.size() + 1));
  std::memcpy(input, text.c_str(), text.size() + 1);
  uint8_t *output = fresh_tail(out, room);
  const int32_t result = DecodeBase64(input, output);
  EXPECT_TRUE(untouched_before(out, room, 64)) << "wrote before the output";
  const size_t written = result > 0 ? static_cast<size_t>(result) : 0;
  EXPECT_LE(written, room);
  for (size_t i = written; i < room; ++i)
    EXPECT_EQ(output[i], untouched) << "byte " << i << " written beyond the result";
  return {result, byte_vector(output, output + std::min(written, room))};
}

// Decodes text through decode_guarded into a buffer of exactly the
// expected size and checks the result and the bytes.
void expect_decoded(const std::string &text, const byte_vector &expected,
                    const lumo_test::guarded_memory &in, const lumo_test::guarded_memory &out) {
  const decoded got = decode_guarded(text, expected.size(), in, out);
  ASSERT_EQ(got.result, static_cast<int32_t>(expected.size()));
  ASSERT_EQ(got.bytes, expected);
}

// --- Edge cases ------------------------------------------------------------

struct edge_case {
  const char *text;
  byte_vector expected;
};

const edge_case edge_cases[] = {
    {"QQ==", {0x41}},
    {"QUI=", {0x41, 0x42}},
    {"QUJD", {0x41, 0x42, 0x43}},
    {"QUJDRA==", {0x41, 0x42, 0x43, 0x44}},
    {"QUJDRA", {}},
    {"Q Q = =", {0x41}},
    {"QU\nJD", {0x41, 0x42, 0x43}},
    {"QUJD!", {0x41, 0x42, 0x43}},
    {"====", {}},
    {"Q===", {}},
    {"AAAA", {0, 0, 0}},
    {"AA==", {0}},
    {"QQ==QUJD", {0x41, 0, 0, 0x41, 0x42, 0x43}},
    {"QUJD====", {0x41, 0x42}},
    {"QUJ=D", {}},
    {"=QQ=", {0x01, 0x04}},
    {"=AAA", {0, 0, 0}},
    {"QQ=A", {0x41, 0}},
    {"-_-_", {}},
    {"Q\x80Q\xff=\x01=\x7f", {0x41}},
    {"\t\r\nQUJD\x1b", {0x41, 0x42, 0x43}},
};

TEST(Base64Decode, EdgeCasesWriteExactlyTheirBytes) {
  lumo_test::guarded_memory in(4096), out(4096);
  for (const edge_case &edge : edge_cases) {
    SCOPED_TRACE(edge.text);
    const decoded got = decode_guarded(edge.text, edge.expected.size(), in, out);
    EXPECT_EQ(got.result, static_cast<int32_t>(edge.expected.size()));
    EXPECT_EQ(got.bytes, edge.expected);
    EXPECT_EQ(model_decode(edge.text), edge.expected) << "the model disagrees";
  }
}

TEST(Base64Decode, HighBytesAndControlsAreSkippedAnywhere) {
  lumo_test::guarded_memory in(4096), out(4096);
  for (int c = 1; c < 256; ++c) {
    if (c >= 32 && c < 127) continue;
    for (size_t at = 0; at <= 4; ++at) {
      std::string text = "QUJD";
      text.insert(at, 1, static_cast<char>(c));
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
      const decoded got = decode_guarded(text, 3, in, out);
      EXPECT_EQ(got.result, 3);
      EXPECT_EQ(got.bytes, (byte_vector{0x41, 0x42, 0x43}));
    }
  }
}

TEST(Base64Decode, NullOrEmptyGivesZeroAndLeavesOutputAlone) {
  uint8_t output[8];
  std::memset(output, untouched, sizeof output);
  EXPECT_EQ(DecodeBase64(nullptr, output), 0);
  EXPECT_EQ(DecodeBase64("", output), 0);
  EXPECT_EQ(DecodeBase64("QUJD", nullptr), 0);
  EXPECT_EQ(DecodeBase64(nullptr, nullptr), 0);
  for (uint8_t b : output) EXPECT_EQ(b, untouched);

  // The empty string as the very last byte before an inaccessible page.
  lumo_test::guarded_memory in(4096), out(4096);
  const decoded got = decode_guarded("", 0, in, out);
  EXPECT_EQ(got.result, 0);
}

TEST(Base64Decode, FailuresWriteNothing) {
  lumo_test::guarded_memory in(4096), out(4096);
  for (const char *text : {"QUJDRA", "QUJ=D", "====", "Q===", "-_-_", "Q", "QUJDQ", " \r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_guarded(text, 0, in, out).result, 0);
  }
}

// --- Differential checks on random text ------------------------------------

const char white_space[] = " \t\r\n\v\f";

char random_garbage(std::mt19937 &rng) {
  for (;;) {
    const auto c = static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 255)(rng));
    if (model_value(c) < 0) return static_cast<char>(c);
  }
}

// Well-formed text with white space and garbage strewn through it, and now
// and then a damaged one (a character lost or one more '=' or letter).
std::string random_text(std::mt19937 &rng, byte_vector *bytes, bool *well_formed) {
  std::uniform_int_distribution<int> percent(0, 99);
  const size_t size = std::uniform_int_distribution<size_t>(0, percent(rng) < 10 ? 1200 : 120)(rng);
  bytes->resize(size);
  for (uint8_t &b : *bytes) b = static_cast<uint8_t>(rng());
  const std::string clean = encode(*bytes);
  const int noise = percent(rng) < 30 ? 0 : percent(rng) % 40;  // percent of inserts
  std::string text;
  auto strew = [&] {
    while (percent(rng) < noise)
      text += percent(rng) < 50 ? white_space[percent(rng) % 6] : random_garbage(rng);
  };
  for (char c : clean) {
    strew();
    text += c;
  }
  strew();
  *well_formed = true;
  if (!text.empty() && percent(rng) < 15) {
    *well_formed = false;
    const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
    switch (percent(rng) % 3) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, '='); break;
      default: text.insert(at, 1, rfc_alphabet[percent(rng) % 64]); break;
    }
  }
  return text;
}

TEST(Base64Decode, MatchesTheModelOnRandomText) {
  std::mt19937 rng(20240611);
  lumo_test::guarded_memory in(8192), out(4096);
  for (int round = 0; round < 3000; ++round) {
    byte_vector bytes;
    bool well_formed = false;
    const std::string text = random_text(rng, &bytes, &well_formed);
    const byte_vector expected = model_decode(text);
    if (well_formed) {
      ASSERT_EQ(expected, bytes) << "the model fails to round-trip";
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " text \"" << text << "\"");
    ASSERT_NO_FATAL_FAILURE(expect_decoded(text, expected, in, out));
  }
}

// Random strings over a small set of characters that make the padding walk,
// inner '=' and group counts interesting.
TEST(Base64Decode, MatchesTheModelOnPaddingSoup) {
  std::mt19937 rng(77);
  const char soup[] = "AAQ=== \n\x80g/";
  lumo_test::guarded_memory in(4096), out(4096);
  for (int round = 0; round < 4000; ++round) {
    const size_t size = std::uniform_int_distribution<size_t>(0, 24)(rng);
    std::string text;
    for (size_t i = 0; i < size; ++i) text += soup[rng() % (sizeof soup - 1)];
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
    ASSERT_NO_FATAL_FAILURE(expect_decoded(text, model_decode(text), in, out));
  }
}

// Clean values of the sizes an SDP carries, 16 to 64 characters, ending in
// every count of '=' that leaves a byte: the output ends against an
// inaccessible page, so a byte written past the result faults.
TEST(Base64Decode, ShortCleanValuesWithEveryPadding) {
  std::mt19937 rng(11);
  const char letters[] = "BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  lumo_test::guarded_memory in(4096), out(4096);
  for (size_t n = 16; n <= 64; n += 4)
    for (size_t pad = 0; pad < n / 4 * 3; ++pad) {
      std::string text;
      for (size_t i = 0; i < n - pad; ++i) text += letters[rng() % (sizeof letters - 1)];
      text.append(pad, '=');
      SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
      ASSERT_NO_FATAL_FAILURE(expect_decoded(text, model_decode(text), in, out));
    }
}

TEST(Base64Decode, LongTextWrappedWithCrLfRoundTrips) {
  std::mt19937 rng(5);
  byte_vector bytes(48 * 1024 + 2);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
  const std::string clean = encode(bytes);
  std::string text;
  for (size_t i = 0; i < clean.size(); i += 76) text += clean.substr(i, 76) + "\r\n";
  lumo_test::guarded_memory in(text.size() + 1), out(bytes.size());
  const decoded got = decode_guarded(text, bytes.size(), in, out);
  EXPECT_EQ(got.result, static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(got.bytes == bytes);
}

// Unbroken texts far longer than a line, every character in the alphabet:
// sizes about the places where the alphabet count sums its lane counters
// (every 4,080 characters) and about 65,536, with each form of padding, and
// the same texts one character short, which give nothing.
TEST(Base64Decode, LongUnbrokenTextsMatchTheModel) {
  std::mt19937 rng(6);
  const size_t sizes[] = {4000, 4076,  4080,  4084,  4096,  4100,  8160,
                          8164, 12240, 32768, 65532, 65536, 65540, 70000};
  lumo_test::guarded_memory in(70001), out(52500);
  for (size_t size : sizes) {
    for (size_t pad = 0; pad <= 2; ++pad) {
      SCOPED_TRACE(testing::Message() << "size " << size << " pad " << pad);
      byte_vector bytes(size / 4 * 3 - pad);
      for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
      std::string text = encode(bytes);
      ASSERT_EQ(text.size(), size);
      ASSERT_EQ(model_decode(text), bytes) << "the model fails to round-trip";
      const decoded got = decode_guarded(text, bytes.size(), in, out);
      EXPECT_EQ(got.result, static_cast<int32_t>(bytes.size()));
      EXPECT_TRUE(got.bytes == bytes);

      text.erase(rng() % text.size(), 1);
      ASSERT_TRUE(model_decode(text).empty());
      EXPECT_EQ(decode_guarded(text, 0, in, out).result, 0);
    }
  }
}

TEST(Base64Decode, OutputNeverExceedsThreeBytesPerFourCharacters) {
  std::mt19937 rng(9);
  lumo_test::guarded_memory in(8192), out(4096);
  for (int round = 0; round < 500; ++round) {
    byte_vector bytes;
    bool well_formed = false;
    const std::string text = random_text(rng, &bytes, &well_formed);
    const size_t bound = text.size() / 4 * 3;
    // A buffer of the documented bound, ending at the inaccessible page.
    const decoded got = decode_guarded(text, bound, in, out);
    ASSERT_GE(got.result, 0);
    ASSERT_LE(static_cast<size_t>(got.result), bound);
  }
}

// --- The table builder -----------------------------------------------------

// A 256-entry table ending at an inaccessible page, with guard bytes ahead.
struct guarded_table {
  lumo_test::guarded_memory region{4096};
  int32_t *table = reinterpret_cast<int32_t *>(fresh_tail(region, 256 * sizeof(int32_t)));
  bool untouched_before() const { return ::untouched_before(region, 256 * sizeof(int32_t), 64); }
};

TEST(Base64DecodeInit, RfcAlphabet) {
  guarded_table t;
  Base64DecodeInit(rfc_alphabet.c_str(), t.table);
  EXPECT_TRUE(t.untouched_before());
  const std::pair<char, int32_t> expected[] = {{'A', 0},  {'Z', 25}, {'a', 26},
                                               {'z', 51}, {'0', 52}, {'9', 61},
                                               {'+', 62}, {'/', 63}, {'=', 0}};
  for (const auto &[c, value] : expected)
    EXPECT_EQ(t.table[static_cast<unsigned char>(c)], value) << c;
  int outside = 0;
  for (int c = 0; c < 256; ++c) {
    if (rfc_alphabet.find(static_cast<char>(c)) != std::string::npos && c != 0) {
      EXPECT_EQ(t.table[c], static_cast<int32_t>(rfc_alphabet.find(static_cast<char>(c))));
    } else if (c != '=') {
      EXPECT_EQ(t.table[c], -1) << "byte " << c;
      ++outside;
    }
  }
  EXPECT_EQ(outside, 191);
}

TEST(Base64DecodeInit, LaterDuplicateWinsAndEqualsIsAlwaysZero) {
  guarded_table t;
  Base64DecodeInit(
      "ab=a\xff"
      "b\x80",
      t.table);
  EXPECT_TRUE(t.untouched_before());
  EXPECT_EQ(t.table[static_cast<unsigned char>('a')], 3);
  EXPECT_EQ(t.table[static_cast<unsigned char>('b')], 5);
  EXPECT_EQ(t.table[static_cast<unsigned char>('=')], 0);  // listed at index 2, still 0
  EXPECT_EQ(t.table[0xff], 4);
  EXPECT_EQ(t.table[0x80], 6);
  for (int c = 0; c < 256; ++c)
    if (c != 'a' && c != 'b' && c != '=' && c != 0xff && c != 0x80) {
      EXPECT_EQ(t.table[c], -1) << "byte " << c;
    }
}

TEST(Base64DecodeInit, EmptyAlphabetLeavesOnlyEquals) {
  guarded_table t;
  Base64DecodeInit("", t.table);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(t.table[c], c == '=' ? 0 : -1) << "byte " << c;
}

TEST(Base64DecodeInit, OverwritesEveryEntry) {
  int32_t table[256];
  std::memset(table, 0x5A, sizeof table);
  Base64DecodeInit("xyz", table);
  for (int c = 0; c < 256; ++c) {
    const int32_t expected = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : c == '=' ? 0 : -1;
    EXPECT_EQ(table[c], expected) << "byte " << c;
  }
}

}  // namespace
