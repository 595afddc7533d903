// Bit-run copies between byte buffers, and out of little-endian 16-bit words.
//
// One algorithm serves every entry point; it is written once over a source
// that knows how to fetch stream byte j (byte_stream: byte j; word_stream:
// the byte at offset j XOR 1) and how to produce a row of stream bytes fast.
//
// A run of n bits landing at destination position d covers the destination
// bytes d / 8 ... (d % 8 + n - 1) / 8 counted from there. The first and the
// last of them may hold bits outside the run; they are built one at a time,
// read and merged only when the run does not cover them whole. The bytes in
// between take eight run bits each: destination byte i of that middle is
//     (stream byte k + i << q) | (stream byte k + i + 1 >> (8 - q))
// for the stream byte k and shift q where its first bit lies, or plainly
// stream byte k + i when q = 0. Every stream byte this names holds run bits,
// so nothing outside the run is ever read. The rows of that middle are each
// processor's own (bit_rows.h). A short run between separate buffers, such
// as a voice frame, is built the same way in whole words of the processor
// instead, with no row call (copy_short); out of words, from loads of whole
// 16-bit words shifted by a bit count below 16 (copy_short_words).

#include "lumo/bit_copy.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "bit_rows.h"

namespace lumo::bits {
namespace {

// out[i] := b[i] for i < count, short rows; long ones go to the C library.
inline void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count) {
  if (count >= 256) {
    // Hide the count's bound so that the compiler calls the C library's
    // copy instead of expanding a string instruction, slow to start.
    size_t bulk = count;
    __asm__("" : "+r"(bulk));
    std::memcpy(out, b, bulk);
    return;
  }
  blocks_down<16, 8, 4, 2, 1>(
      count, 0, [=]<uint32_t Width>(uint32_t i) { std::memcpy(out + i, b + i, Width); });
}

// ---- numbers of a few bytes -------------------------------------------------

// The widest number the processor shifts in one step: short runs go in
// words of it.
using short_word = std::conditional_t<sizeof(void *) >= 8, uint64_t, uint32_t>;

// The unsigned number of Width bytes.
template <uint32_t Width>
using uint_of = std::conditional_t<
    Width == 1, uint8_t,
    std::conditional_t<Width == 2, uint16_t, std::conditional_t<Width == 4, uint32_t, uint64_t>>>;

// v's bytes in the order of a big-endian number and back.
template <class T>
inline T big_endian(T v) {
  if constexpr (!host_little_endian || sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 8)
    return __builtin_bswap64(v);
  else if constexpr (sizeof(T) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap16(v);
}

// The Width bytes at p, loaded as a number whose top byte is p[0], or
// stored from one.
template <uint32_t Width>
inline uint_of<Width> load_big(const uint8_t *p) {
  uint_of<Width> v;
  std::memcpy(&v, p, Width);
  return big_endian(v);
}

template <uint32_t Width>
inline void store_big(uint8_t *p, uint_of<Width> v) {
  v = big_endian(v);
  std::memcpy(p, &v, Width);
}

// The low q bits of every byte in a block of 16, for 0 <= q < 8: in a join
// by q the bits that come from the next byte. Looked up rather than made, as
// a short run joins only a block or a few.
constexpr u64x2 low_block(unsigned q) {
  const uint64_t low = join_masks(q).keep_low;
  return u64x2{low, low};
}

alignas(16) constexpr u64x2 join_low[8] = {low_block(0), low_block(1), low_block(2), low_block(3),
                                           low_block(4), low_block(5), low_block(6), low_block(7)};

// ---- the two sources ----------------------------------------------------

// A byte buffer read as it lies.
struct byte_stream {
  const uint8_t *base;

  // Runs below this many bits take the short path (see copy_short).
  static constexpr unsigned short_max = 512;

  uint8_t at(size_t j) const { return base[j]; }

  // Stream bytes j ... j + Width - 1 as a number, stream byte j on top;
  // reads just those. The inner form may read stream byte j - 1 as well.
  template <uint32_t Width>
  uint_of<Width> load(size_t j) const {
    return load_big<Width>(base + j);
  }

  template <uint32_t Width>
  uint_of<Width> load_inner(size_t j) const {
    return load<Width>(j);
  }

  // out[i] := stream byte j + i for i < 16.
  void copy_16(uint8_t *out, size_t j) const { std::memcpy(out, base + j, 16); }

  // The stream from stream byte j on.
  static constexpr bool moves_by_any = true;
  byte_stream moved(size_t j) const { return {base + j}; }

  // out[i] := joined stream bytes j + i and j + i + 1 for i < 16, with
  // low = join_low[q]; reads stream bytes j ... j + 16.
  static constexpr bool joins_16 = true;
  void join_16(uint8_t *out, size_t j, unsigned q, u64x2 low) const {
    u64x2 x, y;
    std::memcpy(&x, base + j, 16);
    std::memcpy(&y, base + j + 1, 16);
    shift_up(x, q);
    const u64x2 o = x ^ ((x ^ (y >> (8 - q))) & low);
    std::memcpy(out, &o, 16);
  }

  // out[i] := stream byte k + i, for i < count.
  [[gnu::always_inline]] void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    copy_byte_row(out, base + k, count);
  }

  // out[i] := joined stream bytes k + i and k + i + 1, for i < count;
  // reads stream bytes k ... k + count.
  [[gnu::always_inline]] void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
    if (count >= cpu_row)
      join_byte_row(out, base + k, count, q);
    else
      join_byte_row_wide<u64x2>(out, base + k, count, q);
  }
};

// A buffer of 16-bit little-endian words read as one stream, each word from
// its most significant bit: stream byte j lies at offset j XOR 1.
struct word_stream {
  const uint8_t *base;

