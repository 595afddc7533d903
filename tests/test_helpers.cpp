// The memory, tokenising, mutex and clock wrappers: the tokeniser against the
// C library's strtok_r on seeded random texts, the edge cases that matter,
// and the wrappers' forwarding to their allocators and POSIX functions.

#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "guarded_memory.h"
#include "lumo/helpers.h"

namespace {

// Copies the text (with its NUL) to the last bytes before the page's
// inaccessible neighbour and makes the page read-only: a text placed so
// proves that nothing writes to it or reads past its NUL.
const char *place_sealed(const lumo_test::guarded_memory &page, const std::string &text) {
  char *at = reinterpret_cast<char *>(page.tail(text.size() + 1));
  memcpy(at, text.c_str(), text.size() + 1);
  page.read_only(true);
  return at;
}

// ---------------------------------------------------------------------------
// lumo_strtok

// One call of a scripted tokenisation: where the token it returns starts,
// as an offset into the text (-1 for null), and where the save pointer must
// point after it.
struct strtok_call {
  int token;
  int save;
};

// A text tokenised call by call with one delimiter set, the first call with
// the text and the others with null; after the calls the text's bytes must
// be `left` (its NUL included, so an overwritten delimiter shows as \0).
struct strtok_script {
  const char *name;
  std::string text;
  const char *delimiters;
  std::vector<strtok_call> calls;
  std::string left;
};

const strtok_script strtok_scripts[] = {
    // Only the first delimiter after a token is overwritten.
    {"TwoTokensBetweenTwoDelimiters",
     "ab,,cd",
     ",",
     {{0, 3}, {4, 6}, {-1, 6}, {-1, 6}, {-1, 6}},
     std::string("ab\0,cd\0", 7)},
    {"OnlyDelimitersYieldNullAtTheNul", " ,, ", ", ", {{-1, 4}, {-1, 4}}, std::string(" ,, \0", 5)},
    {"EmptyTextYieldsNullAtTheNul", "", ", ", {{-1, 0}, {-1, 0}}, std::string("\0", 1)},
    {"TokenFollowedByOneDelimiter", "tok;", ";", {{0, 4}, {-1, 4}}, std::string("tok\0\0", 5)},
    {"TextWithoutDelimiterIsOneToken",
     "whole text",
     ",",
     {{0, 10}, {-1, 10}},
     std::string("whole text\0", 11)},
    {"EmptyDelimiterSetLeavesOneToken", "a b", "", {{0, 3}, {-1, 3}}, std::string("a b\0", 4)},
};

// A failing row is named, not dumped as bytes.
void PrintTo(const strtok_script &script, std::ostream *out) { *out << script.name; }

class StrtokScript : public ::testing::TestWithParam<strtok_script> {};

// Every call of the script, on a text placed against an inaccessible page
// (so a read past its NUL faults), and strtok_r on a copy alongside.
TEST_P(StrtokScript, EveryCallAndTheBytesLeft) {
  const strtok_script &script = GetParam();
  lumo_test::guarded_memory page;
  ASSERT_TRUE(page.ok());
  char *text = reinterpret_cast<char *>(page.tail(script.text.size() + 1));
  memcpy(text, script.text.c_str(), script.text.size() + 1);
  std::vector<char> model(script.text.c_str(), script.text.c_str() + script.text.size() + 1);
  char *save = nullptr, *model_save = nullptr;
  for (size_t call = 0; call < script.calls.size(); ++call) {
    SCOPED_TRACE(::testing::Message() << "call " << call);
    char *got = lumo_strtok(call == 0 ? text : nullptr, script.delimiters, &save);
    char *model_got = strtok_r(call == 0 ? model.data() : nullptr, script.delimiters, &model_save);
    const strtok_call &want = script.calls[call];
    EXPECT_EQ(got, want.token < 0 ? nullptr : text + want.token);
    EXPECT_EQ(save, text + want.save);
    EXPECT_EQ(model_got == nullptr ? -1 : model_got - model.data(), want.token) << "strtok_r";
    EXPECT_EQ(model_save - model.data(), want.save) << "strtok_r";
  }
  EXPECT_EQ(std::string(text, script.text.size() + 1), script.left);
  EXPECT_EQ(std::string(model.data(), model.size()), script.left) << "strtok_r";
}

INSTANTIATE_TEST_SUITE_P(Strtok, StrtokScript, ::testing::ValuesIn(strtok_scripts),
                         [](const ::testing::TestParamInfo<strtok_script> &info) {
                           return std::string(info.param.name);
                         });

TEST(Strtok, NullTextAndNullSaveReadNothing) {
  lumo_test::guarded_memory page;
  ASSERT_TRUE(page.ok());
  place_sealed(page, "");
  // The delimiter set sits on the inaccessible page: reading it would fault.
  EXPECT_EQ(lumo_strtok(nullptr, reinterpret_cast<const char *>(page.inaccessible()), nullptr),
            nullptr);
}

TEST(Strtok, IndependentTokenisationsInterleave) {
  char a[] = "1 2 3", b[] = "x,y";
  char *sa = nullptr, *sb = nullptr;
  EXPECT_STREQ(lumo_strtok(a, " ", &sa), "1");
  EXPECT_STREQ(lumo_strtok(b, ",", &sb), "x");
  EXPECT_STREQ(lumo_strtok(nullptr, " ", &sa), "2");
  EXPECT_STREQ(lumo_strtok(nullptr, ",", &sb), "y");
  EXPECT_STREQ(lumo_strtok(nullptr, " ", &sa), "3");
  EXPECT_EQ(lumo_strtok(nullptr, ",", &sb), nullptr);
  EXPECT_EQ(lumo_strtok(nullptr, " ", &sa), nullptr);
}

// Both tokenisers on copies of one text: the same tokens at the same places,
// the same bytes overwritten and the same save position after every call.
TEST(Strtok, MatchesStrtokROnRandomTexts) {
  std::mt19937 rng(7);
  const char alphabet[] = "abc ,;\t\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string delimiters;
    const size_t ndelim = rng() % 4;
    for (size_t i = 0; i < ndelim; ++i) delimiters += alphabet[rng() % (sizeof alphabet - 1)];
    std::string text;
    const size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];

