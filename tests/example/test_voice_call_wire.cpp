// The voice call's wire formats against simple models: the RFC 4867 AMR-WB
// payloads in both formats, the RTP fixed header, RTCP compound packets,
// NTP time and the reception statistics. Every received packet is laid out
// against an inaccessible page, so a read past its end faults.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bit_model.h"
#include "guarded_memory.h"

extern "C" {
#include "amrwb_payload.h"
#include "jitter_buffer.h"
#include "peer_text.h"
#include "playout_delay.h"
#include "reception.h"
#include "rtcp.h"
#include "rtp.h"
}

namespace {

using bytes = std::vector<uint8_t>;
using lumo_test::guarded_memory;
using lumo_test::model_pack;
using lumo_test::set_bit;

// A copy of the bytes that ends right before an inaccessible page.
struct guarded_copy {
  explicit guarded_copy(const bytes &b) : memory(b.size() + 1), at(memory.tail(b.size())) {
    if (!b.empty()) memcpy(at, b.data(), b.size());
  }
  guarded_memory memory;
  uint8_t *at;
};

struct model_frame {
  unsigned type;
  bool good;
  std::vector<unsigned> bits;  // the speech bits, first bit first
};

// The payload written one bit at a time, as RFC 4867 section 4 draws it.
bytes model_payload(amrwb_format format, unsigned cmr, const std::vector<model_frame> &frames) {
  const bool octet = format == AMRWB_OCTET_ALIGNED;
  std::vector<unsigned> bits;
  auto put = [&bits](uint64_t value, unsigned len) {
    for (unsigned i = 0; i < len; ++i) bits.push_back((value >> (len - 1 - i)) & 1u);
  };
  auto pad = [&bits] {
    while (bits.size() % 8) bits.push_back(0);
  };
  put(cmr, 4);
  if (octet) put(0, 4);  // reserved
  for (size_t i = 0; i < frames.size(); ++i) {
    put(i + 1 < frames.size(), 1);
    put(frames[i].type, 4);
    put(frames[i].good, 1);
    if (octet) put(0, 2);
  }
  for (const model_frame &f : frames) {
    bits.insert(bits.end(), f.bits.begin(), f.bits.end());
    if (octet) pad();
  }
  pad();
  bytes out(bits.size() / 8);
  for (size_t i = 0; i < bits.size(); ++i) set_bit(out.data(), i, bits[i]);
  return out;
}

// The frame as the DSP hands it over: stream bit n in bit 15 - n % 16 of
// word n / 16, each word stored low byte first.
amrwb_dsp_frame dsp_frame(const model_frame &f) {
  amrwb_dsp_frame d{};
  d.type = static_cast<uint8_t>(f.type);
  d.good = f.good;
  for (size_t n = 0; n < f.bits.size(); ++n)
    if (f.bits[n]) d.words[2 * (n / 16) + (n % 16 < 8 ? 1 : 0)] |= 0x80u >> (n % 8);
  return d;
}

// 3GPP TS 26.201: the speech bits of frame types 0 to 15, -1 for reserved.
const int speech_bits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, -1, -1, -1, -1, 0, 0};

model_frame random_frame(std::mt19937 &random, unsigned type) {
  model_frame f{type, random() % 4 != 0, {}};
  for (int n = 0; n < speech_bits[type]; ++n) f.bits.push_back(random() & 1u);
  return f;
}

