// The call's H.264 payloads against simple models: the RFC 6184
// packetiser against a byte-at-a-time one on seeded random access units,
// every payload read back through the access-unit buffer, the reader on
// malformed payloads laid out against an inaccessible page, and the
// buffer's verdicts on damaged streams.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "guarded_memory.h"
#include "video_test_support.h"

extern "C" {
#include "au_buffer.h"
#include "h264_payload.h"
}

namespace {

using lumo_test::guarded_memory;
using video_test::bytes;
using video_test::make_packet;
using video_test::model_packet;
using video_test::model_packetise;

// The packetiser, run to the end of one access unit.
std::vector<model_packet> packetise(const std::vector<bytes> &units, size_t mtu,
                                    unsigned *staps = nullptr, unsigned *fragments = nullptr) {
  // The entries only point into the caller's units, so those vectors must stay alive and unresized
  // until the packetiser has finished. An empty unit goes in with length zero.
  std::vector<h264_nal> nal;
  for (const bytes &u : units) nal.push_back({u.data(), u.size()});
  h264_packetiser p;
  h264_packetiser_start(&p, nal.data(), static_cast<unsigned>(nal.size()), mtu);
  std::vector<model_packet> out;
  uint8_t payload[H264_MTU_MAX];
  h264_packet_kind kind;
  bool last = false;
  // A return of 0 ends the access unit. The payload array is overwritten on each turn, so the
  // octets are copied out before the next call.
  for (size_t n; (n = h264_packetiser_next(&p, payload, &kind, &last)) != 0;) {
    out.push_back({bytes(payload, payload + n), last});
    if (staps != nullptr && kind == H264_STAP) ++*staps;
    if (fragments != nullptr && kind == H264_FRAGMENT) ++*fragments;
    // The MTU counts the 12 octets of the fixed RTP header as well as the payload, so an MTU of
    // 1200 leaves 1188. Requests outside the limits are held to the clamped value: an MTU of 1 is
    // judged as H264_MTU_MIN.
    EXPECT_LE(n + 12, std::clamp<size_t>(mtu, H264_MTU_MIN, H264_MTU_MAX));
  }
  return out;
}

// A random access unit: parameter sets sometimes first, then units of any
// type and length, a few of them empty.
std::vector<bytes> random_unit(std::mt19937 &rng) {
  std::vector<bytes> units;
  // The first octet is overwritten with a valid NAL header: forbidden bit clear, two random
  // importance bits, then the type. Bits of 3 with type 5 give 0x60 | 5 = 0x65. A unit of length
  // zero has no header at all.
  auto unit = [&rng](unsigned type, size_t length) {
    bytes u(length);
    for (uint8_t &b : u) b = static_cast<uint8_t>(rng());
    if (length > 0) u[0] = static_cast<uint8_t>((rng() % 4) << 5 | type);
    return u;
  };
  if (rng() % 2) {
    units.push_back(unit(7, 4 + rng() % 30));
    units.push_back(unit(8, 1 + rng() % 10));
    if (rng() % 4 == 0) units.push_back(unit(8, 1 + rng() % 10));
  }
  unsigned count = 1 + rng() % 4;
  for (unsigned i = 0; i < count; ++i) {
    // Lengths around 1188 straddle the point where a unit stops fitting whole at an MTU of 1200
    // (1200 - 12). 4084 is the same edge for 4096.
    static const size_t lengths[] = {0, 1, 2, 40, 1187, 1188, 1189, 4084, 20000};
    size_t length = rng() % 3 == 0 ? lengths[rng() % 9] : 1 + rng() % 9000;
    // Types stay within 1 to 23, the range for plain NAL units. 24 and above name payload
    // structures such as STAP-A (24) and FU-A (28), which the reader would take apart instead.
    units.push_back(unit(1 + rng() % 23, length));
  }
  return units;
}

// The byte stream expected back from the buffer: a four-octet start code before each unit that has
// any octets. {0x67, 1}, {} and {0x68} become 0 0 0 1 0x67 1 0 0 0 1 0x68.
bytes annex_b(const std::vector<bytes> &units) {
  bytes out;
  for (const bytes &u : units) {
    if (u.empty()) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(H264PayloadTest, PacketiserWritesWhatTheModelWritesOnRandomUnits) {
  std::mt19937 rng(6184);
  for (int round = 0; round < 300; ++round) {
    std::vector<bytes> units = random_unit(rng);
    // A third of the rounds use the default MTU. The rest range from 1 to 5000, which includes
    // values too small even for the RTP header.
    size_t mtu = round % 3 == 0 ? size_t{H264_MTU_DEFAULT} : 1 + rng() % 5000;
    std::vector<model_packet> model = model_packetise(units, mtu), got = packetise(units, mtu);
    // The counts must agree before the loop, which indexes both vectors by the same i.
    ASSERT_EQ(got.size(), model.size()) << "round " << round << ", mtu " << mtu;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].payload, model[i].payload) << "round " << round << ", packet " << i;
      ASSERT_EQ(got[i].last, model[i].last) << "round " << round << ", packet " << i;
    }
  }
}