  // As for a byte buffer; runs of short_min to words_min - 1 bits take
  // copy_short, the longer ones go by whole 16-bit words (see
  // copy_short_words).
  static constexpr unsigned short_max = 512;

  // Buffer word i, the 16 bits of stream bytes 2 i and 2 i + 1, as a number.
  unsigned word(size_t i) const {
    uint16_t v;
    std::memcpy(&v, base + 2 * i, 2);
    if constexpr (!host_little_endian) v = __builtin_bswap16(v);
    return v;
  }

  // Buffer words i ... i + sizeof(V) / 2 - 1 as a vector of 16-bit lanes
  // holding their values, word i in the first lane.
  template <class V>
  V words(size_t i) const {
    V x;
    std::memcpy(&x, base + 2 * i, sizeof(V));
    if constexpr (!host_little_endian) x = static_cast<V>((x << 8) | (x >> 8));
    return x;
  }

  // Stream bits 16 i ... 16 i + word_bits - 1, the words i, i + 1 ... as
  // one number with word i on top: on a little-endian host the load of the
  // words with its 16-bit lanes in reverse order.
  short_word words_at(size_t i) const {
    short_word x;
    if constexpr (sizeof(short_word) == 8) {
      typedef uint16_t u16x4 __attribute__((vector_size(8)));
      u16x4 v = words<u16x4>(i);
      if constexpr (host_little_endian) v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
      std::memcpy(&x, &v, 8);
    } else if constexpr (host_little_endian) {
      std::memcpy(&x, base + 2 * i, 4);
      x = x << 16 | x >> 16;
    } else {
      x = static_cast<short_word>(word(i) << 16 | word(i + 1));
    }
    return x;
  }

  uint8_t at(size_t j) const { return base[j ^ 1u]; }

  // The stream from stream byte j on, for an even j: a whole word.
  static constexpr bool moves_by_any = false;
  word_stream moved(size_t j) const { return {base + j}; }

  // A block of words joins by 16 bytes only from an even stream byte, and
  // reads a byte further than its results need: short runs go by words.
  static constexpr bool joins_16 = false;
  void join_16(uint8_t *, size_t, unsigned, const join_masks &) const {}

  // As for a byte buffer. From an even stream byte the whole words there
  // load as one little-endian number whose 16-bit lanes hold the stream
  // bytes in order, lanes in the reverse order. From an odd one, the exact
  // form takes the first and the last byte alone and the whole words
  // between; the inner form loads from the word before and drops its
  // first byte.
  template <uint32_t Width>
  uint_of<Width> load_even(size_t j) const {
    using number = uint_of<Width>;
    if constexpr (Width == 1) {
      return at(j);
    } else if constexpr (!host_little_endian) {
      number v = 0;
      for (size_t i = 0; i < Width; ++i) v = static_cast<number>((v << 8) | at(j + i));
      return v;
    } else {
      number v;
      std::memcpy(&v, base + j, Width);
      v = big_endian(v);
      constexpr number low = static_cast<number>(every_word * 0x00FFu);
      return static_cast<number>(((v << 8) & ~low) | ((v >> 8) & low));
    }
  }

  template <uint32_t Width>
  uint_of<Width> load(size_t j) const {
    using number = uint_of<Width>;
    if ((j & 1u) == 0 || Width == 1) return load_even<Width>(j);
    constexpr unsigned top = 8 * Width - 8;
    number v = static_cast<number>(static_cast<number>(at(j)) << top | at(j + Width - 1));
    if constexpr (Width == 8) {
      const number words = static_cast<number>(load_even<4>(j + 1)) << 24;
      v |= words | static_cast<number>(load_even<2>(j + 5)) << 8;
    } else if constexpr (Width == 4) {
      v |= static_cast<number>(load_even<2>(j + 1)) << 8;
    }
    return v;
  }

  template <uint32_t Width>
  uint_of<Width> load_inner(size_t j) const {
    using number = uint_of<Width>;
    if ((j & 1u) == 0) return load_even<Width>(j);
    return static_cast<number>(static_cast<number>(load_even<Width>(j - 1) << 8) |
                               at(j + Width - 1));
  }

  // As for a byte buffer; from an odd stream byte, as two inner words.
  void copy_16(uint8_t *out, size_t j) const {
    if ((j & 1u) == 0) {
      swap_block<u16x8>(out, base + j);
      return;
    }
    store_big<8>(out, load_inner<8>(j));
    store_big<8>(out + 8, load_inner<8>(j + 8));
  }

  // As for a byte buffer; an odd first stream byte is taken alone, then
  // the rows go on a block of whole words at a time, and the last few
  // bytes one at a time.
  [[gnu::always_inline]] void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = at(k);
      i = 1;
    }
    i += count - i >= cpu_row ? copy_word_row(out + i, base + k + i, count - i)
                              : copy_word_row_wide<u16x8>(out + i, base + k + i, count - i);
    for (; i < count; ++i) out[i] = at(k + i);
  }

  [[gnu::always_inline]] void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = join(at(k), at(k + 1), q);
      i = 1;
    }
    i += count - i >= cpu_row ? join_word_row(out + i, base + k + i, count - i, q)
                              : join_word_row_wide<u16x8>(out + i, base + k + i, count - i, q);
    for (; i < count; ++i) out[i] = join(at(k + i), at(k + i + 1), q);
  }
};

// ---- the copy -----------------------------------------------------------

// Where a run lands: its first source bit, the offset of its first bit in
// the first destination byte, the number of its bits in the last one (1 to
// 8), and the index of the last one counted from the first.
struct run {
  uint32_t s;
  unsigned d_off;
  unsigned end;
  uint32_t last;

  // The stream position of the bit that lands on the top of destination
  // byte j, for 0 < j <= last.
  uint32_t source_of(uint32_t j) const { return s + 8 * j - d_off; }
};