// Writes the frames with the program's writer, checks the bytes against the
// model, then reads them back from guarded memory.
void round_trip(amrwb_format format, unsigned cmr, const std::vector<model_frame> &frames) {
  std::vector<amrwb_dsp_frame> dsp;
  for (const model_frame &f : frames) dsp.push_back(dsp_frame(f));
  bytes expected = model_payload(format, cmr, frames);
  bytes written(expected.size() + 8, 0xA5);
  size_t length = amrwb_payload_write(format, cmr, dsp.data(), static_cast<unsigned>(dsp.size()),
                                      written.data(), written.size());
  ASSERT_EQ(length, expected.size());
  ASSERT_EQ(bytes(written.begin(), written.begin() + static_cast<long>(length)), expected);
  EXPECT_EQ(written[length], 0xA5) << "wrote past the payload";
  EXPECT_EQ(amrwb_payload_write(format, cmr, dsp.data(), static_cast<unsigned>(dsp.size()),
                                written.data(), length - 1),
            0u);

  guarded_copy packet(expected);
  amrwb_payload_reader reader;
  ASSERT_EQ(amrwb_payload_open(&reader, format, packet.at, expected.size()), AMRWB_PAYLOAD_OK);
  EXPECT_EQ(reader.cmr, cmr);
  ASSERT_EQ(reader.count, frames.size());
  for (const model_frame &f : frames) {
    uint8_t storage[AMRWB_STORAGE_BYTES];
    unsigned type;
    bool good;
    ASSERT_TRUE(amrwb_payload_next(&reader, storage, &type, &good));
    EXPECT_EQ(type, f.type);
    EXPECT_EQ(good, f.good);
    EXPECT_EQ(storage[0], f.type << 3 | unsigned{f.good} << 2);
    for (size_t n = 0; n < AMRWB_MAX_FRAME_BYTES * 8; ++n)
      ASSERT_EQ(lumo_test::get_bit(storage + 1, n), n < f.bits.size() ? f.bits[n] : 0u)
          << "bit " << n << " of a frame of type " << f.type;
  }
  uint8_t storage[AMRWB_STORAGE_BYTES];
  unsigned type;
  bool good;
  EXPECT_FALSE(amrwb_payload_next(&reader, storage, &type, &good));
}

TEST(AmrwbPayload, EveryFrameTypeAndCmrRoundTripsInBothFormats) {
  for (unsigned type = 0; type < 17; ++type)
    EXPECT_EQ(amrwb_frame_bits(type), type < 16 ? speech_bits[type] : -1) << "type " << type;
  std::mt19937 random(1);
  for (amrwb_format format : {AMRWB_BANDWIDTH_EFFICIENT, AMRWB_OCTET_ALIGNED}) {
    for (unsigned type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 14u, 15u})
      round_trip(format, type % 16, {random_frame(random, type)});
    for (unsigned cmr = 0; cmr < 16; ++cmr) round_trip(format, cmr, {random_frame(random, 2)});
  }
}

TEST(AmrwbPayload, ManyFramesAPacketRoundTrip) {
  // Up to 400 ms a packet, frame types mixed as a peer's DTX and rate
  // changes mix them, seeded.
  std::mt19937 random(2);
  const unsigned types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15};
  for (int round = 0; round < 300; ++round) {
    std::vector<model_frame> frames;
    for (unsigned n = 1 + random() % 20; n > 0; --n)
      frames.push_back(random_frame(random, types[random() % 12]));
    round_trip(round % 2 ? AMRWB_OCTET_ALIGNED : AMRWB_BANDWIDTH_EFFICIENT, random() % 16, frames);
  }
}

TEST(AmrwbPayload, KnownBytesOfOneFrame) {
  // CMR 15, F 0, FT 2, Q 1, then the speech bits: 0xF1 0x4. in the
  // bandwidth-efficient format, 0xF0 0x14 in the octet-aligned one.
  model_frame f{2, true, std::vector<unsigned>(253, 1)};
  bytes be = model_payload(AMRWB_BANDWIDTH_EFFICIENT, 15, {f});
  bytes oa = model_payload(AMRWB_OCTET_ALIGNED, 15, {f});
  ASSERT_EQ(be.size(), 33u);
  ASSERT_EQ(oa.size(), 34u);
  EXPECT_EQ(be[0], 0xF1);
  EXPECT_EQ(be[1], 0x7F);   // Q, then the first speech bits
  EXPECT_EQ(be[32], 0xFE);  // the last speech bit, then zero padding
  EXPECT_EQ(oa[0], 0xF0);
  EXPECT_EQ(oa[1], 0x14);
  EXPECT_EQ(oa[33], 0xF8);
  round_trip(AMRWB_BANDWIDTH_EFFICIENT, 15, {f});
}

struct malformed_case {
  const char *what;
  amrwb_format format;
  bytes payload;
  amrwb_payload_error error;
};

bytes with_size(bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}