// The first payload is 0x78 (importance 3, type 24), then each parameter set behind a 16-bit size.
// The 3000-octet IDR loses its header octet, leaving 2999 to share out at no more than 1200 - 12 -
// 2 = 1186 a packet, hence three fragments. Their second octet is 0x80 | 5 on the first and 0x40 |
// 5 on the last.
TEST(H264PayloadTest, ParameterSetsBeforeAnIdrGoInOneStapA) {
  const std::vector<bytes> units = {
      {0x67, 0x42, 0xC0, 0x0C, 0x8C}, {0x68, 0xCE, 0x3C, 0x80}, bytes(3000, 0x65)};
  unsigned staps = 0, fragments = 0;
  std::vector<model_packet> got = packetise(units, 1200, &staps, &fragments);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].payload,
            (bytes{0x78, 0, 5, 0x67, 0x42, 0xC0, 0x0C, 0x8C, 0, 4, 0x68, 0xCE, 0x3C, 0x80}));
  EXPECT_EQ(staps, 1u);
  EXPECT_EQ(fragments, 3u);
  EXPECT_EQ(bytes(got[1].payload.begin(), got[1].payload.begin() + 2), (bytes{0x7C, 0x85}));
  EXPECT_EQ(bytes(got[3].payload.begin(), got[3].payload.begin() + 2), (bytes{0x7C, 0x45}));
  EXPECT_TRUE(got[3].last);
  EXPECT_FALSE(got[2].last);
}

// Feeds the packets to a buffer in order and takes the unit out.
au_status reassemble(const std::vector<model_packet> &packets, uint16_t first, bytes *out,
                     access_unit *au) {
  // The checks here are EXPECT_ ones because gtest's ASSERT_ macros return without a value and
  // cannot be used in a function that returns a status.
  au_buffer b;
  au_buffer_init(&b);
  // The packet carries the 16-bit sequence number, which may wrap, while the buffer is given the
  // extended one. With first at 65535 the second packet has sequence 0 and extended number 65536.
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(au_buffer_push(
                  &b, make_packet(packets[i].payload, uint16_t(first + i), 9000, packets[i].last),
                  uint32_t(first + i)),
              AU_BUFFERED);
  // 131072 octets hold the largest random unit: four of 20000, at most 53 octets of parameter
  // sets, and seven start codes.
  out->assign(1 << 17, 0);
  au->bytes = out->data();
  au->capacity = out->size();
  au_status status = au_buffer_pop(&b, true, au);
  // Cutting the vector to the reported length lets callers compare it whole. Shrinking does not
  // reallocate, so au->bytes still points at the data.
  out->resize(au->length);
  // One access unit went in, so a second pop must find nothing. Callers read the counts in au
  // after this, so they rely on AU_NONE leaving them alone.
  EXPECT_EQ(au_buffer_pop(&b, true, au), AU_NONE);
  au_buffer_clear(&b);
  return status;
}

TEST(H264PayloadTest, EveryRandomUnitComesBackWhole) {
  std::mt19937 rng(90000);
  for (int round = 0; round < 200; ++round) {
    std::vector<bytes> units = random_unit(rng);
    unsigned staps = 0, fragments = 0;
    // MTUs from 100 bytes keep the longest unit within AU_MAX_PACKETS packets.
    std::vector<model_packet> packets = packetise(units, 100 + rng() % 3997, &staps, &fragments);
    if (packets.empty()) continue;  // every unit was empty: nothing is sent
    bytes got;
    access_unit au;
    au_status status = reassemble(packets, static_cast<uint16_t>(rng()), &got, &au);
    // A new buffer has seen no IDR yet, so a unit without one is expected as AU_SKIPPED even
    // though nothing is missing. Its bytes and counts are still compared below.
    bool idr = std::any_of(units.begin(), units.end(),
                           [](const bytes &u) { return !u.empty() && (u[0] & 31) == 5; });
    ASSERT_EQ(status, idr ? AU_COMPLETE : AU_SKIPPED)
        << "round " << round << ", " << packets.size()
        << " packets: " << (au.damage ? au.damage : "");
    ASSERT_EQ(got, annex_b(units)) << "round " << round;
    EXPECT_EQ(au.staps, staps);
    EXPECT_EQ(au.fragments, fragments);
    EXPECT_EQ(au.packets, packets.size());
    EXPECT_TRUE(au.marker);
  }
}