inline run make_run(uint32_t s, uint32_t d, unsigned n) {
  run r;
  r.s = s;
  r.d_off = d % 8;
  const uint32_t span = r.d_off + n;
  r.last = (span - 1) / 8;
  r.end = span - 8 * r.last;
  return r;
}

// The count stream bits (1 to 8) from position pos, at the top of a byte;
// reads the second byte only when the bits reach into it.
template <class Stream>
inline unsigned take_bits(const Stream &in, uint32_t pos, unsigned count) {
  const uint32_t j = pos / 8;
  const unsigned o = pos % 8;
  unsigned bits = static_cast<unsigned>(in.at(j)) << o;
  if (o + count > 8) bits |= static_cast<unsigned>(in.at(j + 1)) >> (8 - o);
  return bits & (0xFF00u >> count) & 0xFFu;
}

// The one edge routine: builds destination byte j of the run (counted from
// the first) and stores it, reading the byte only when the run leaves some
// of its bits alone. It serves the two ends of every forward copy and every
// byte of a backward one.
template <class Stream>
inline void put_byte(const Stream &in, const run &r, uint8_t *out, uint32_t j) {
  const unsigned lo = j == 0 ? r.d_off : 0;
  const unsigned hi = j == r.last ? r.end : 8;
  unsigned bits = take_bits(in, r.s + 8 * j + lo - r.d_off, hi - lo) >> lo;
  const unsigned mask = (0xFFu >> lo) & (0xFF00u >> hi) & 0xFFu;
  if (mask != 0xFFu) bits = (bits & mask) | (out[j] & ~mask);
  out[j] = static_cast<uint8_t>(bits);
}

// The bytes between the first and the last, 1 ... last - 1. Wide rows may
// use any load width; the byte form fetches every source byte just before
// the destination byte built from it is stored, which keeps a destination
// at or before its source right in the same memory.
template <class Stream, bool Wide>
[[gnu::always_inline]] inline void copy_middle(const Stream &in, const run &r, uint8_t *out) {
  const uint32_t middle = r.last - 1;
  const uint32_t k = r.source_of(1) / 8;
  const unsigned q = r.source_of(1) % 8;
  if constexpr (Wide) {
    if (q == 0)
      in.copy_row(out + 1, k, middle);
    else
      in.join_row(out + 1, k, middle, q);
  } else {
    for (uint32_t i = 0; i < middle; ++i)
      out[1 + i] = q == 0 ? in.at(k + i) : join(in.at(k + i), in.at(k + i + 1), q);
  }
}

// ---- short runs ---------------------------------------------------------
//
// A run of short_min to Stream::short_max - 1 bits between separate buffers
// goes with no row call: its first destination byte alone, with the bits
// before the run merged in, the whole bytes after it in words of the
// processor and blocks of 16, and the last bytes in a half, a quarter ...
// of a word, the very last one alone when the bits after the run are
// merged into it. Every source load lies inside the run's bytes; such a
// run has at least a word of them. A run whose bits keep their offset in a
// byte is a plain copy between its edges (copy_short_plain), any other
// joins neighbouring source bytes (copy_short_shifted). On a processor of
// many units such a call costs about one cycle for every few instructions
// it issues, so both paths are written for few of them: 64-bit indices,
// one shift count per word, 16-byte blocks where they pay.
//
// A run out of words of words_min bits or more goes the same way by whole
// 16-bit words instead (copy_short_words_even, copy_short_words, below).
constexpr unsigned short_min = 64;
constexpr uint32_t word_bytes = sizeof(short_word);
constexpr unsigned word_bits = 8 * word_bytes;

// The bits that stream byte j adds at the bottom of a word shifted up by q
// (0 < q < 8): its top q bits. Written with a shift by q rather than by
// 8 - q, so that one shift count serves both halves of a word.
template <class Stream>
inline unsigned low_bits(const Stream &in, size_t j, unsigned q) {
  return (static_cast<unsigned>(in.at(j)) << q) >> 8;
}

// The destination word whose first bit is q bits into stream byte k
// (0 < q < 8), for a word after the first: the inner load may read stream
// byte k - 1 as well, and stream byte k + word_bytes is read.
template <class Stream>
inline short_word word_at(const Stream &in, size_t k, unsigned q) {
  const short_word x = in.template load_inner<word_bytes>(k);
  return static_cast<short_word>(x << q) | low_bits(in, k + word_bytes, q);
}

// The next Width bytes of v, a word as it lies in memory, taken out of it.
template <uint32_t Width>
inline uint_of<Width> take_piece(short_word &v) {
  static_assert(8 * Width < word_bits);
  uint_of<Width> x;
  if constexpr (host_little_endian) {
    x = static_cast<uint_of<Width>>(v);
    v >>= 8 * Width;
  } else {
    x = static_cast<uint_of<Width>>(v >> (word_bits - 8 * Width));
    v <<= 8 * Width;
  }
  return x;
}

// Stores the next count bytes of v (0 to word_bytes - 1), a word as it lies
// in memory, at p: a half, a quarter ... of a word at a time, in memory
// order. Returns v with them taken out.
inline short_word store_pieces(uint8_t *p, short_word v, unsigned count) {
  if constexpr (word_bytes == 8) {
    if ((count & 4u) != 0) {
      const uint32_t x = take_piece<4>(v);
      std::memcpy(p, &x, 4);
      p += 4;
    }
  }
  if ((count & 2u) != 0) {
    const uint16_t x = take_piece<2>(v);
    std::memcpy(p, &x, 2);
    p += 2;
  }
  if ((count & 1u) != 0) *p = take_piece<1>(v);
  return v;
}

// The first count bytes of w (1 to word_bytes), top first, at p.
inline void store_group(uint8_t *p, short_word w, unsigned count) {
  const short_word v = big_endian(w);
  if (count == word_bytes)
    std::memcpy(p, &v, word_bytes);
  else
    store_pieces(p, v, count);
}

