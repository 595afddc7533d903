// The access-unit buffer on damaged streams: which units go to the
// decoder, which are damaged and which wait for the next IDR, packet by
// packet as a receiver sees them, with a playout clock that gives up on a
// unit two pictures after it was due.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "video_test_support.h"

extern "C" {
#include "au_buffer.h"
#include "h264_payload.h"
}

namespace {

using video_test::bytes;
using video_test::make_packet;
using video_test::model_packetise;

constexpr uint32_t picture_ticks = 6000;  // 15 pictures a second at 90 kHz

struct wire_packet {
  bytes payload;
  uint16_t sequence;
  uint32_t timestamp;
  bool marker;
};

bytes unit(uint8_t header, size_t length) {
  bytes u(length);
  for (size_t i = 0; i < length; ++i) u[i] = static_cast<uint8_t>(i * 7 + 3);
  u[0] = header;
  return u;
}

// Six pictures at 1200-byte packets: 0 IDR (STAP-A, 3 FU-A: packets 0 to
// 3), 1 P (single: 4), 2 P (2 FU-A: 5, 6), 3 P (single: 7), 4 IDR (STAP-A,
// 2 FU-A: 8 to 10), 5 P (single: 11).
std::vector<wire_packet> stream() {
  const bytes sps = {0x67, 0x42, 0xC0, 0x0C, 0x8C}, pps = {0x68, 0xCE, 0x3C, 0x80};
  const std::vector<std::vector<bytes>> pictures = {
      {sps, pps, unit(0x65, 2500)}, {unit(0x41, 500)}, {unit(0x41, 2000)}, {unit(0x41, 300)},
      {sps, pps, unit(0x65, 1500)}, {unit(0x41, 400)}};
  std::vector<wire_packet> out;
  uint16_t sequence = 65530;  // wraps inside the stream
  for (size_t i = 0; i < pictures.size(); ++i)
    for (const auto &p : model_packetise(pictures[i], 1200))
      out.push_back(
          {p.payload, sequence++, 1000 + static_cast<uint32_t>(i) * picture_ticks, p.last});
  return out;
}

struct damage_case {
  const char *what;
  std::vector<int> order;  // the packets in the order they arrive; empty: all in order
  std::function<void(std::vector<wire_packet> &)> change;
  const char *verdicts;  // per unit taken out: Complete, Damaged, Skipped (waits for an IDR)
  unsigned late, duplicates;
};

std::string run(const damage_case &c, std::vector<std::string> *reasons) {
  std::vector<wire_packet> wire = stream();
  if (c.change) c.change(wire);
  std::vector<int> order = c.order;
  if (order.empty())
    for (int i = 0; i < static_cast<int>(wire.size()); ++i) order.push_back(i);
  au_buffer b;
  au_buffer_init(&b);
  bytes out(1 << 16);
  access_unit au{};
  au.bytes = out.data();
  au.capacity = out.size();
  std::string verdicts;
  unsigned late = 0, duplicates = 0;
  uint32_t newest = 0;
  auto take = [&](bool end) {
    for (;;) {
      uint32_t front = 0;
      bool due = au_buffer_front_timestamp(&b, &front) && newest - front >= 2 * picture_ticks;
      au_status s = au_buffer_pop(&b, end || due, &au);
      if (s == AU_NONE) return;
      verdicts += s == AU_COMPLETE ? 'C' : s == AU_DAMAGED ? 'D' : 'S';
      if (s == AU_DAMAGED) reasons->push_back(au.damage);
    }
  };
  // Extended numbers as the receiver's reception statistics give them.
  for (int i : order) {
    const wire_packet &w = wire[static_cast<size_t>(i)];
    uint32_t extended = w.sequence >= 65530 ? w.sequence : 65536u + w.sequence;
    struct packet *p = make_packet(w.payload, w.sequence, w.timestamp, w.marker);
    au_push pushed = au_buffer_push(&b, p, extended);
    late += pushed == AU_LATE;
    duplicates += pushed == AU_DUPLICATE;
    if (pushed != AU_BUFFERED) video_test_packet_free(p);
    if (w.timestamp > newest) newest = w.timestamp;
    take(false);
  }
  take(true);
  au_buffer_clear(&b);
  EXPECT_EQ(late, c.late) << c.what;
  EXPECT_EQ(duplicates, c.duplicates) << c.what;
  return verdicts;
}

std::vector<int> without(std::vector<int> dropped) {
  std::vector<int> order;
  for (int i = 0; i < 12; ++i)
    if (std::find(dropped.begin(), dropped.end(), i) == dropped.end()) order.push_back(i);
  return order;
}

TEST(AuBufferTest, DamagedUnitsAreNeverDecodedAndTheBufferWaitsForAnIdr) {
  auto clear_marker = [](int i) {
    return [i](std::vector<wire_packet> &w) { w[static_cast<size_t>(i)].marker = false; };
  };
  auto set_octet = [](int i, size_t at, uint8_t value) {
    return [=](std::vector<wire_packet> &w) { w[static_cast<size_t>(i)].payload[at] = value; };
  };
  const damage_case cases[] = {
      {"no loss", {}, nullptr, "CCCCCC", 0, 0},
      {"lost FU-A middle of the first IDR", without({2}), nullptr, "DSSSCC", 0, 0},
      {"lost FU-A start", without({5}), nullptr, "CCDSCC", 0, 0},
      {"lost FU-A end, the marker", without({6}), nullptr, "CCDSCC", 0, 0},
      {"lost single unit: its picture vanishes, the next one shows the gap", without({4}), nullptr,
       "CDSCC", 0, 0},
      {"lost STAP-A of the second IDR", without({8}), nullptr, "CCCCDS", 0, 0},
      {"missing marker, nothing lost: the next timestamp ends it",
       {},
       clear_marker(4),
       "CCCCCC",
       0,
       0},
      {"missing marker and the next packet lost", without({5}), clear_marker(4), "CDDSCC", 0, 0},
      {"reordered inside a unit", {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}, nullptr, "CCCCCC", 0, 0},
      {"reordered across units", {0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11}, nullptr, "CCCCCC", 0, 0},
      {"reordered first packets", {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11}, nullptr, "CCCCCC", 0, 0},
      {"duplicated", {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11}, nullptr, "CCCCCC", 0, 1},
      {"too late: its unit was given up",
       {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 5},
       nullptr,
       "CCDSCC",
       1,
       0},
      {"FU-A start and end both set", {}, set_octet(5, 1, 0xC1), "CCDSCC", 0, 0},
      {"FU-A fragments of different types", {}, set_octet(6, 1, 0x45), "CCDSCC", 0, 0},
      {"STAP-A size past the packet", {}, set_octet(0, 1, 0xFF), "DSSSCC", 0, 0},
      {"forbidden bit", {}, set_octet(7, 0, 0xC1), "CCCDCC", 0, 0},
      {"STAP-B, not in mode 1", {}, set_octet(4, 0, 0x19), "CDSSCC", 0, 0},
      {"stream joined after its IDR", without({0, 1, 2, 3}), nullptr, "SSSCC", 0, 0},
  };
  for (const damage_case &c : cases) {
    std::vector<std::string> reasons;
    std::string verdicts = run(c, &reasons), why;
    for (const std::string &r : reasons) why += r + "; ";
    EXPECT_EQ(verdicts, c.verdicts) << c.what << ": " << why;
  }
}

// The units' bytes, in Annex B form, are the units that were sent.
TEST(AuBufferTest, CompleteUnitsHoldTheUnitsSent) {
  std::vector<wire_packet> wire = stream();
  au_buffer b;
  au_buffer_init(&b);
  bytes out(1 << 16);
  access_unit au{};
  au.bytes = out.data();
  au.capacity = out.size();
  for (const wire_packet &w : wire)
    ASSERT_EQ(au_buffer_push(&b, make_packet(w.payload, w.sequence, w.timestamp, w.marker),
                             w.sequence >= 65530 ? w.sequence : 65536u + w.sequence),
              AU_BUFFERED);
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_COMPLETE);
  bytes expected = {0, 0, 0,    1,    0x67, 0x42, 0xC0, 0x0C, 0x8C, 0, 0,
                    0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1};
  bytes idr = unit(0x65, 2500);
  expected.insert(expected.end(), idr.begin(), idr.end());
  EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(au.length)), expected);
  EXPECT_TRUE(au.idr);
  EXPECT_EQ(au.packets, 4u);
  EXPECT_EQ(au.staps, 1u);
  EXPECT_EQ(au.fragments, 3u);
  EXPECT_EQ(au.nal_units, 3u);
  EXPECT_EQ(au.first_sequence, 65530u);
  EXPECT_EQ(au.timestamp, 1000u);
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_COMPLETE);
  EXPECT_FALSE(au.idr);
  EXPECT_EQ(au.length, 4u + 500u);
  au_buffer_clear(&b);
}