TEST(AmrwbPayload, MalformedPayloadsAreRefusedWithoutReadingPast) {
  const amrwb_format be = AMRWB_BANDWIDTH_EFFICIENT, oa = AMRWB_OCTET_ALIGNED;
  const malformed_case cases[] = {
      {"empty", be, {}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"empty", oa, {}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"CMR and half a ToC entry", be, {0xF1}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"CMR alone", oa, {0xF0}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"F set to the end", be, {0xFF, 0xFF}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"F set to the end", oa, {0xF0, 0xFC, 0xFC, 0xFC}, AMRWB_PAYLOAD_TOC_PAST_END},
      {"frame type 10", be, {0xF5, 0x40}, AMRWB_PAYLOAD_UNKNOWN_TYPE},
      {"frame type 13", oa, {0xF0, 0x6C}, AMRWB_PAYLOAD_UNKNOWN_TYPE},
      {"second entry type 11", oa, {0xF0, 0x94, 0x5C}, AMRWB_PAYLOAD_UNKNOWN_TYPE},
      {"12.65 frame one byte short", be, with_size({0xF1, 0x40}, 32), AMRWB_PAYLOAD_FRAME_PAST_END},
      {"12.65 frame one byte short", oa, with_size({0xF0, 0x14}, 33), AMRWB_PAYLOAD_FRAME_PAST_END},
      {"SID with no bits", be, {0xF4, 0xC0}, AMRWB_PAYLOAD_FRAME_PAST_END},
      {"a byte after the frame", be, with_size({0xF1, 0x40}, 34), AMRWB_PAYLOAD_TRAILING_BYTES},
      {"a byte after NO_DATA", oa, {0xF0, 0x7C, 0x00}, AMRWB_PAYLOAD_TRAILING_BYTES},
  };
  for (const malformed_case &c : cases) {
    guarded_copy packet(c.payload);
    amrwb_payload_reader reader;
    EXPECT_EQ(amrwb_payload_open(&reader, c.format, packet.at, c.payload.size()), c.error)
        << c.what << (c.format == oa ? " (octet-aligned)" : " (bandwidth-efficient)");
  }
}

TEST(AmrwbPayload, RandomBytesNeverReadPastThePacket) {
  std::mt19937 random(3);
  for (int round = 0; round < 3000; ++round) {
    bytes b(random() % 80);
    for (uint8_t &x : b) x = static_cast<uint8_t>(random());
    if (!b.empty() && random() % 2) b[0] |= 0x08;  // long F chains, often
    guarded_copy packet(b);
    amrwb_payload_reader reader;
    amrwb_format format = round % 2 ? AMRWB_OCTET_ALIGNED : AMRWB_BANDWIDTH_EFFICIENT;
    if (amrwb_payload_open(&reader, format, packet.at, b.size()) != AMRWB_PAYLOAD_OK) continue;
    uint8_t storage[AMRWB_STORAGE_BYTES];
    unsigned type, frames = 0;
    bool good;
    while (amrwb_payload_next(&reader, storage, &type, &good)) ++frames;
    EXPECT_EQ(frames, reader.count);
  }
}

struct rtp_case {
  const char *what;
  bytes packet;
  bool valid;
  size_t payload_offset, payload_length;
};

TEST(RtpHeader, CsrcExtensionAndPaddingAreSkipped) {
  bytes fixed = {0x80, 0xE0, 0x12, 0x34, 0, 0, 1, 0, 0xCA, 0xFE, 0xF0, 0x0D};
  auto packet = [&fixed](uint8_t first, bytes rest) {
    bytes b = fixed;
    b[0] = first;
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const rtp_case cases[] = {
      {"bare header and 2 bytes", packet(0x80, {1, 2}), true, 12, 2},
      {"two CSRCs", packet(0x82, bytes(8, 9)), true, 20, 0},
      {"an extension of one word", packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7}), true, 20, 1},
      {"3 bytes of padding", packet(0xA0, {5, 6, 0, 0, 3}), true, 12, 2},
      {"shorter than the header", bytes(fixed.begin(), fixed.begin() + 11), false, 0, 0},
      {"version 1", packet(0x40, {}), false, 0, 0},
      {"CSRCs past the end", packet(0x83, bytes(8, 0)), false, 0, 0},
      {"extension header past the end", packet(0x90, {0xBE, 0xDE}), false, 0, 0},
      {"extension past the end", packet(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, 0, 0},
      {"padding count 0", packet(0xA0, {1, 0}), false, 0, 0},
      {"padding longer than the payload", packet(0xA0, {1, 3}), false, 0, 0},
  };
  for (const rtp_case &c : cases) {
    guarded_copy at(c.packet);
    rtp_header h{};
    ASSERT_EQ(rtp_read_header(at.at, c.packet.size(), &h), c.valid) << c.what;
    if (!c.valid) continue;
    EXPECT_EQ(h.payload_offset, c.payload_offset) << c.what;
    EXPECT_EQ(h.payload_length, c.payload_length) << c.what;
    EXPECT_EQ(h.payload_type, 96) << c.what;
    EXPECT_TRUE(h.marker) << c.what;
    EXPECT_EQ(h.sequence, 0x1234) << c.what;
    EXPECT_EQ(h.timestamp, 256u) << c.what;
    EXPECT_EQ(h.ssrc, 0xCAFEF00Du) << c.what;
  }
  uint8_t written[RTP_HEADER_BYTES];
  rtp_header h = {true, 96, 0x1234, 256, 0xCAFEF00Du, 0, 0};
  ASSERT_EQ(rtp_write_header(written, &h), 12u);
  EXPECT_EQ(bytes(written, written + 12), fixed);
}