// A destination byte that a run merges, its first or its last, is read
// and stored alone. A processor may forward a store to a later load fast
// only when the two have the same address and width (the x86 cores this
// was measured on do: a byte read out of a word stored just before waits
// several cycles longer), and the byte that a run merges is one that the
// run before or after it in the buffer wrote, or, for a buffer written
// again and again, the same run its last time.

// As store_group, with the bits after the run in the last of the count
// bytes, below its top `end` bits (1 to 7), kept from what it holds.
inline void store_end(uint8_t *p, short_word w, unsigned count, unsigned end) {
  const unsigned keep = 0xFFu >> end;
  const unsigned old = p[count - 1] & keep;
  const short_word v = store_pieces(p, big_endian(w), count - 1);
  const unsigned b = static_cast<unsigned>(host_little_endian ? v : v >> (word_bits - 8));
  p[count - 1] = static_cast<uint8_t>((b & ~keep) | old);
}

// The last group's word w, count bytes at p, the bits after the run kept
// from the last of them when the run ends span bits into the destination.
inline void store_last(uint8_t *p, short_word w, unsigned count, unsigned span) {
  if (span % 8 != 0)
    store_end(p, w, count, span % 8);
  else
    store_group(p, w, count);
}

// Calls block(b) for b = o, o + 16 ... while more than 16 bytes lie from b
// to stop: at most three times, unrolled, as stop - o <= 64 in a short run.
// The caller's last block, at stop - 16, covers the rest.
template <class Block>
[[gnu::always_inline]] inline void blocks_before_last(uint32_t o, uint32_t stop, Block block) {
  if (stop - o > 32) {
    block(o);
    block(o + 16);
    o += 32;
  }
  if (stop - o > 16) block(o);
}

// Copies stream bytes j ... j + count - 1 to p, count < 64: in blocks of
// 32, 16, 8, 4, 2 and 1 bytes, each at most once, in memory order. The
// block of Width bytes lies after the wider ones, at count with its low
// bits cleared.
template <class Stream>
[[gnu::always_inline]] inline void copy_pieces(const Stream &in, size_t j, uint8_t *p,
                                               uint32_t count) {
  if ((count & 32u) != 0) [[likely]] {
    in.copy_16(p, j);
    in.copy_16(p + 16, j + 16);
  }
  if ((count & 16u) != 0) [[likely]] {
    const uint32_t at = count & ~31u;
    in.copy_16(p + at, j + at);
  }
  const auto piece = [&]<uint32_t Width>() {
    if ((count & Width) != 0) {
      const uint32_t at = count & ~(2 * Width - 1);
      store_big<Width>(p + at, in.template load<Width>(j + at));
    }
  };
  piece.template operator()<8>();
  piece.template operator()<4>();
  piece.template operator()<2>();
  piece.template operator()<1>();
}

// A short run whose bits keep their offset in a byte (s % 8 = d_off): a
// plain copy of the stream bytes from k = s / 8 on, the first and the last
// byte merged alone. It needs few registers and no call, so b_copy takes
// it inline; copy_short_even is the same out of line.
template <class Stream>
[[gnu::always_inline]] inline void copy_short_plain(const Stream &in, uint32_t s, uint8_t *out,
                                                    unsigned d_off, unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const size_t k = s / 8;
  const unsigned end = span % 8;
  unsigned first = in.at(k);
  if (d_off != 0) {
    const unsigned keep = (0xFF00u >> d_off) & 0xFFu;
    first = (first & ~keep) | (out[0] & keep);
  }
  out[0] = static_cast<uint8_t>(first);
  copy_pieces(in, k + 1, out + 1, last + (end == 0) - 1);
  if (end != 0) {
    const unsigned keep = 0xFFu >> end;
    out[last] = static_cast<uint8_t>((in.at(k + last) & ~keep) | (out[last] & keep));
  }
}

template <class Stream>
[[gnu::noinline]] void copy_short_even(const Stream in, uint32_t s, uint8_t *out, unsigned d_off,
                                       unsigned n) {
  copy_short_plain(in, s, out, d_off, n);
}

// A short run whose bits move within a byte. Destination byte 0 takes the
// run's first 8 - d_off bits alone; destination byte j > 0 starts q > 0
// bits into stream byte k + j - 1, so the whole words after byte 0 and the
// last group are all joins of one shift.
template <class Stream>
[[gnu::noinline]] void copy_short_shifted(const Stream in, uint32_t s, uint8_t *out, unsigned d_off,
                                          unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const uint32_t u = s + 8 - d_off;
  const unsigned q = u % 8;
  const size_t k = u / 8;
  // Whole words at destination bytes 1 ... body, then the last group of
  // count bytes (1 to word_bytes).
  const size_t body = size_t{(last - 1) / word_bytes} * word_bytes;
  const unsigned count = static_cast<unsigned>(last - body);
  // Byte 0 from the word at the run's first stream byte (the run has at
  // least a word of them).
  const unsigned low = 0xFFu >> d_off;
  const short_word head = in.template load<word_bytes>(s / 8);
  unsigned first = static_cast<unsigned>(head >> (word_bits - 8 + d_off - s % 8)) & low;
  if (d_off != 0) first |= out[0] & ~low;
  out[0] = static_cast<uint8_t>(first);
  // The last group's bits lie in stream bytes g ... last_source: mostly in
  // the word that ends with last_source, else in the word from g and the
  // byte after it.
  const size_t g = k + body, last_source = (s + n - 1) / 8;
  short_word tail;
  if (last_source - g < word_bytes) [[likely]] {
    const size_t a = last_source + 1 - word_bytes;
    tail = static_cast<short_word>(in.template load<word_bytes>(a) << (8 * (g - a) + q));
  } else {
    tail = static_cast<short_word>(in.template load<word_bytes>(g) << q) |
           low_bits(in, g + word_bytes, q);
  }
  uint8_t *const o = out + 1;
  // The words start at stream byte k: the stream is moved there, or to the
  // whole word before it.
  const size_t from = Stream::moves_by_any ? 0 : k % 2;
  const Stream mid = in.moved(k - from);
  size_t i = 0;
  if constexpr (Stream::joins_16 && word_bytes == 8) {
    // From two blocks on, 16 bytes a step pay for their setup; then at
    // most three words.
    if (body >= 32) {
      const u64x2 m = join_low[q];
      for (; i + 16 <= body; i += 16) mid.join_16(o + i, from + i, q, m);
    }
    const auto word = [&](size_t j) { store_big<8>(o + j, word_at(mid, from + j, q)); };
    if (i + 16 <= body) {
      word(i);
      word(i + 8);
      i += 16;
    }
    if (i < body) word(i);
  } else if (body != 0) {
    // The first word may start at the run's first stream byte: the exact
    // load; the inner form serves the words after it.
    store_big<word_bytes>(o, static_cast<short_word>(in.template load<word_bytes>(k) << q) |
                                 low_bits(in, k + word_bytes, q));
    for (i = word_bytes; i < body; i += word_bytes)
      store_big<word_bytes>(o + i, word_at(mid, from + i, q));
  }
  store_last(o + body, tail, count, span);
}