// A unit larger than the caller's buffer is damaged, not cut.
TEST(AuBufferTest, UnitLargerThanTheBufferIsDamaged) {
  au_buffer b;
  au_buffer_init(&b);
  std::vector<wire_packet> wire = stream();
  for (int i = 0; i < 4; ++i)
    au_buffer_push(
        &b, make_packet(wire[i].payload, wire[i].sequence, wire[i].timestamp, wire[i].marker),
        wire[i].sequence);
  bytes out(2000);
  access_unit au{};
  au.bytes = out.data();
  au.capacity = out.size();
  ASSERT_EQ(au_buffer_pop(&b, true, &au), AU_DAMAGED);
  EXPECT_STREQ(au.damage, "access unit larger than the receiver's buffer");
  EXPECT_TRUE(b.need_keyframe);
  au_buffer_clear(&b);
}

// Before the first unit the buffer waits for a few packets, so that one
// held back on the way can still take its place.
TEST(AuBufferTest, FirstUnitWaitsForTheStartDepth) {
  au_buffer b;
  au_buffer_init(&b);
  bytes out(1 << 16);
  access_unit au{};
  au.bytes = out.data();
  au.capacity = out.size();
  const bytes p = {0x41, 1, 2, 3};
  for (uint16_t i = 0; i < AU_START_DEPTH - 1; ++i) {
    au_buffer_push(&b, make_packet(p, uint16_t(i + 1), i * picture_ticks, true), i + 1u);
    ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_NONE) << i;
  }
  au_buffer_push(&b, make_packet(p, 0, 0, true), 0);  // held back: still in time
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_SKIPPED);
  EXPECT_EQ(au.first_sequence, 0u);
  au_buffer_clear(&b);
}