TEST(Rtcp, CompoundPacketsRoundTrip) {
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_sender_info info = {{0x89ABCDEFu, 0xEEDF0001u}, 123456, 50, 1650};
  rtcp_block block = {0x11223344u, 12, -3, 0x00010005u, 77, 0xDF000189u, 65536};
  size_t sr = rtcp_write_sr(b, 0xCAFEF00Du, &info);
  sr += rtcp_write_sdes(b + sr, 0xCAFEF00Du, "sender@127.0.0.1");
  sr += rtcp_write_bye(b + sr, 0xCAFEF00Du);
  rtcp_compound c;
  const char *why;
  {
    guarded_copy at(bytes(b, b + sr));
    ASSERT_TRUE(rtcp_read(at.at, sr, &c, &why)) << why;
  }
  EXPECT_TRUE(c.sender_report);
  EXPECT_EQ(c.ssrc, 0xCAFEF00Du);
  EXPECT_EQ(qw_hi(c.info.ntp), 0xEEDF0001u);
  EXPECT_EQ(qw_lo(c.info.ntp), 0x89ABCDEFu);
  EXPECT_EQ(c.info.rtp_timestamp, 123456u);
  EXPECT_EQ(c.info.packets, 50u);
  EXPECT_EQ(c.info.octets, 1650u);
  EXPECT_EQ(std::string(c.cname, c.cname_length), "sender@127.0.0.1");
  EXPECT_EQ(c.cname_ssrc, 0xCAFEF00Du);
  EXPECT_TRUE(c.bye);

  size_t rr = rtcp_write_rr(b, 0x55667788u, &block);
  rr += rtcp_write_sdes(b + rr, 0x55667788u, "r@h");
  guarded_copy at(bytes(b, b + rr));
  ASSERT_TRUE(rtcp_read(at.at, rr, &c, &why)) << why;
  EXPECT_FALSE(c.sender_report);
  EXPECT_FALSE(c.bye);
  ASSERT_EQ(c.blocks, 1u);
  EXPECT_EQ(c.block[0].ssrc, block.ssrc);
  EXPECT_EQ(c.block[0].fraction, block.fraction);
  EXPECT_EQ(c.block[0].lost, -3);
  EXPECT_EQ(c.block[0].highest, block.highest);
  EXPECT_EQ(c.block[0].jitter, block.jitter);
  EXPECT_EQ(c.block[0].lsr, block.lsr);
  EXPECT_EQ(c.block[0].dlsr, block.dlsr);
  EXPECT_EQ(std::string(c.cname, c.cname_length), "r@h");
}