    std::vector<char> ours(text.begin(), text.end()), theirs(text.begin(), text.end());
    ours.push_back('\0');
    theirs.push_back('\0');
    char *our_save = nullptr, *their_save = nullptr;
    char *o = lumo_strtok(ours.data(), delimiters.c_str(), &our_save);
    char *t = strtok_r(theirs.data(), delimiters.c_str(), &their_save);
    for (int call = 0; call < 32; ++call) {
      ASSERT_EQ(o == nullptr, t == nullptr) << "text \"" << text << "\" call " << call;
      if (o != nullptr) {
        ASSERT_EQ(o - ours.data(), t - theirs.data()) << "text \"" << text << "\"";
      }
      ASSERT_EQ(our_save - ours.data(), their_save - theirs.data()) << "text \"" << text << "\"";
      ASSERT_EQ(ours, theirs) << "text \"" << text << "\"";
      if (o == nullptr) break;
      o = lumo_strtok(nullptr, delimiters.c_str(), &our_save);
      t = strtok_r(nullptr, delimiters.c_str(), &their_save);
    }
    // Once used up, it stays used up.
    ASSERT_EQ(lumo_strtok(nullptr, delimiters.c_str(), &our_save), nullptr);
  }
}

// ---------------------------------------------------------------------------
// lumo_std_strchrsend

struct strchrsend_case {
  const char *text;
  const char *delimiters;
  size_t end;  // offset of the result
};

TEST(Strchrsend, Cases) {
  const strchrsend_case cases[] = {
      {",,ab,cd", ",", 4},                 // leading delimiters, then the token's end
      {",,,", ",", 3},                     // delimiters only: the terminating NUL
      {"", ",", 0},                        // empty text
      {"abc", ",", 3},                     // no delimiter at all
      {"abc", "", 3},                      // empty set
      {"ab cd", ", ", 2},                  // the first of the delimiters after the token
      {" ;a;b", "; ", 3},  {"a", "a", 1},  // the token never starts
  };
  for (const strchrsend_case &c : cases) {
    lumo_test::guarded_memory sealed;
    ASSERT_TRUE(sealed.ok());
    const char *text = place_sealed(sealed, c.text);
    EXPECT_EQ(lumo_std_strchrsend(text, c.delimiters), text + c.end)
        << "text \"" << c.text << "\" set \"" << c.delimiters << "\"";
  }
  EXPECT_EQ(lumo_std_strchrsend(nullptr, ","), nullptr);
}