// One payload against an inaccessible page: what the reader says of it.
struct reader_case {
  // Printed with a failed check to tell which case it was.
  const char *what;
  bytes payload;
  h264_payload_error error;
  std::vector<bytes> pieces;  // what the walk hands on when valid
};

// Payloads end right at the inaccessible page, so a read one octet too far faults instead of
// passing unnoticed. The walk also runs after a failed open, where it must hand on nothing.
TEST(H264PayloadTest, ReaderChecksEveryPayloadWithoutReadingPastIt) {
  const reader_case cases[] = {
      {"empty", {}, H264_PAYLOAD_EMPTY, {}},
      {"single unit", {0x41, 1, 2}, H264_PAYLOAD_OK, {{0x41, 1, 2}}},
      {"single of one octet", {0x09}, H264_PAYLOAD_OK, {{0x09}}},
      {"forbidden bit", {0xC1, 1}, H264_PAYLOAD_FORBIDDEN_BIT, {}},
      {"type 0", {0x00, 1}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"STAP-B", {0x19, 0, 0, 0, 1, 0x41}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"MTAP16", {0x1A, 0, 0}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"FU-B", {0x1D, 0x85, 0, 0, 1}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"type 30", {0x1E}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"type 31", {0x1F}, H264_PAYLOAD_UNSUPPORTED, {}},
      {"STAP-A of two", {0x78, 0, 2, 0x67, 1, 0, 1, 0x68}, H264_PAYLOAD_OK, {{0x67, 1}, {0x68}}},
      {"STAP-A header alone", {0x78}, H264_PAYLOAD_STAP_EMPTY_UNIT, {}},
      {"STAP-A size cut", {0x78, 0}, H264_PAYLOAD_STAP_PAST_END, {}},
      {"STAP-A size past end", {0x78, 0, 3, 0x67, 1}, H264_PAYLOAD_STAP_PAST_END, {}},
      {"STAP-A second size past end",
       {0x78, 0, 1, 0x67, 0, 2, 0x68},
       H264_PAYLOAD_STAP_PAST_END,
       {}},
      {"STAP-A one octet left", {0x78, 0, 1, 0x67, 0}, H264_PAYLOAD_STAP_PAST_END, {}},
      {"STAP-A unit of zero", {0x78, 0, 0, 0, 1, 0x67}, H264_PAYLOAD_STAP_EMPTY_UNIT, {}},
      {"STAP-A unit with F", {0x78, 0, 1, 0xE7}, H264_PAYLOAD_FORBIDDEN_BIT, {}},
      {"STAP-A size 65535", {0x78, 0xFF, 0xFF, 1, 2}, H264_PAYLOAD_STAP_PAST_END, {}},
      {"FU-A start", {0x7C, 0x85, 9, 8}, H264_PAYLOAD_OK, {{9, 8}}},
      {"FU-A middle", {0x7C, 0x05, 7}, H264_PAYLOAD_OK, {{7}}},
      {"FU-A end", {0x5C, 0x41, 7}, H264_PAYLOAD_OK, {{7}}},
      {"FU-A indicator alone", {0x7C}, H264_PAYLOAD_FU_SHORT, {}},
      {"FU-A without fragment", {0x7C, 0x85}, H264_PAYLOAD_FU_SHORT, {}},
      {"FU-A start and end", {0x7C, 0xC5, 1}, H264_PAYLOAD_FU_START_AND_END, {}},
      {"FU-A of type 0", {0x7C, 0x80, 1}, H264_PAYLOAD_FU_BAD_TYPE, {}},
      {"FU-A of a STAP-A", {0x7C, 0x98, 1}, H264_PAYLOAD_FU_BAD_TYPE, {}},
      {"FU-A of an FU-A", {0x7C, 0x9C, 1}, H264_PAYLOAD_FU_BAD_TYPE, {}},
  };
  for (const reader_case &c : cases) {
    // The extra octet keeps the request above zero for the empty payload.
    guarded_memory memory(c.payload.size() + 1);
    uint8_t *at = memory.tail(c.payload.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero octets.
    if (!c.payload.empty()) memcpy(at, c.payload.data(), c.payload.size());
    h264_payload_reader r;
    EXPECT_EQ(h264_payload_open(&r, at, c.payload.size()), c.error) << c.what;
    std::vector<bytes> pieces;
    for (h264_nal piece; h264_payload_next(&r, &piece);)
      pieces.emplace_back(piece.bytes, piece.bytes + piece.length);
    EXPECT_EQ(pieces, c.pieces) << c.what;
  }
  h264_payload_reader r;
  // The NAL header is rebuilt from the top three bits of the indicator and the low five of the FU
  // header: 0x7C and 0x85 give 0x60 | 5 = 0x65, 0x3C and 0x41 give 0x20 | 1 = 0x21. Reusing r also
  // shows that opening resets the start flag.
  uint8_t start[] = {0x7C, 0x85, 1}, end[] = {0x3C, 0x41, 1};
  ASSERT_EQ(h264_payload_open(&r, start, sizeof start), H264_PAYLOAD_OK);
  EXPECT_TRUE(r.start && !r.end);
  EXPECT_EQ(r.nal_header, 0x65);
  ASSERT_EQ(h264_payload_open(&r, end, sizeof end), H264_PAYLOAD_OK);
  EXPECT_TRUE(r.end && !r.start);
  EXPECT_EQ(r.nal_header, 0x21);
}

// A STAP-A of random units whose size fields are off by -1 to +1 now and
// then, or random octets: the reader never reads past the payload and the
// walk never hands on a piece past it or an empty one.
bytes random_payload(std::mt19937 &rng) {
  bytes payload;
  if (rng() % 2) {
    payload.resize(rng() % 24);
    // About a quarter of the octets are kept to 0 to 3, so that 16-bit size fields are often small
    // enough to fit the payload.
    for (uint8_t &b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng());
    // Half of the non-empty random payloads get a first octet of 0x78 or 0x7C, which sends them
    // into the STAP-A or FU-A checks.
    if (!payload.empty() && rng() % 2)
      payload[0] = static_cast<uint8_t>((rng() % 2 ? 24 : 28) | 0x60);
    return payload;
  }
  payload.push_back(0x78);
  for (unsigned units = 1 + rng() % 4; units > 0; --units) {
    size_t size = 1 + rng() % 6;
    // One unit in three draws an offset, and a third of those draws are 0, so about two size
    // fields in nine are wrong. A size of 1 with -1 writes a zero field.
    int off = rng() % 3 == 0 ? int(rng() % 3) - 1 : 0;
    size_t field = static_cast<size_t>(std::max(0, int(size) + off));
    payload.push_back(static_cast<uint8_t>(field >> 8));
    payload.push_back(static_cast<uint8_t>(field));
    // The mask clears the top bit, so no octet here can trip the forbidden-bit check when it is
    // read as a NAL header.
    for (size_t i = 0; i < size; ++i) payload.push_back(static_cast<uint8_t>(rng() & 0x7F));
  }
  // The payload holds at least the 0x78, so the modulus is never zero. The new length is always
  // shorter and may be 0.
  if (rng() % 4 == 0) payload.resize(rng() % payload.size());
  return payload;
}

TEST(H264PayloadTest, ReaderStaysInsideRandomPayloads) {
  std::mt19937 rng(3550);
  unsigned valid = 0;
  for (int round = 0; round < 4000; ++round) {
    bytes payload = random_payload(rng);
    guarded_memory memory(payload.size() + 1);
    uint8_t *at = memory.tail(payload.size());
    if (!payload.empty()) memcpy(at, payload.data(), payload.size());
    h264_payload_reader r;
    h264_payload_error error = h264_payload_open(&r, at, payload.size());
    // The sum catches what the bounds checks cannot: pieces that each lie inside the payload but
    // overlap or repeat.
    size_t handed = 0;
    for (h264_nal piece; h264_payload_next(&r, &piece);) {
      ASSERT_EQ(error, H264_PAYLOAD_OK);
      ASSERT_GE(piece.bytes, at);
      ASSERT_LE(piece.bytes + piece.length, at + payload.size());
      ASSERT_GT(piece.length, 0u);
      handed += piece.length;
    }
    ASSERT_LE(handed, payload.size());
    valid += error == H264_PAYLOAD_OK;
  }
  EXPECT_GT(valid, 1000u);  // the walk ran often enough to mean something
}

}  // namespace