// What RFC 3550 section 6.5 and 6.6 allow a peer to send: an SDES with no
// chunk at the end of a compound, and a BYE for two sources with a reason.
TEST(Rtcp, EmptySdesAndByeReasonsAreRead) {
  const bytes empty_sdes_last = {0x80, 201, 0, 1, 1, 2, 3, 4,  // RR, no block
                                 0x80, 202, 0, 0};             // SDES, count 0
  rtcp_compound c;
  const char *why;
  {
    guarded_copy at(empty_sdes_last);
    ASSERT_TRUE(rtcp_read(at.at, empty_sdes_last.size(), &c, &why)) << why;
    EXPECT_FALSE(c.have_cname);
    EXPECT_FALSE(c.bye);
  }
  bytes bye = {0x80, 201, 0, 1, 1, 2, 3, 4,  // RR, then BYE for two with a reason
               0x82, 203, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 3, 'e', 'n', 'd'};
  {
    guarded_copy at(bye);
    ASSERT_TRUE(rtcp_read(at.at, bye.size(), &c, &why)) << why;
  }
  EXPECT_TRUE(c.bye);
  ASSERT_EQ(c.bye_count, 2u);
  EXPECT_EQ(c.bye_ssrc[0], 0x01020304u);
  EXPECT_EQ(c.bye_ssrc[1], 0x05060708u);
  EXPECT_EQ(std::string(c.bye_reason, c.bye_reason_length), "end");
  bye[bye.size() - 4] = 4;  // a reason longer than its packet
  guarded_copy bad(bye);
  EXPECT_FALSE(rtcp_read(bad.at, bye.size(), &c, &why));
}