// A short run of a byte buffer whose bits move within a byte and that
// spans joined_min bits or more (d_off + n): destination byte 0 as
// copy_short_shifted makes it, and byte j > 0 joins stream bytes k + j - 1
// and k + j by q, where 8 k + q = s + 8 - d_off. The whole bytes after
// byte 0 go in blocks of 16 from the stream moved to k, the last
// block ending at the last whole byte and overlapping the one before it;
// the last byte, when the run ends inside it, is merged alone from the two
// stream bytes that end the run.
constexpr unsigned joined_min = 8 * 18;

template <class Stream>
[[gnu::noinline]] void copy_short_joined(const Stream in, uint32_t s, uint8_t *out, unsigned d_off,
                                         unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const unsigned end = span % 8;
  const uint32_t whole = last + (end == 0);
  const uint32_t u = s + 8 - d_off;
  const unsigned q = u % 8;
  const Stream mid = in.moved(u / 8);
  const unsigned low = 0xFFu >> d_off;
  unsigned first =
      static_cast<unsigned>(in.template load<word_bytes>(0) >> (word_bits - 8 + d_off - s)) & low;
  if (d_off != 0) first |= out[0] & ~low;
  out[0] = static_cast<uint8_t>(first);
  const u64x2 m = join_low[q];
  blocks_before_last(1, whole, [&](uint32_t b) { mid.join_16(out + b, b - 1, q, m); });
  mid.join_16(out + whole - 16, whole - 17, q, m);
  if (end != 0) {
    const uint32_t e = s + n - 1;
    const unsigned pair = in.template load<2>(e / 8 - 1);
    const unsigned keep = 0xFFu >> end;
    out[last] =
        static_cast<uint8_t>(((pair << 8 >> (end + 7 - e % 8)) & ~keep) | (out[last] & keep));
  }
}

// A run of short_min to Stream::short_max - 1 bits between separate
// buffers; s is below 16 (the entry points move the base), d_off = d % 8.
template <class Stream>
[[gnu::always_inline]] inline void copy_short(const Stream &in, uint32_t s, uint8_t *out,
                                              unsigned d_off, unsigned n) {
  // A byte buffer's plain copy goes inline (b_copy needs few registers
  // besides it); the shifted one needs more and lies a jump away.
  if (s % 8 != d_off) [[likely]] {
    // A 32-bit processor keeps to words: 16-byte joins on this path were
    // measured on 64-bit ones only.
    if constexpr (Stream::joins_16 && word_bytes == 8) {
      if (d_off + n >= joined_min) {
        copy_short_joined(in, s, out, d_off, n);
        return;
      }
    }
    copy_short_shifted(in, s, out, d_off, n);
  } else if constexpr (std::is_same_v<Stream, byte_stream>)
    copy_short_plain(in, s, out, d_off, n);
  else
    copy_short_even(in, s, out, d_off, n);
}

// ---- short runs of words ----------------------------------------------
//
// A run of words_min to word_stream::short_max - 1 bits out of words goes
// with no row call, in blocks of 16 destination bytes (of a processor word
// when the run is too short for two), with its loads at whole 16-bit words:
// the 16 bytes from stream position 16 i + r on are words i, i + 1 ...
// shifted up by r (0 to 15), with the top r bits of the next word brought
// in. Only the run's first and last words may hold a byte outside the run
// (an odd first stream byte, an even last one); that byte is never loaded:
// the run's edge bytes are merged alone, and the blocks keep to the words
// between. The last block ends at the run's last whole byte and overlaps
// the one before it, which a store of the same bytes twice allows. A run
// whose bits keep their place in a word is a plain copy of whole words
// between its edges (copy_short_words_even), any other shifts them
// (copy_short_words). Shorter runs leave too few whole words between the
// edges and go by copy_short.
constexpr unsigned words_min = short_min + 16;

// A run's last stream bit lies in word m; `half` when only the high byte
// of that word, stream byte 2 m, holds run bits.
struct word_end {
  size_t m;
  bool half;

  explicit word_end(uint32_t last_bit) : m(last_bit / 16), half(last_bit % 16 < 8) {}

  // Word k of the run, k <= m, with the byte outside the run read as 0.
  unsigned word(const word_stream &in, size_t k) const {
    if (k == m && half) return static_cast<unsigned>(in.base[2 * m + 1]) << 8;
    return in.word(k);
  }
};

