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

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bit_rows.h"

namespace lumo::bits {
namespace {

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
  __builtin_memcpy(&v, p, Width);
  return big_endian(v);
}

template <uint32_t Width>
inline void store_big(uint8_t *p, uint_of<Width> v) {
  v = big_endian(v);
  __builtin_memcpy(p, &v, Width);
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

  // out[i] := stream byte j + i for i < 16; and for i < Width.
  void copy_16(uint8_t *out, size_t j) const { __builtin_memcpy(out, base + j, 16); }

  template <uint32_t Width>
  void copy_piece(uint8_t *out, size_t j) const {
    __builtin_memcpy(out, base + j, Width);
  }

  // The stream from stream byte j on.
  static constexpr bool moves_by_any = true;
  byte_stream moved(size_t j) const { return {base + j}; }

  // out[i] := joined stream bytes j + i and j + i + 1 for i < 16, with
  // low = join_low[q]; reads stream bytes j ... j + 16.
  static constexpr bool joins_16 = true;
  void join_16(uint8_t *out, size_t j, unsigned q, u64x2 low) const {
    u64x2 x, y;
    __builtin_memcpy(&x, base + j, 16);
    __builtin_memcpy(&y, base + j + 1, 16);
    shift_up(x, q);
    const u64x2 o = x ^ ((x ^ (y >> (8 - q))) & low);
    __builtin_memcpy(out, &o, 16);
  }

  // out[i] := stream byte k + i, for i < count.
  [[gnu::always_inline]] void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    if (count >= cpu_row)
      copy_byte_row(out, base + k, count);
    else
      copy_byte_row_wide<u64x2>(out, base + k, count);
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
    __builtin_memcpy(&v, base + 2 * i, 2);
    if constexpr (!host_little_endian) v = __builtin_bswap16(v);
    return v;
  }

  // Buffer words i ... i + sizeof(V) / 2 - 1 as a vector of 16-bit lanes
  // holding their values, word i in the first lane.
  template <class V>
  V words(size_t i) const {
    V x;
    __builtin_memcpy(&x, base + 2 * i, sizeof(V));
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
      __builtin_memcpy(&x, &v, 8);
    } else if constexpr (host_little_endian) {
      __builtin_memcpy(&x, base + 2 * i, 4);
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
      __builtin_memcpy(&v, base + j, Width);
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

  // As for a byte buffer. From an even stream byte the whole words go as
  // they lie, each one's two bytes exchanged.
  template <uint32_t Width>
  void copy_piece(uint8_t *out, size_t j) const {
    if constexpr (Width > 1 && host_little_endian) {
      if ((j & 1u) == 0) {
        // Four words as vector lanes, where the processor has vectors.
        typedef uint16_t u16x4 __attribute__((vector_size(8)));
        std::conditional_t<Width == 8, u16x4, uint_of<Width>> x;
        __builtin_memcpy(&x, base + j, Width);
        if constexpr (Width == 8)
          x = static_cast<u16x4>((x << 8) | (x >> 8));
        else
          swap_pairs(x);
        __builtin_memcpy(out, &x, Width);
        return;
      }
    }
    store_big<Width>(out, load<Width>(j));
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
// of a word, the bits after the run merged into the very last one. Every
// source load lies inside the run's bytes; such a run has at least a word
// of them. A run whose bits keep their offset in a byte is a plain copy
// between its edges (copy_plain), any other joins neighbouring
// source bytes (copy_short_shifted). On a processor of many units such a
// call costs about one cycle for every few instructions it issues, so both
// paths are written for few of them: 64-bit indices, one shift count per
// word, 16-byte blocks where they pay.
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

// A run's destination bytes are stored once each, in increasing address
// order; the compiler would otherwise put a later piece of a word first.
// It stands after each piece of a word stored in pieces.
inline void stores_in_order() { __asm__ volatile("" ::: "memory"); }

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
      __builtin_memcpy(p, &x, 4);
      p += 4;
      stores_in_order();
    }
  }
  if ((count & 2u) != 0) {
    const uint16_t x = take_piece<2>(v);
    __builtin_memcpy(p, &x, 2);
    p += 2;
    stores_in_order();
  }
  if ((count & 1u) != 0) {
    *p = take_piece<1>(v);
    stores_in_order();
  }
  return v;
}

// The first count bytes of v (1 to word_bytes), a word as it lies in
// memory, at p; and the same of w, top first.
inline void store_group_bytes(uint8_t *p, short_word v, unsigned count) {
  if (count == word_bytes)
    __builtin_memcpy(p, &v, word_bytes);
  else
    store_pieces(p, v, count);
}