TEST(Rtcp, MalformedCompoundsAreRefusedWithoutReadingPast) {
  bytes rr = {0x80, 201, 0, 1, 1, 2, 3, 4};
  bytes sdes = {0x81, 202, 0, 2, 1, 2, 3, 4, 1, 1, 'x', 0};
  auto join = [](bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct {
    const char *what;
    bytes packet;
  } cases[] = {
      {"empty", {}},
      {"not whole words", join(rr, {0, 0})},
      {"starts with SDES", sdes},
      {"version 1", {0x40, 201, 0, 1, 1, 2, 3, 4}},
      {"length past the end", {0x80, 201, 0, 2, 1, 2, 3, 4}},
      {"SR shorter than a sender report", {0x80, 200, 0, 1, 1, 2, 3, 4}},
      {"a report block past the end", {0x81, 201, 0, 1, 1, 2, 3, 4}},
      {"padding before the last packet", join({0xA0, 201, 0, 1, 1, 2, 3, 4}, sdes)},
      {"SDES item past the end", join(rr, {0x81, 202, 0, 2, 1, 2, 3, 4, 1, 9, 'x', 'y'})},
  };
  for (const auto &c : cases) {
    guarded_copy at(c.packet);
    rtcp_compound compound;
    const char *why;
    EXPECT_FALSE(rtcp_read(at.at, c.packet.size(), &compound, &why)) << c.what;
  }
  guarded_copy at(join(rr, sdes));
  rtcp_compound compound;
  const char *why;
  EXPECT_TRUE(rtcp_read(at.at, rr.size() + sdes.size(), &compound, &why)) << why;
}

TEST(NtpTime, FractionsKeepEveryBit) {
  std::mt19937 random(4);
  for (int round = 0; round < 2000; ++round) {
    const uint32_t ns = round == 0 ? 999999999u : round == 1 ? 0u : random() % 1000000000u;
    timespec t = {1700000000, static_cast<long>(ns)};
    qword ntp;
    ntp_from_time(&t, ntp);
    ASSERT_EQ(qw_lo(ntp), static_cast<uint32_t>((uint64_t{ns} << 32) / 1000000000u)) << ns;
    ASSERT_EQ(qw_hi(ntp), 1700000000u + 2208988800u);
    const int64_t interval = static_cast<int64_t>(random() % 100000) * 1000003;
    ASSERT_EQ(
        ns_to_short_ntp(interval),
        static_cast<uint32_t>((static_cast<unsigned __int128>(interval) << 16) / 1000000000u));
    const uint32_t units = static_cast<uint32_t>(random());
    ASSERT_EQ(short_ntp_to_us(units), static_cast<uint32_t>((uint64_t{units} * 1000000u) >> 16));
  }
  qword half;
  qw_set(half, 0xEEDF1234u, 0x80000000u);
  EXPECT_EQ(ntp_middle(half), 0x12348000u);
}

TEST(Reception, LossAndJitterFollowTheRfcModel) {
  // Sequence numbers across the wrap with a gap of two, a duplicate and one
  // packet behind the others; arrivals with made-up transit times.
  struct arrival {
    uint16_t sequence;
    int64_t transit_ms;
  } arrivals[] = {{65533, 10}, {65534, 12}, {65535, 11}, {2, 15}, {1, 30},
                  {2, 10},     {3, 10},     {4, 18},     {5, 10}};
  reception r{};
  double jitter = 0;  // RFC 3550 A.8, in floating point
  bool have = false;
  double previous = 0;
  for (const arrival &a : arrivals) {
    const uint32_t timestamp = 1000u + 320u * static_cast<uint16_t>(a.sequence - 65533);
    const int64_t arrival_ns = (int64_t{timestamp} * 62500) + a.transit_ms * 1000000;
    reception_packet(&r, a.sequence);
    reception_transit(&r, timestamp, arrival_ns);
    const double transit = static_cast<double>(a.transit_ms) * 16;  // timestamp units
    if (have) jitter += (std::abs(transit - previous) - jitter) / 16;
    previous = transit;
    have = true;
  }
  rtcp_block block;
  reception_block(&r, 0x1234, 0, &block);
  EXPECT_EQ(block.ssrc, 0x1234u);
  EXPECT_EQ(block.highest, 65536u + 5);  // one wrap, then 5
  // The first packet is the source's probation; from the second, 8 are
  // expected (65534 to 5) and 8 arrived with the duplicate.
  EXPECT_EQ(block.lost, 8 - 8);
  EXPECT_EQ(block.fraction, 0);
  EXPECT_NEAR(block.jitter, jitter, 1.0);
  EXPECT_EQ(block.lsr, 0u);  // no sender report yet
}

// RFC 3550 appendix A.1: probation, jumps confirmed by the next packet,
// packets a little behind; the verdicts and what the report block counts.
TEST(Reception, SourcesAreValidatedAsAppendixA1Does) {
  struct step {
    uint16_t sequence;
    reception_verdict verdict;
  };
  struct {
    const char *what;
    std::vector<step> steps;
    uint32_t expected, received;
  } cases[] = {
      {"probation, then in order across the wrap",
       {{65534, RECEPTION_PROBATION}, {65535, RECEPTION_VALID}, {0, RECEPTION_VALID}},
       2,
       2},
      {"probation broken and begun again",
       {{10, RECEPTION_PROBATION}, {12, RECEPTION_PROBATION}, {13, RECEPTION_VALID}},
       1,
       1},
      {"one packet 30000 ahead is dropped, the stream goes on",
       {{100, RECEPTION_PROBATION},
        {101, RECEPTION_VALID},
        {30101, RECEPTION_JUMP},
        {102, RECEPTION_VALID}},
       2,
       2},
      {"a jump that the next packet confirms restarts the counts",
       {{100, RECEPTION_PROBATION},
        {101, RECEPTION_VALID},
        {5000, RECEPTION_JUMP},
        {5001, RECEPTION_RESTART},
        {5002, RECEPTION_VALID}},
       2,
       2},
      {"a packet 99 behind is counted, 100 behind is a jump",
       {{500, RECEPTION_PROBATION},
        {501, RECEPTION_VALID},
        {402, RECEPTION_VALID},
        {401, RECEPTION_JUMP}},
       1,
       2},
      {"2999 ahead is a gap, not a jump",
       {{7, RECEPTION_PROBATION}, {8, RECEPTION_VALID}, {3007, RECEPTION_VALID}},
       3000,
       2},
  };
  for (const auto &c : cases) {
    reception r{};
    for (const step &s : c.steps)
      EXPECT_EQ(reception_packet(&r, s.sequence), s.verdict) << c.what << ", " << s.sequence;
    EXPECT_EQ(reception_expected(&r), c.expected) << c.what;
    EXPECT_EQ(r.received, c.received) << c.what;
  }
}

// Any pair of timestamps and arrivals: the jitter stays what the unsigned
// difference says, and the sanitizers see no overflow.
TEST(Reception, TimestampJumpsCannotOverflowTheJitter) {
  reception r{};
  reception_transit(&r, 0, 0);
  reception_transit(&r, 0x80000000u, 0);  // 2^31 ahead
  EXPECT_EQ(r.jitter16, 0x80000000u);
  reception_transit(&r, 0x7FFFFFFFu, INT64_C(1) << 62);
  SUCCEED();
}

// Control bytes, backslashes and bytes outside ASCII are escaped, and the
// text is cut.
TEST(PeerText, ControlAndNonAsciiBytesAreEscaped) {
  char out[PEER_TEXT_BYTES];
  const char clear[] = "\x1b[2J\x1b[Hme\\@\xc3\xa9";
  peer_text(out, clear, sizeof clear - 1);
  EXPECT_STREQ(out, "\\x1b[2J\\x1b[Hme\\x5c@\\xc3\\xa9");
  std::string flood(1000, '\x07');
  peer_text(out, flood.data(), flood.size());
  EXPECT_EQ(strlen(out), 4u * PEER_TEXT_MAX + 3);
  EXPECT_EQ(std::string(out + 4 * PEER_TEXT_MAX), "...");
}

// The buffer against a model: a map from frame number to whether it came,
// fed with frames at random offsets around the frame due.
TEST(JitterBuffer, PlacesFramesByTimestampAgainstAModel) {
  std::mt19937 random(11);
  jitter_buffer jb;
  const uint32_t start = 0xFFFFF000u;  // the timestamps wrap during the run
  jitter_buffer_restart(&jb, start);
  std::vector<int> state(4000, 0);  // 0 not come, 1 held, 2 gone by
  int64_t due = 0;
  for (int round = 0; round < 20000 && due + 1 < static_cast<int64_t>(state.size()); ++round) {
    if (random() % 3 == 0) {
      const buffered_frame *f = jitter_buffer_due(&jb);
      ASSERT_EQ(f != nullptr, state[due] == 1) << "frame " << due;
      if (f != nullptr) {
        ASSERT_EQ(f->timestamp, start + static_cast<uint32_t>(due) * 320u);
      }
      state[due] = state[due] == 1 ? 2 : -1;  // -1: its time passed unseen
      ++due;
      jitter_buffer_advance(&jb);
      continue;
    }
    const int64_t k = due + static_cast<int64_t>(random() % 140) - 30;
    if (k < 0 || k >= static_cast<int64_t>(state.size())) continue;
    buffered_frame f{};
    f.timestamp = start + static_cast<uint32_t>(k) * 320u + static_cast<uint32_t>(random() % 100);
    jitter_put expected;
    if (k >= due + JITTER_SPAN)
      expected = JITTER_BEYOND;
    else if (k >= due)
      expected = state[k] == 1 ? JITTER_DUPLICATE : JITTER_BUFFERED;
    else if (due - k > 64)
      expected = JITTER_LATE;
    else
      expected = state[k] == 2 || state[k] == 3 ? JITTER_DUPLICATE : JITTER_LATE;
    ASSERT_EQ(jitter_buffer_put(&jb, &f), expected) << "frame " << k << ", due " << due;
    if (expected == JITTER_BUFFERED) state[k] = 1;
    if (expected == JITTER_LATE && due - k <= 64) state[k] = 3;
  }
}

// The target follows the spread of the delay: the largest while few
// packets have come, then the 98th percentile plus the margin; one peak far
// above it is left out; it shrinks slowly.
TEST(PlayoutDelay, TargetFollowsTheSpreadAndIgnoresOnePeak) {
  const int64_t ms = 1000000;
  playout_delay d;
  playout_delay_init(&d, 10 * ms);
  std::mt19937 random(5);
  for (int i = 0; i < 1000; ++i)
    d.samples += 0, playout_delay_sample(&d, 100 * ms + (random() % 81) * ms);
  // 98 % of a uniform 0..80 ms spread is about 78 ms.
  EXPECT_GE(d.target_ns, 85 * ms);
  EXPECT_LE(d.target_ns, 91 * ms);
  const int64_t before = d.target_ns;
  for (int i = 0; i < 40; ++i)
    playout_delay_sample(&d, 1100 * ms - i * 20 * ms);  // a stall released
  EXPECT_EQ(d.target_ns, before);
  EXPECT_GE(d.peaks, 30u);
  for (int i = 0; i < 10; ++i) playout_delay_sample(&d, 100 * ms);  // the path got calm
  EXPECT_GE(d.target_ns, before - 10 * PLAYOUT_DELAY_DECAY_NS);
}

}  // namespace