// The word_bits stream bits from position 16 i + r on (0 <= r < 16): words
// i ... i + word_bits / 16 - 1 shifted up by r, the top r bits of next,
// the word after them, brought in. The shift of next by r keeps one shift
// count for both halves.
inline short_word shifted_words(const word_stream &in, size_t i, unsigned r, unsigned next) {
  return static_cast<short_word>(in.words_at(i) << r) | ((next << r) >> 16);
}

// The two bytes of every 16-bit lane of a block exchanged: by two shifts,
// on any processor, or by one byte shuffle, in code built for SSSE3 (built
// for SSE2 alone, the compiler would spell the shuffle out).
struct swap_by_shifts {
  static void apply(u16x8 &x) { swap_pairs(x); }
};

struct swap_by_shuffle {
  static void apply(u16x8 &x) {
    typedef uint8_t u8x16 __attribute__((vector_size(16)));
    u8x16 b;
    std::memcpy(&b, &x, 16);
    b = __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::memcpy(&x, &b, 16);
  }
};

// The join of a block's 16-bit lanes by r (0 to 15): each lane of x shifted
// up by r, with the top r bits of the same lane of y below, the block that
// starts a word later; made once for the blocks of a run. On x86 both
// halves are multiplications by 2^r, its low and its high half, and on
// NEON shifts by a signed count, which takes a lane down by 16 to 0: r = 0
// (no bits of y) needs no case of its own. Elsewhere y goes down in two
// shifts, neither by 16. y starts `next` words after x: 1, or 0 at r = 0,
// so that no word after the block is read for bits that are not used.
struct lane_join {
  size_t next;
#if defined(__SSE2__)
  __m128i factor;  // 2^r in every lane

  explicit lane_join(unsigned r)
      : next(r != 0), factor(_mm_set1_epi16(static_cast<short>(1u << r))) {}

  u16x8 operator()(u16x8 x, u16x8 y) const {
    const __m128i high = _mm_mullo_epi16(std::bit_cast<__m128i>(x), factor);
    const __m128i low = _mm_mulhi_epu16(std::bit_cast<__m128i>(y), factor);
    return std::bit_cast<u16x8>(_mm_or_si128(high, low));
  }
#elif defined(__ARM_NEON)
  int16x8_t up, down;  // r and r - 16 in every lane

  explicit lane_join(unsigned r)
      : next(r != 0),
        up(vdupq_n_s16(static_cast<int16_t>(r))),
        down(vdupq_n_s16(static_cast<int16_t>(static_cast<int>(r) - 16))) {}

  u16x8 operator()(u16x8 x, u16x8 y) const {
    const uint16x8_t high = vshlq_u16(std::bit_cast<uint16x8_t>(x), up);
    const uint16x8_t low = vshlq_u16(std::bit_cast<uint16x8_t>(y), down);
    return std::bit_cast<u16x8>(vorrq_u16(high, low));
  }
#else
  unsigned r;

  explicit lane_join(unsigned shift) : next(shift != 0), r(shift) {}

  u16x8 operator()(u16x8 x, u16x8 y) const {
    return static_cast<u16x8>((x << r) | ((y >> 1) >> (15 - r)));
  }
#endif
};

// The 16 destination bytes from stream position 16 i + r on, for the join
// by r: each lane the words i + l and i + l + 1 joined, its bytes in memory
// order. Reads words i ... i + 7, and word i + 8 as well when r != 0.
template <class Swap>
[[gnu::always_inline]] inline void joined_block(const word_stream &in, uint8_t *out, size_t i,
                                                const lane_join &join) {
  u16x8 x = join(in.words<u16x8>(i), in.words<u16x8>(i + join.next));
  if constexpr (host_little_endian) Swap::apply(x);
  // The compiler's own copy: with the C library's checked copies on, as on
  // the handset, the library's form took the block through the stack first.
  __builtin_memcpy(out, &x, 16);
}

// The same for r = 0: stream bytes 2 i ... 2 i + 15, words i ... i + 7.
template <class Swap>
[[gnu::always_inline]] inline void word_block(const word_stream &in, uint8_t *out, size_t i) {
  u16x8 x = in.words<u16x8>(i);
  if constexpr (host_little_endian) Swap::apply(x);
  __builtin_memcpy(out, &x, 16);
}

// As joined_block for word_bytes destination bytes: reads words i ...
// i + lanes - 1, and i + lanes through `end` when r != 0.
inline void shifted_word(const word_stream &in, const word_end &end, uint8_t *out, size_t i,
                         unsigned r) {
  constexpr size_t lanes = word_bits / 16;
  const unsigned next = r != 0 ? end.word(in, i + lanes) : 0;
  store_big<word_bytes>(out, shifted_words(in, i, r, next));
}

// A run whose bits keep their place in a 16-bit word (s = d_off, below 8):
// destination byte j is stream byte j. As copy_short_plain does, the first
// byte is merged alone and so is the last one when the run ends inside it;
// byte 1 goes alone, then the whole words from byte 2 on in blocks of 16
// (or of a processor word, when there are fewer than 17 bytes of them), the
// last block ending at the last whole word and overlapping the one before
// it, and a whole byte after that word alone.
template <class Swap>
[[gnu::always_inline]] inline void copy_short_words_even(const word_stream &in, uint8_t *out,
                                                         unsigned d_off, unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const unsigned end = span % 8;
  const unsigned keep = (0xFF00u >> d_off) & 0xFFu;
  out[0] = static_cast<uint8_t>((in.at(0) & ~keep) | (out[0] & keep));
  out[1] = in.at(1);
  const uint32_t whole = last + (end == 0);
  const uint32_t words_end = whole & ~1u;
  if (words_end - 2 > 16) {
    blocks_before_last(2, words_end, [&](uint32_t o) { word_block<Swap>(in, out + o, o / 2); });
    word_block<Swap>(in, out + words_end - 16, words_end / 2 - 8);
  } else {
    for (uint32_t o = 2; o + word_bytes < words_end; o += word_bytes)
      store_big<word_bytes>(out + o, in.words_at(o / 2));
    store_big<word_bytes>(out + words_end - word_bytes, in.words_at((words_end - word_bytes) / 2));
  }
  if (whole != words_end) out[whole - 1] = in.at(whole - 1);
  if (end != 0) {
    const unsigned low = 0xFFu >> end;
    out[last] = static_cast<uint8_t>((in.at(last) & ~low) | (out[last] & low));
  }
}