// Bounds a peer cannot pass: a unit of more than AU_MAX_PACKETS packets is
// damaged at its limit, and a buffer of AU_BUFFER_MAX_PACKETS packets
// behind a gap gives up its front unit without waiting for the clock.
TEST(AuBufferTest, UnitsAndTheBufferHaveBounds) {
  bytes out(1 << 20);
  access_unit au{};
  au.bytes = out.data();
  au.capacity = out.size();
  const bytes middle = {0x7C, 0x05, 1, 2, 3}, start = {0x7C, 0x85, 1, 2, 3};
  au_buffer b;
  au_buffer_init(&b);
  for (uint32_t i = 0; i <= AU_MAX_PACKETS; ++i)
    au_buffer_push(&b, make_packet(i == 0 ? start : middle, uint16_t(i), 7, false), i);
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_DAMAGED);
  EXPECT_EQ(au.packets, unsigned{AU_MAX_PACKETS});
  EXPECT_STREQ(au.damage, "its last packet is missing");
  au_buffer_clear(&b);

  au_buffer_init(&b);
  const bytes single = {0x41, 1};
  au_buffer_push(&b, make_packet(single, 0, 0, true), 0);
  ASSERT_EQ(au_buffer_pop(&b, true, &au), AU_SKIPPED);
  // Sequence number 1 never comes; every later packet is its own unit.
  for (uint32_t i = 2; i < AU_BUFFER_MAX_PACKETS + 1; ++i) {
    au_buffer_push(&b, make_packet(single, uint16_t(i), i * 10, true), i);
    ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_NONE) << i;
  }
  au_buffer_push(&b, make_packet(single, AU_BUFFER_MAX_PACKETS + 1, 99999, true),
                 AU_BUFFER_MAX_PACKETS + 1);
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_DAMAGED);
  EXPECT_EQ(au.first_sequence, 2u);
  EXPECT_STREQ(au.damage, "a packet of it is missing");
  ASSERT_EQ(au_buffer_pop(&b, false, &au), AU_SKIPPED);  // whole now, but no IDR came
  au_buffer_clear(&b);
}

}  // namespace