TEST(Strchrsend, MatchesSpanModel) {
  std::mt19937 rng(8);
  const char alphabet[] = "xy ,.";
  for (int round = 0; round < 2000; ++round) {
    std::string text, delimiters;
    for (size_t i = rng() % 16; i > 0; --i) text += alphabet[rng() % 5];
    for (size_t i = rng() % 3; i > 0; --i) delimiters += alphabet[rng() % 5];
    const char *t = text.c_str(), *d = delimiters.c_str();
    const char *start = t + strspn(t, d);
    ASSERT_EQ(lumo_std_strchrsend(t, d), start + strcspn(start, d)) << "\"" << text << "\"";
  }
}

// ---------------------------------------------------------------------------
// Memory

TEST(Memory, MallocAndFreeGoThroughThePlatformAllocator) {
  fake::reset();
  void *block = lumo_malloc(40);
  ASSERT_NE(block, nullptr);
  memset(block, 0x11, 40);
  EXPECT_EQ(fake::malloc_calls(), 1u);
  EXPECT_EQ(fake::free_calls(), 0u);
  lumo_free(block);
  EXPECT_EQ(fake::free_calls(), 1u);
  lumo_free(nullptr);
  EXPECT_EQ(fake::free_calls(), 1u);
  EXPECT_EQ(fake::malloc_calls(), 1u);
}

TEST(Memory, ReallocOfAnUnalignedAddressIsRefused) {
  fake::reset();
  auto *block = static_cast<unsigned char *>(malloc(64));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 4, 0u);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i);
  const size_t usable = malloc_usable_size(block);
  for (int skew = 1; skew < 4; ++skew) EXPECT_EQ(lumo_realloc(block + skew, 4096), nullptr) << skew;
  EXPECT_EQ(malloc_usable_size(block), usable);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], i);
  free(block);
  EXPECT_EQ(fake::malloc_calls() + fake::free_calls(), 0u);
}

TEST(Memory, ReallocResizesAndAllocatesFromNull) {
  auto *fresh = static_cast<unsigned char *>(lumo_realloc(nullptr, 100));
  ASSERT_NE(fresh, nullptr);
  for (int i = 0; i < 100; ++i) fresh[i] = static_cast<unsigned char>(i);
  auto *grown = static_cast<unsigned char *>(lumo_realloc(fresh, 5000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], i);
  grown[4999] = 1;
  free(grown);
}

TEST(Memory, CallocRefusesAProductThatDoesNotFit) {
  EXPECT_EQ(lumo_calloc(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(lumo_calloc(SIZE_MAX, SIZE_MAX), nullptr);
  EXPECT_EQ(lumo_calloc(2, SIZE_MAX / 2 + 1), nullptr);
}

TEST(Memory, CallocClearsItsBlock) {
  for (size_t size : {1u, 24u, 1000u, 70000u}) {
    // Dirty a block of the same size first, so a recycled one would show.
    void *dirty = malloc(size);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xAB, size);
    free(dirty);
    auto *block = static_cast<unsigned char *>(lumo_calloc(size, 3));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < size * 3; ++i)
      ASSERT_EQ(block[i], 0) << "size " << size << " byte " << i;
    free(block);
  }
}

// ---------------------------------------------------------------------------
// Mutexes

TEST(Mutex, DefaultMutexLocksAndUnlocks) {
  pthread_mutex_t m;
  ASSERT_EQ(lumo_rtp_initialize_mutex(&m), 0);
  EXPECT_EQ(lumo_rtp_lock_mutex(&m), 0);
  EXPECT_EQ(pthread_mutex_trylock(&m), EBUSY);  // held, so really locked
  EXPECT_EQ(lumo_rtp_unlock_mutex(&m), 0);
  EXPECT_EQ(pthread_mutex_trylock(&m), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m), 0);
  EXPECT_EQ(lumo_rtp_close_mutex(&m), 0);
}