// Stream bytes j and j + 1 as one 16-bit number, byte j on top.
inline unsigned stream_pair(const word_stream &in, size_t j) {
  return static_cast<unsigned>(in.at(j)) << 8 | in.at(j + 1);
}

// The run from stream position s (below 16) on, n bits, to d_off bits into
// out, its bits moved within a 16-bit word: (s - d_off) % 16 != 0.
// Destination byte j starts at stream position s - d_off + 8 j. Its first
// byte, from the processor word at the run's start, and its last byte when
// the run ends inside it, from the two stream bytes that end the run, are
// merged alone; the whole bytes between go in blocks of 16 (or of a
// processor word, when there are fewer than 17) from the first on, the
// last block ending at the last whole byte and overlapping the one before
// it. A block's first word lies in the run: when that word would hold
// stream byte 0, outside the run (s >= 8), destination byte 1 goes alone
// first.
template <class Swap>
[[gnu::always_inline]] inline void shift_short_words(const word_stream &in, uint32_t s,
                                                     uint8_t *out, unsigned d_off, unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const unsigned end_bits = span % 8;
  const uint32_t e = s + n - 1;  // the run's last stream bit
  const auto at = [base = s - d_off](uint32_t j) { return base + 8 * j; };
  // Byte 0 from the processor word at the run's first stream byte: whole
  // words from word 0, or stream byte 1 and the words after it.
  const short_word head =
      s < 8 ? in.words_at(0)
            : static_cast<short_word>(static_cast<short_word>(in.base[0]) << (word_bits - 8) |
                                      in.words_at(1) >> 8);
  const unsigned low = 0xFFu >> d_off;
  out[0] = static_cast<uint8_t>(
      (static_cast<unsigned>(head >> (word_bits - 8 + d_off - s % 8)) & low) | (out[0] & ~low));
  uint32_t o = 1;
  if (at(1) < 16 && s >= 8) {
    out[1] = static_cast<uint8_t>(take_bits(in, at(1), 8));
    o = 2;
  }
  // The whole bytes o ... whole - 1.
  const uint32_t whole = last + (end_bits == 0);
  const word_end end(e);
  if (whole - o > 16) {
    // Every block before the last starts at the same shift. Its next word
    // holds the top bit of the byte 16 after it, or is not read (shift 0):
    // a whole word of the run.
    // Every block before the last joins by the same shift. Its next word
    // holds the top bit of the byte 16 after it, or at shift 0 is not
    // read: a whole word of the run.
    const size_t i = at(o) / 16;
    const lane_join join(at(o) % 16);
    blocks_before_last(
        o, whole, [&, o](uint32_t b) { joined_block<Swap>(in, out + b, i + (b - o) / 2, join); });
    // The last block's next word may be the run's last one with only its
    // high byte in the run: then the block ends a byte earlier and the
    // last whole byte goes alone.
    o = whole - 16;
    if (at(o) % 16 != 0 && at(o) / 16 + 8 == end.m && end.half) {
      out[whole - 1] = static_cast<uint8_t>(take_bits(in, at(whole - 1), 8));
      --o;
    }
    joined_block<Swap>(in, out + o, at(o) / 16, lane_join(at(o) % 16));
  } else {
    const unsigned r = at(o) % 16;
    for (size_t i = at(o) / 16; o + word_bytes < whole; o += word_bytes, i += word_bytes / 2)
      shifted_word(in, end, out + o, i, r);
    o = whole - word_bytes;
    shifted_word(in, end, out + o, at(o) / 16, at(o) % 16);
  }
  if (end_bits != 0) {
    const unsigned tail = stream_pair(in, e / 8 - 1) >> (7 - e % 8);
    const unsigned after = 0xFFu >> end_bits;
    out[last] = static_cast<uint8_t>(((tail << (8 - end_bits)) & ~after) | (out[last] & after));
  }
}

[[gnu::noinline]] void copy_short_words(const word_stream in, uint32_t s, uint8_t *out,
                                        unsigned d_off, unsigned n) {
  shift_short_words<swap_by_shifts>(in, s, out, d_off, n);
}

#if defined(__x86_64__)
// The same built for SSSE3, whose byte shuffle exchanges a block's byte
// pairs in one step; the word copy takes it on a processor that has it
// (ssse3_found).
[[gnu::noinline]] __attribute__((target("ssse3"))) void copy_short_words_ssse3(
    const word_stream in, uint32_t s, uint8_t *out, unsigned d_off, unsigned n) {
  shift_short_words<swap_by_shuffle>(in, s, out, d_off, n);
}
#endif

// The copy in increasing address order: the first byte, the middle, the
// last byte.
template <class Stream, bool Wide>
[[gnu::always_inline]] inline void copy_bytes_forward(const Stream &in, uint32_t s, uint8_t *dst,
                                                      uint32_t d, unsigned n) {
  const run r = make_run(s, d, n);
  uint8_t *out = dst + d / 8;
  // A run inside one byte is told apart first, so that the compiler knows
  // the first byte from the last in the calls below.
  if (r.last == 0) {
    put_byte(in, r, out, 0);
    return;
  }
  put_byte(in, r, out, 0);
  if (r.last > 1) copy_middle<Stream, Wide>(in, r, out);
  put_byte(in, r, out, r.last);
}