inline void store_group(uint8_t *p, short_word w, unsigned count) {
  store_group_bytes(p, big_endian(w), count);
}

// The bits of a destination byte that lie outside a run: before one that
// starts d_off bits into it (its top d_off bits), after one that ends `end`
// bits into it (all but its top end bits). They keep what the byte holds.
constexpr unsigned before_run(unsigned d_off) { return (0xFF00u >> d_off) & 0xFFu; }
constexpr unsigned after_run(unsigned end) { return 0xFFu >> end; }

// Stores out[last], the last destination byte of a plain copy from stream
// byte k on, whose run ends `end` bits into it (1 to 7): stream byte
// k + last, with the bits after the run kept. Always inline: as a plain
// inline function it moved the blocks of b_copy around it.
template <class Stream>
[[gnu::always_inline]] inline void put_plain_last(const Stream &in, size_t k, uint8_t *out,
                                                  uint32_t last, unsigned end) {
  const unsigned keep = after_run(end);
  out[last] = static_cast<uint8_t>((in.at(k + last) & ~keep) | (out[last] & keep));
}

// A run's first destination byte, when it is merged, is read and stored
// alone. Its last one is merged in a register and goes with the last
// piece of its group: one store fewer. Measured on Zen 1 for b_copy of 253
// bits at unequal offsets, 10.7 ns with the last byte stored alone, 10.1
// with it merged, though the next call then reads that byte out of a
// wider store.

// As store_group, with the bits after the run in the last of the count
// bytes, below its top `end` bits (1 to 7), kept from what it holds.
inline void store_end(uint8_t *p, short_word w, unsigned count, unsigned end) {
  const unsigned keep = after_run(end);
  const short_word old = p[count - 1] & keep;
  const unsigned at = host_little_endian ? 8 * (count - 1) : word_bits - 8 * count;
  const short_word v = (big_endian(w) & ~(short_word{keep} << at)) | old << at;
  store_group_bytes(p, v, count);
}

// The last group's word w, count bytes at p, the bits after the run kept
// from the last of them when the run ends span bits into the destination.
inline void store_last(uint8_t *p, short_word w, unsigned count, unsigned span) {
  if (span % 8 != 0)
    store_end(p, w, count, span % 8);
  else
    store_group(p, w, count);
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
  // A piece goes in line: jumping out to it and back cost more than
  // jumping past it (the word copy of 253 bits took 9.6 ns, not 6.8).
  const auto piece = [&]<uint32_t Width>() {
    if ((count & Width) != 0) [[likely]] {
      const uint32_t at = count & ~(2 * Width - 1);
      in.template copy_piece<Width>(p + at, j + at);
    }
  };
  piece.template operator()<8>();
  piece.template operator()<4>();
  piece.template operator()<2>();
  piece.template operator()<1>();
}

// A run whose bits keep their offset in a byte (s % 8 = d_off): a plain
// copy of the stream bytes from k = s / 8 on, the first and the last byte
// merged alone, the bytes between them in pieces when the run is short and
// by the row when it is Long. A short one needs few registers and no call,
// so b_copy takes it inline; copy_short_even is the same out of line.
template <class Stream, bool Long = false>
[[gnu::always_inline]] inline void copy_plain(const Stream &in, uint32_t s, uint8_t *out,
                                              unsigned d_off, unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const size_t k = s / 8;
  const unsigned end = span % 8;
  unsigned first = in.at(k);
  if (d_off != 0) {
    const unsigned keep = before_run(d_off);
    first = (first & ~keep) | (out[0] & keep);
  }
  out[0] = static_cast<uint8_t>(first);
  const uint32_t count = last + (end == 0) - 1;
  if constexpr (Long)
    in.copy_row(out + 1, static_cast<uint32_t>(k + 1), count);
  else
    copy_pieces(in, k + 1, out + 1, count);
  if (end != 0) put_plain_last(in, k, out, last, end);
}