#if defined(__SANITIZE_THREAD__)
#define LUMO_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMO_TEST_UNDER_TSAN 1
#endif
#endif

TEST(Mutex, ErrorNumbersComeBackUnchanged) {
#ifdef LUMO_TEST_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer reports the deliberate unlock of an unheld mutex";
#endif
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  ASSERT_EQ(pthread_mutex_init(&m, &attr), 0);
  pthread_mutexattr_destroy(&attr);
  EXPECT_EQ(lumo_rtp_unlock_mutex(&m), EPERM);  // not held by this thread
  EXPECT_EQ(lumo_rtp_lock_mutex(&m), 0);
  EXPECT_EQ(lumo_rtp_unlock_mutex(&m), 0);
  EXPECT_EQ(lumo_rtp_close_mutex(&m), 0);
}

// ---------------------------------------------------------------------------
// Clock

uint32_t reference_milliseconds() {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec / 1000);
}

TEST(Clock, AgreesWithGettimeofdayIn32Bits) {
  const uint32_t before = reference_milliseconds();
  const uint32_t now = kaDplGetTimeInMilliSeconds();
  const uint32_t after = reference_milliseconds();
  // Differences in unsigned 32 bits survive the wrap every 49.7 days.
  const uint32_t window = after - before;
  ASSERT_LT(window, 5000u) << "the wall clock jumped while the test ran";
  EXPECT_LE(static_cast<uint32_t>(now - before), window);
  EXPECT_LE(static_cast<uint32_t>(after - now), window);
}

}  // namespace

// ---------------------------------------------------------------------------
// The system heap's calloc, interposed for this suite: the library's call
// reaches this definition first. It counts every request, and separately
// those whose count x size does not fit, which it refuses as the C library
// does; the rest it serves from malloc, so that free and the sanitizers'
// allocators see an ordinary block.

namespace {
std::atomic<unsigned> calloc_requests{0};
std::atomic<unsigned> overflowing_calloc_requests{0};
}  // namespace

extern "C" void *calloc(size_t count, size_t size) noexcept {
  calloc_requests.fetch_add(1);
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    overflowing_calloc_requests.fetch_add(1);
    errno = ENOMEM;
    return nullptr;
  }
  void *block = malloc(bytes);
  // Hidden from the compiler, which would fold malloc and memset into a
  // call of calloc, this very function.
  __asm__("" : "+r"(block));
  if (block != nullptr) memset(block, 0, bytes);
  return block;
}

namespace {

// lumo_calloc refuses a product that does not fit before it asks the heap,
// whatever the heap would do with it (some allocators abort instead).
TEST(Memory, CallocOverflowNeverReachesTheSystemHeap) {
  struct request {
    size_t count, size;
  };
  const request overflowing[] = {
      {SIZE_MAX / 2 + 1, 2}, {2, SIZE_MAX / 2 + 1},         {SIZE_MAX, SIZE_MAX},
      {SIZE_MAX, 2},         {65536, SIZE_MAX / 65536 + 1},
  };
  overflowing_calloc_requests = 0;
  for (const request &r : overflowing)
    EXPECT_EQ(lumo_calloc(r.count, r.size), nullptr) << r.count << " x " << r.size;
  EXPECT_EQ(overflowing_calloc_requests.load(), 0u);

  // The interposed calloc is on the library's path: a product that fits reaches it.
  const unsigned before = calloc_requests.load();
  void *block = lumo_calloc(3, 5);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(calloc_requests.load(), before + 1);
  free(block);
}

// A first call without a save position has nowhere to keep its place: it
// gives null at once, writes nothing to the text and reads no delimiter.
TEST(Strtok, NullSaveWithATextTouchesNothing) {
  for (const char *text : {"ab,cd", ",ab", "ab", ",", ""}) {
    lumo_test::guarded_memory page;
    ASSERT_TRUE(page.ok());
    // The text is read-only and the delimiter set lies on the inaccessible page.
    char *sealed = const_cast<char *>(place_sealed(page, text));
    EXPECT_EQ(lumo_strtok(sealed, reinterpret_cast<const char *>(page.inaccessible()), nullptr),
              nullptr)
        << "text \"" << text << "\"";
    EXPECT_STREQ(sealed, text);
  }
}

}  // namespace