// Runs shorter or longer than the short ones, between separate buffers;
// out of line, so that a short run pays for none of their registers.
template <class Stream>
[[gnu::noinline]] void copy_other(const Stream in, uint32_t s, uint8_t *dst, uint32_t d,
                                  unsigned n) {
  copy_bytes_forward<Stream, true>(in, s, dst, d, n);
}

// The copy between separate buffers.
template <class Stream>
[[gnu::always_inline]] inline void copy_forward(const Stream &in, uint32_t s, uint8_t *dst,
                                                uint32_t d, unsigned n) {
  if (n >= short_min && n < Stream::short_max)
    copy_short(in, s, dst + d / 8, d % 8, n);
  else
    copy_other(in, s, dst, d, n);
}

// The copy in decreasing address order, for a destination that starts
// inside its source run after the first bit: every destination byte is
// built from source bytes at or below it, which are not yet overwritten.
template <class Stream>
[[gnu::noinline]] void copy_backward(const Stream in, uint32_t s, uint8_t *dst, uint32_t d,
                                     unsigned n) {
  const run r = make_run(s, d, n);
  uint8_t *out = dst + d / 8;
  for (uint32_t j = r.last + 1; j-- > 0;) put_byte(in, r, out, j);
}

// Runs in the same memory that share a byte, destination at or before the
// source or past its run; kept out of line, away from the common case.
[[gnu::noinline]] void copy_forward_bytes(const byte_stream in, uint32_t s, uint8_t *dst,
                                          uint32_t d, unsigned n) {
  copy_bytes_forward<byte_stream, false>(in, s, dst, d, n);
}

// Any run of a byte buffer: apart, or in the same memory, destination
// before, after or inside the source run.
[[gnu::noinline]] void copy_bytes(const byte_stream in, uint32_t s, uint8_t *dst, uint32_t dpos,
                                  unsigned n) {
  if (n == 0) return;
  // Byte addresses of both runs; buffers may be different objects, so
  // they are compared as integers.
  const uintptr_t s_first = reinterpret_cast<uintptr_t>(in.base);
  const uintptr_t s_last = s_first + (s + n - 1u) / 8;
  const uintptr_t d_first = reinterpret_cast<uintptr_t>(dst) + dpos / 8;
  const uintptr_t d_last = d_first + (dpos % 8 + n - 1u) / 8;
  if (d_last < s_first || s_last < d_first) {
    copy_forward(in, s, dst, dpos, n);
    return;
  }
  // The runs share a byte, so their distance is small: the bit distance
  // from the first source bit to the first destination bit.
  const intptr_t lead = static_cast<intptr_t>(d_first - s_first) * 8 +
                        static_cast<intptr_t>(dpos % 8) - static_cast<intptr_t>(s);
  if (lead > 0 && lead < static_cast<intptr_t>(n))
    copy_backward(in, s, dst, dpos, n);
  else
    copy_forward_bytes(in, s, dst, dpos, n);
}

// A source position is a 32-bit count of bits that a run may carry past
// 2^32 - 1, so each entry point first moves the source base by the whole
// bytes (for words: the whole words) before it and works from the offset
// left, below 16: no stream position the copy works out can wrap.
[[gnu::always_inline]] inline void copy_words(const void *src, uint32_t spos, uint8_t *dst,
                                              uint32_t dpos, uint16_t n) {
  if (n == 0) return;
  const word_stream in{static_cast<const uint8_t *>(src) + size_t{spos / 16} * 2};
  const uint32_t s = spos % 16;
  if (n >= words_min && n < word_stream::short_max) {
    uint8_t *const out = dst + dpos / 8;
    if ((s - dpos % 8) % 16 == 0) copy_short_words_even<swap_by_shifts>(in, out, dpos % 8, n);
#if defined(__x86_64__)
    else if (ssse3_found)
      copy_short_words_ssse3(in, s, out, dpos % 8, n);
#endif
    else
      copy_short_words(in, s, out, dpos % 8, n);
    return;
  }
  copy_forward(in, s, dst, dpos, n);
}

}  // namespace
}  // namespace lumo::bits

using namespace lumo::bits;

// It starts a cache line: where its first blocks of code fell among the
// lines of 64 bytes moved the time of a 253-bit copy at equal offsets by a
// twentieth from one build to the next on the x86 cores measured.
[[gnu::aligned(64)]] void b_copy(const uint8_t *src, uint32_t spos, uint8_t *dst, uint32_t dpos,
                                 uint16_t n) {
  const byte_stream in{src + spos / 8};
  const uint32_t s = spos % 8;
  uint8_t *const out = dst + dpos / 8;
  // A short run's last byte lies at most short_reach bytes after its
  // first on either side, so short runs whose first bytes lie further
  // apart share no byte: one comparison (below the range the difference
  // wraps round to the top) sends a voice frame to its path, and every
  // other call goes out of line.
  constexpr uintptr_t short_reach = byte_stream::short_max / 8;
  const uintptr_t apart = reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in.base);
  if (n >= short_min && n < byte_stream::short_max && apart + short_reach > 2 * short_reach)
    copy_short(in, s, out, dpos % 8, n);
  else
    copy_bytes(in, s, dst, dpos, n);
}

void b_copy_litend_to_bigend_word(const void *src, uint32_t spos, uint8_t *dst, uint32_t dpos,
                                  uint16_t n) {
  copy_words(src, spos, dst, dpos, n);
}

void b_copy_ltobw_s1d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 1, dst, 0, n); }

void b_copy_ltobw_s2d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 2, dst, 0, n); }