template <class Stream>
[[gnu::noinline]] void copy_short_even(const Stream in, uint32_t s, uint8_t *out, unsigned d_off,
                                       unsigned n) {
  copy_plain(in, s, out, d_off, n);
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

// A run of short_min to Stream::short_max - 1 bits between separate
// buffers; s is below 16 (the entry points move the base), d_off = d % 8.
template <class Stream>
[[gnu::always_inline]] inline void copy_short(const Stream &in, uint32_t s, uint8_t *out,
                                              unsigned d_off, unsigned n) {
  // A byte buffer's plain copy goes inline (b_copy needs few registers
  // besides it); the shifted one needs more and lies a jump away.
  if (s % 8 != d_off) [[likely]]
    copy_short_shifted(in, s, out, d_off, n);
  else if constexpr (std::is_same_v<Stream, byte_stream>)
    copy_plain(in, s, out, d_off, n);
  else
    copy_short_even(in, s, out, d_off, n);
}

// ---- short runs of words ----------------------------------------------
//
// A run of words_min to word_stream::short_max - 1 bits out of words goes
// as copy_short does, in whole words of the processor, with its loads at
// whole 16-bit words: the destination bits from stream position 16 i + r
// on are words i, i + 1 ... shifted up by r (0 to 15), with the top r bits
// of the next word brought in, and every destination word after the first
// starts at the same r. Only the run's first and last words may hold a
// byte outside the run (an odd first stream byte, an even last one); that
// byte is never loaded: the run's edges take the byte they hold alone. A
// run whose bits keep their place in a word is a plain copy of whole words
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

// 16 destination bytes from stream position 16 i + r on: each 16-bit lane
// (word i + l << r) | (word i + l + 1 >> (16 - r)), its bytes in memory
// order. Reads words i ... i + 8; Shifted is r != 0.
template <bool Shifted>
[[gnu::always_inline]] inline void shifted_block(const word_stream &in, uint8_t *out, size_t i,
                                                 unsigned r) {
  u16x8 x = in.words<u16x8>(i);
  if constexpr (Shifted) {
    const u16x8 y = in.words<u16x8>(i + 1);
    shift_up(x, r);
    x = static_cast<u16x8>(x | (y >> (16 - r)));
  }
  if constexpr (host_little_endian) swap_pairs(x);
  __builtin_memcpy(out, &x, 16);
}

// Stores the head word w of a run of words at out, the d_off bits before
// the run kept from out[0]: that byte alone, as a short run of bytes
// stores it, then the rest of the word in a half, a quarter ... of it.
inline void store_head(uint8_t *out, short_word w, unsigned d_off) {
  if (d_off == 0) {
    store_big<word_bytes>(out, w);
    return;
  }
  short_word v = big_endian(w);
  const unsigned keep = before_run(d_off);
  out[0] = static_cast<uint8_t>((take_piece<1>(v) & ~keep) | (out[0] & keep));
  stores_in_order();
  store_pieces(out + 1, v, word_bytes - 1);
}

// A run whose bits keep their place in a 16-bit word (s = d_off, below 8):
// destination byte j is stream byte j, so as copy_plain does, the
// first byte merged and the last one when the run ends inside it, and a
// plain copy between them: the first two bytes from word 0, then pieces of
// whole words from stream byte 2 on.
[[gnu::always_inline]] inline void copy_short_words_even(const word_stream &in, uint8_t *out,
                                                         unsigned d_off, unsigned n) {
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const unsigned end = span % 8;
  // Stream bytes 0 and 1, both of the run, from one load of word 0, whose
  // value holds them top byte first.
  unsigned head = in.word(0);
  if (d_off != 0) {
    // before_run(d_off) one byte up, made with one shift.
    const unsigned keep = (0xFF0000u >> d_off) & 0xFF00u;
    head ^= (head ^ (unsigned{out[0]} << 8)) & keep;
  }
  store_big<2>(out, static_cast<uint16_t>(head));
  copy_pieces(in, 2, out + 2, last + (end == 0) - 2);
  if (end != 0) put_plain_last(in, 0, out, last, end);
}

// The run from stream position s (below 16) on, n bits, to d_off bits into
// out, its bits moved within a 16-bit word: (s - d_off) % 16 != 0.
[[gnu::noinline]] void copy_short_words(const word_stream in, uint32_t s, uint8_t *out,
                                        unsigned d_off, unsigned n) {
  constexpr size_t lanes = word_bits / 16;
  const unsigned span = d_off + n;
  const uint32_t last = (span - 1) / 8;
  const word_end end(s + n - 1);
  // The head: from a whole first word, or from the low byte of word 0
  // (stream byte 1) and the whole words after it. The run holds words
  // 1 ... lanes whole: it has at least words_min bits.
  const short_word head =
      s < 8 ? shifted_words(in, 0, s, in.word(lanes))
            : static_cast<short_word>(static_cast<short_word>(in.base[0]) << (word_bits - 16 + s)) |
                  in.words_at(1) >> (16 - s);
  store_head(out, head >> d_off, d_off);
  // Destination byte o >= word_bytes starts at stream position
  // 16 (i + (o - word_bytes) / 2) + r.
  const uint32_t from = s - d_off + word_bits;
  const unsigned r = from % 16;
  const size_t i = from / 16;
  const uint32_t t = last / word_bytes * word_bytes;
  const unsigned count = last % word_bytes + 1;
  // The words between, 16 bytes a step while the word after a step is a
  // whole word of the run (only the last step's may not be), then whole
  // words, the next word of each as the run holds it.
  const uint32_t middle = t - word_bytes;
  size_t steps = middle / 16;
  if (steps != 0 && i + 8 * steps >= end.m + 1 - end.half) --steps;
  for (size_t j = 0; j < steps; ++j)
    shifted_block<true>(in, out + word_bytes + 16 * j, i + 8 * j, r);
  // Only the last word's next word can be the run's last, half in it.
  if (size_t o = 16 * steps; o < middle) {
    const auto word = [&](size_t at, unsigned next) {
      store_big<word_bytes>(out + word_bytes + at, shifted_words(in, i + at / 2, r, next));
    };
    for (; o + word_bytes < middle; o += word_bytes) word(o, in.word(i + o / 2 + lanes));
    word(o, end.word(in, i + o / 2 + lanes));
  }
  // The last group: bits p ... of word k and the words after it up to the
  // run's last word. When the whole words from k on reach past the last
  // one, the word_bits bits that end with the run's last byte hold them,
  // from position ends on.
  const uint32_t p = from + 8 * (t - word_bytes);
  const size_t k = p / 16;
  short_word tail;
  uint32_t ends;
  short_word x;
  if (end.half) {
    ends = static_cast<uint32_t>(16 * (end.m - lanes) + 8);
    x = static_cast<short_word>(in.words_at(end.m - lanes) << 8) | in.base[2 * end.m + 1];
  } else {
    ends = static_cast<uint32_t>(16 * (end.m + 1 - lanes));
    x = in.words_at(end.m + 1 - lanes);
  }
  if (p >= ends)
    tail = static_cast<short_word>(x << (p - ends));
  else
    tail = shifted_words(in, k, r, end.word(in, k + lanes));
  store_last(out + t, tail, count, span);
}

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

// A long run of a byte buffer at equal offsets: the plain copy, with edges
// made for it rather than put_byte's and none of copy_other's registers to
// save. Measured on Zen 1, an 8 KiB run took 2 % less time.
[[gnu::noinline]] void copy_long_plain(const byte_stream in, uint32_t s, uint8_t *out,
                                       unsigned d_off, unsigned n) {
  copy_plain<byte_stream, true>(in, s, out, d_off, n);
}

// The copy between separate buffers.
template <class Stream>
[[gnu::always_inline]] inline void copy_forward(const Stream &in, uint32_t s, uint8_t *dst,
                                                uint32_t d, unsigned n) {
  if (n >= short_min && n < Stream::short_max) {
    copy_short(in, s, dst + d / 8, d % 8, n);
    return;
  }
  if constexpr (std::is_same_v<Stream, byte_stream>) {
    if (n >= Stream::short_max && s % 8 == d % 8) {
      copy_long_plain(in, s, dst + d / 8, d % 8, n);
      return;
    }
  }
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
  // The moved source is formed only for a count above 0: with a count of 0
  // src may be any pointer, one that no offset may be added to.
  const auto moved = [=] {
    return word_stream{static_cast<const uint8_t *>(src) + size_t{spos / 16} * 2};
  };
  const uint32_t s = spos % 16;
  if (n >= words_min && n < word_stream::short_max) {
    // The bits keep their place in a word when the offsets are equal.
    if (s == dpos % 8)
      copy_short_words_even(moved(), dst + dpos / 8, dpos % 8, n);
    else
      copy_short_words(moved(), s, dst + dpos / 8, dpos % 8, n);
    return;
  }
  if (n != 0) copy_forward(moved(), s, dst, dpos, n);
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

// It starts a cache line too: a run of 477 bits at equal offsets took 12.7
// TSC ticks a call on Zen 1 so, against 14.0 from the middle of a line.
[[gnu::aligned(64)]] void b_copy_litend_to_bigend_word(const void *src, uint32_t spos, uint8_t *dst,
                                                       uint32_t dpos, uint16_t n) {
  copy_words(src, spos, dst, dpos, n);
}

void b_copy_ltobw_s1d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 1, dst, 0, n); }

void b_copy_ltobw_s2d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 2, dst, 0, n); }
