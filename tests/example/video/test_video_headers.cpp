// The video's headers against simple models: the SPS's picture size
// against a bit-at-a-time SPS writer on seeded random fields and against
// the parameter sets ffmpeg's x264 writes, sprop-parameter-sets through
// DecodeBase64, the m=video lines both ways, RTCP PLI, and YUV4MPEG2
// files. Every SPS is read against an inaccessible page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "guarded_memory.h"

extern "C" {
#include "h264_sps.h"
#include "rtcp_pli.h"
#include "video_sdp.h"
#include "y4m.h"
}

namespace {

using bytes = std::vector<uint8_t>;
using lumo_test::guarded_memory;

// The unit is placed so that its last octet lies right before the inaccessible page, so a read
// even one octet past the end stops the test at once. The extra byte in the size keeps the
// allocation above zero for an empty unit, and the copy is skipped then because memcpy must not be
// given the null pointer an empty vector may hold.
bool parse_guarded(const bytes &nal, h264_sps *sps) {
  guarded_memory memory(nal.size() + 1);
  uint8_t *at = memory.tail(nal.size());
  if (!nal.empty()) memcpy(at, nal.data(), nal.size());
  return h264_sps_parse(at, nal.size(), sps);
}

// Writes an SPS a bit at a time, as its syntax table lists the fields.
class sps_writer {
 public:
  // Most significant bit first, as H.264 orders its fixed-length fields. With n of zero nothing is
  // written, which ue relies on for the value 0.
  void bits(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit_.push_back((value >> i) & 1u);
  }
  // Unsigned Exp-Golomb: the value plus one in n + 1 bits, after n zeros that tell the reader its
  // length. For 3 the code is 4, n ends at 2 and the bits are 00 100; for 0 it is the single bit
  // 1.
  void ue(uint32_t value) {
    // Widened before the addition, since the largest 32-bit value plus one would wrap to 0 and
    // leave no leading one bit.
    uint64_t code = uint64_t{value} + 1;
    unsigned n = 0;
    while ((code >> (n + 1)) != 0) ++n;
    bits(0, n);
    bits(code, n + 1);
  }
  // Signed values interleave onto the unsigned codes: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
  void se(int32_t value) { ue(value > 0 ? 2u * uint32_t(value) - 1 : 2u * uint32_t(-value)); }
  // The unit: header octet, the RBSP with its stop bit, and an emulation
  // prevention byte after every two zeros that a byte of 0 to 3 follows.
  bytes unit() const {
    // Works on a copy, so the stop bit and padding never enter the fields and unit() can be called
    // again.
    std::vector<bool> rbsp = bit_;
    // The stop bit goes in even when the fields end on an octet boundary; they are then followed
    // by an octet of 0x80 of its own. The last octet therefore holds a one bit and the unit cannot
    // end in a zero octet.
    rbsp.push_back(true);
    while (rbsp.size() % 8) rbsp.push_back(false);
    bytes out = {0x67};
    // Counts the zero octets written in a row. It may start at 0 because the header octet is not
    // zero.
    unsigned zeros = 0;
    for (size_t i = 0; i < rbsp.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte << 1 | rbsp[i + k]);
      // The octets 00 00 01 go out as 00 00 03 01. The count restarts after the inserted 3, but
      // the octet that follows is counted again: four zeros become 00 00 03 00 00.
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<bool> bit_;
};

// A unit with the cropped size it must give. The size comes from the fields as they were drawn and
// not from parsing the unit, so it is independent of the code under test.
struct random_sps {
  bytes nal;
  unsigned width, height;
};

// Draws the fields in syntax order and writes them as it goes. The draws take the generator's raw
// output modulo a range, not a standard distribution, whose results differ between libraries, so a
// seed gives the same units everywhere. Adding or moving a draw changes the units that follow it.
random_sps make_random_sps(std::mt19937 &rng) {
  static const uint8_t profiles[] = {66, 77, 88, 100, 110, 122, 244, 44, 118, 128};
  sps_writer w;
  unsigned profile = profiles[rng() % 10], chroma = 1;
  bool separate = false;
  w.bits(profile, 8);
  w.bits(rng() & 0xFC, 8);
  w.bits(10 + rng() % 42, 8);
  w.ue(rng() % 32);
  // Only these profiles carry the chroma format, bit depths and scaling matrices. For 66, 77 and
  // 88 nothing is written here and chroma keeps its implied value of 1, which is 4:2:0.
  if (profile >= 100 || profile == 44) {
    chroma = rng() % 4;
    w.ue(chroma);
    if (chroma == 3) {
      separate = rng() % 2;
      w.bits(separate, 1);
    }
    w.ue(rng() % 7);
    w.ue(rng() % 7);
    w.bits(rng() % 2, 1);
    bool matrices = rng() % 2;
    w.bits(matrices, 1);
    // There are eight scaling lists, or twelve for 4:4:4; the first six have 16 entries and the
    // others 64. A list that is not present is its single zero flag.
    for (unsigned i = 0; matrices && i < (chroma != 3 ? 8u : 12u); ++i) {
      bool present = rng() % 2;
      w.bits(present, 1);
      int last = 8, next = 8;
      for (unsigned j = 0; present && j < (i < 6 ? 16u : 64u); ++j) {
        // The loop runs over entries, not deltas: once next is 0 no further delta is written and
        // the remaining entries repeat the last scale. A reader that expected one delta per entry
        // would lose its place and get a wrong size.
        if (next != 0) {
          int delta = rng() % 5 ? int(rng() % 17) - 8 : int(rng() % 256) - 128;
          // Picks the delta that brings next to exactly 0 while staying within -128 to 127. With
          // last at 8 it is -8; with last at 200 it is 56, and (200 + 56 + 256) % 256 is 0.
          if (rng() % 20 == 0) delta = last <= 128 ? -last : 256 - last;  // the rest repeat
          w.se(delta);
          // Adding 256 before the remainder keeps the dividend from going negative, where % would
          // give a negative result.
          next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
      }
    }
  }
  w.ue(rng() % 13);
  unsigned poc = rng() % 3;
  w.ue(poc);
  if (poc == 0) w.ue(rng() % 13);
  // Order count type 1 brings a list of variable length, up to 19 signed offsets here. They have
  // no effect on the size but must be read through to reach it.
  if (poc == 1) {
    w.bits(rng() % 2, 1);
    w.se(int(rng() % 1000) - 500);
    w.se(int(rng() % 1000) - 500);
    unsigned cycle = rng() % 20;
    w.ue(cycle);
    for (unsigned i = 0; i < cycle; ++i) w.se(int(rng() % 100000) - 50000);
  }
  w.ue(rng() % 17);
  w.bits(rng() % 2, 1);
  // The height is counted in map units, which are one macroblock high in frame-only streams and
  // two otherwise. One unit is thus 16 or 32 rows, and the factor 2 - frame_mbs_only below stands
  // for that.
  unsigned width_mbs = 1 + rng() % 120, height_units = 1 + rng() % 68, frame_mbs_only = rng() % 2;
  w.ue(width_mbs - 1);
  w.ue(height_units - 1);
  w.bits(frame_mbs_only, 1);
  if (!frame_mbs_only) w.bits(rng() % 2, 1);
  w.bits(rng() % 2, 1);
  // Separately coded colour planes count as monochrome for cropping, so their offsets are in
  // single samples.
  unsigned array_type = separate ? 0 : chroma;
  // Cropping offsets count in steps that keep the chroma samples whole. For 4:2:0 a step is 2
  // columns and 2 rows, or 4 rows when the stream is not frame-only; for 4:2:2 it is 2 columns and
  // 1 or 2 rows.
  unsigned unit_x = array_type == 1 || array_type == 2 ? 2 : 1;
  unsigned unit_y = (array_type == 1 ? 2 : 1) * (2 - frame_mbs_only);
  unsigned coded_w = 16 * width_mbs, coded_h = 16 * height_units * (2 - frame_mbs_only);
  unsigned left = 0, right = 0, top = 0, bottom = 0;
  bool crop = rng() % 2;
  w.bits(crop, 1);
  if (crop) {
    // Opposite offsets are each below half the coded size, so together they never take the whole
    // picture. One macroblock of 4:2:0 is 16 columns: both offsets are at most 3, and at least 16
    // - 2 * 6 = 4 columns remain.
    left = rng() % (coded_w / unit_x / 2);
    right = rng() % (coded_w / unit_x / 2);
    top = rng() % (coded_h / unit_y / 2);
    bottom = rng() % (coded_h / unit_y / 2);
    w.ue(left);
    w.ue(right);
    w.ue(top);
    w.ue(bottom);
  }
  w.bits(0, 1);  // no VUI
  // With 4:2:0, 21 macroblocks and left and right adding up to 3, the width is 336 - 2 * 3 = 330.
  return {w.unit(), coded_w - unit_x * (left + right), coded_h - unit_y * (top + bottom)};
}

TEST(H264SpsTest, ReadsThePictureSizeOfRandomParameterSets) {
  // The seed is fixed, so the round a failure prints names the same unit on the next run.
  std::mt19937 rng(6184);
  for (int round = 0; round < 3000; ++round) {
    random_sps r = make_random_sps(rng);
    h264_sps sps;
    ASSERT_TRUE(parse_guarded(r.nal, &sps)) << "round " << round;
    EXPECT_EQ(sps.width, r.width) << "round " << round;
    EXPECT_EQ(sps.height, r.height) << "round " << round;
    // The profile can be taken straight from the unit's second octet: no emulation prevention byte
    // can come before it, as the header is not zero.
    EXPECT_EQ(sps.profile_idc, r.nal[1]) << "round " << round;
  }
}

// Cut anywhere before the cropping fields end, an SPS does not read, and
// the reader stays inside what it was given.
TEST(H264SpsTest, RefusesEveryCutShortParameterSet) {
  std::mt19937 rng(3984);
  for (int round = 0; round < 300; ++round) {
    random_sps r = make_random_sps(rng);
    // The shortest length that has read so far, with 0 for none yet.
    size_t whole = 0;
    h264_sps sps;
    for (size_t n = 0; n <= r.nal.size(); ++n) {
      bool ok = parse_guarded(bytes(r.nal.begin(), r.nal.begin() + static_cast<long>(n)), &sps);
      if (ok && whole == 0) whole = n;
      // Reading must switch from refused to accepted once and stay so: before the first good
      // length a success sets whole itself, and after it a refusal fails here.
      ASSERT_EQ(ok, whole != 0) << "round " << round << ", " << n << " bytes";
      if (ok) {
        EXPECT_EQ(sps.width, r.width);
      }
    }
    // This also fails when no length read at all, since whole is then still 0.
    EXPECT_GE(whole, r.nal.size() - 1) << "round " << round;  // at most the stop bit's octet
  }
}

struct peer_sps {
  const char *what;
  bytes nal;
  unsigned width, height, profile;
};

// Written by ffmpeg's libx264 (High, High 4:2:2, High 4:4:4 Predictive,
// interlaced, cropping) and libopenh264 (Constrained Baseline).
TEST(H264SpsTest, ReadsTheParameterSetsOfPeers) {
  // Sizes that are not multiples of 16 need the cropping fields: 1080 rows are coded as 68
  // macroblock rows, 1088, less 8, and 330 columns as 336 less 6.
  const peer_sps cases[] = {
      {"x264 High 330x250 (cropping)",
       {0x67, 0x64, 0x00, 0x0c, 0xac, 0xd9, 0x41, 0x50, 0x87, 0x92, 0x4c, 0x04, 0x40,
        0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x07, 0x83, 0xc5, 0x0a, 0x65, 0x80},
       330,
       250,
       100},
      {"x264 High 320x240 zerolatency",
       {0x67, 0x64, 0x00, 0x0c, 0xac, 0xb2, 0x02, 0x83, 0xf6, 0x02, 0x20, 0x00,
        0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0xd1, 0xe2, 0x85, 0x49},
       320,
       240,
       100},
      {"x264 High 4:4:4 330x250",
       {0x67, 0xf4, 0x00, 0x0c, 0x91, 0x9b, 0x28, 0x2a, 0x10, 0xf3, 0xcf, 0x80, 0x88, 0x00,
        0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xf0, 0x78, 0xa1, 0x4c, 0xb0},
       330,
       250,
       244},
      {"x264 High 4:2:2 330x250",
       {0x67, 0x7a, 0x00, 0x0c, 0xbc, 0xd9, 0x41, 0x50, 0x87, 0x92, 0x7c, 0x04, 0x40,
        0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x07, 0x83, 0xc5, 0x0a, 0x65, 0x80},
       330,
       250,
       122},
      {"x264 High interlaced 320x240",
       {0x67, 0x64, 0x00, 0x15, 0xac, 0xd9, 0x41, 0x41, 0x0f, 0xcb, 0x80, 0x88, 0x00,
        0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xf0, 0xf8, 0xa1, 0x4c, 0xb0},
       320,
       240,
       100},
      {"x264 High 1920x1080",
       {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00,
        0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x78, 0x3c, 0x60, 0xc6, 0x58},
       1920,
       1080,
       100},
  };
  for (const peer_sps &c : cases) {
    h264_sps sps;
    ASSERT_TRUE(parse_guarded(c.nal, &sps)) << c.what;
    EXPECT_EQ(sps.width, c.width) << c.what;
    EXPECT_EQ(sps.height, c.height) << c.what;
    EXPECT_EQ(sps.profile_idc, c.profile) << c.what;
  }
}

// The refusals come from different places: the length, the unit type in the header's low five
// bits, an Exp-Golomb prefix that is too long, and a range. In the last case the bits after the
// level octet are 00000 100001, which is 33 - 1 = 32, one above the largest id the random units
// use.
TEST(H264SpsTest, RefusesWhatIsNoSps) {
  const struct {
    const char *what;
    bytes nal;
  } cases[] = {
      {"empty", {}},
      {"a PPS", {0x68, 0xCE, 0x3C, 0x80}},
      {"three octets", {0x67, 0x42, 0xC0}},
      {"Exp-Golomb of 32 zeros", {0x67, 0x42, 0xC0, 0x0C, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
      {"all zeros", bytes(40, 0)},
      {"sps id 32", {0x67, 0x42, 0xC0, 0x0C, 0x04, 0x2F, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto &c : cases) {
    h264_sps sps;
    EXPECT_FALSE(parse_guarded(c.nal, &sps)) << c.what;
  }
}

// libopenh264's parameter sets for 320x240, as an SDP carries them.
constexpr const char *openh264_sprop = "Z0LADIyNQKD5APCIRqA=,aM48gA==";

TEST(H264SpropTest, DecodesTheParameterSetsThroughDecodeBase64) {
  h264_sprop sprop;
  ASSERT_TRUE(h264_sprop_decode(openh264_sprop, &sprop));
  EXPECT_EQ(sprop.sets, 2u);
  EXPECT_EQ(sprop.refused, 0u);
  // The outer parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ(bytes(sprop.pps.bytes, sprop.pps.bytes + sprop.pps.length),
            (bytes{0x68, 0xCE, 0x3C, 0x80}));
  h264_sps sps;
  ASSERT_TRUE(h264_sps_parse(sprop.sps.bytes, sprop.sps.length, &sps));
  EXPECT_EQ(sps.width, 320u);
  EXPECT_EQ(sps.height, 240u);
  EXPECT_EQ(sps.constraints, 0xC0);  // Constrained Baseline
}

// Success needs both an SPS and a PPS, in either order: an SPS alone counts as one set and still
// gives false. An item that does not decode is counted as refused without spoiling its neighbours,
// and empty items count as neither.
TEST(H264SpropTest, TakesWhatDecodesAndCountsTheRest) {
  const struct {
    const char *what;
    std::string value;
    bool ok;
    unsigned sets, refused;
  } cases[] = {
      {"PPS first, then SPS", "aM48gA==,Z0LADIyNQKD5APCIRqA=", true, 2, 0},
      {"SPS alone", "Z0LADIyNQKD5APCIRqA=", false, 1, 0},
      {"not Base64 between", "Z0LADIyNQKD5APCIRqA=,***,aM48gA==", true, 2, 1},
      {"line breaks inside", "Z0LADIy\r\nNQKD5APCIRqA=,aM48gA==", true, 2, 0},
      {"empty sets", ",,", false, 0, 0},
      {"a set too long for what is left", std::string(2736, 'A') + ",aM48gA==", false, 1, 1},
      {"a value too long for the SDP", std::string(4000, 'A'), false, 0, 1},
  };
  for (const auto &c : cases) {
    h264_sprop sprop;
    EXPECT_EQ(h264_sprop_decode(c.value.c_str(), &sprop), c.ok) << c.what;
    EXPECT_EQ(sprop.sets, c.sets) << c.what;
    EXPECT_EQ(sprop.refused, c.refused) << c.what;
  }
}

TEST(VideoSdpTest, WritesWhatItReadsBack) {
  const bytes sps = {0x67, 0x42, 0xc0, 0x0c, 0x8c, 0x8d, 0x40,
                     0xa0, 0xf9, 0x00, 0xf0, 0x88, 0x46, 0xa0};
  const bytes pps = {0x68, 0xce, 0x3c, 0x80};
  // These only point into sps and pps, which must stay alive and unchanged while they are used.
  h264_nal s = {sps.data(), sps.size()}, p = {pps.data(), pps.size()};
  char section[1024];
  ASSERT_GT(video_sdp_write(section, sizeof section, 5006, 97, &s, &p), 0u);
  // The profile-level-id is the SPS's three octets after its header, 42 c0 0c, in capital hex
  // digits.
  EXPECT_STREQ(section,
               "m=video 5006 RTP/AVP 97\r\n"
               "a=rtpmap:97 H264/90000\r\n"
               "a=fmtp:97 profile-level-id=42C00C;packetization-mode=1;"
               "sprop-parameter-sets=Z0LADIyNQKD5APCIRqA=,aM48gA==\r\n"
               "a=rtcp-fb:97 nack pli\r\n");
  char small[100];
  // A section that does not fit gives 0 and an empty string, not a cut-off description that could
  // be mistaken for a whole one.
  EXPECT_EQ(video_sdp_write(small, sizeof small, 5006, 97, &s, &p), 0u);  // does not fit
  EXPECT_STREQ(small, "");
  // The audio section comes first and the address stands at session level, so the reader has to
  // pass over port 5004 and still apply the earlier c= line to the video.
  std::string text = std::string(
                         "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\n"
                         "t=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 AMR-WB/16000/1\r\n") +
                     section;
  video_sdp v;
  char error[200];
  ASSERT_TRUE(video_sdp_read(text.c_str(), &v, error, sizeof error)) << error;
  EXPECT_EQ(ntohs(v.destination.sin_port), 5006);
  EXPECT_EQ(v.destination.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(v.payload_type, 97);
  EXPECT_EQ(v.packetization_mode, 1u);
  EXPECT_TRUE(v.pli);
  EXPECT_TRUE(v.have_size);
  char line[100];
  video_sdp_describe(&v, line, sizeof line);
  EXPECT_STREQ(line, "video 320x240, from sprop-parameter-sets");
}

// Descriptions as peers write them, and the ones the call turns down.
TEST(VideoSdpTest, ReadsPeersAndRefusesWhatItCannotReceive) {
  // The port, payload type and line are compared only for descriptions that are taken. Missing or
  // unreadable parameter sets are no reason to refuse: Z0I= decodes to just 67 42, and the call
  // goes on with an unknown size. The encoding name may be in lower case, and a c= line in the
  // section wins over the session's.
  const struct {
    const char *what, *text;
    bool ok;
    unsigned port, payload_type;
    const char *line;
  } cases[] = {
      {"as ffmpeg writes it",
       "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "a=tool:libavformat 59.27.100\r\nm=video 5006 RTP/AVP 96\r\nb=AS:200\r\n"
       "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; "
       "sprop-parameter-sets=Z2QADKyyAoP2AiAAAAMAIAAAAwPR4oVJ,aOvDyyLA; "
       "profile-level-id=64000C\r\n",
       true, 5006, 96, "video 320x240, from sprop-parameter-sets"},
      {"mode 0, no sprop, the section's own address",
       "v=0\nc=IN IP4 10.0.0.1\nm=video 6000 RTP/AVP 100\nc=IN IP4 127.0.0.1\n"
       "a=rtpmap:100 h264/90000\n",
       true, 6000, 100, "video of unknown size until its first SPS: no sprop-parameter-sets"},
      {"an SPS that does not read",
       "c=IN IP4 127.0.0.1\nm=video 6000 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
       "a=fmtp:97 sprop-parameter-sets=Z0I=,aM48gA==\n",
       true, 6000, 97, "video of unknown size: the sprop-parameter-sets' SPS does not read"},
      {"the second video section is not taken",
       "m=video 6000 RTP/AVP 98\na=rtpmap:98 VP8/90000\nm=video 6002 RTP/AVP 97\n"
       "a=rtpmap:97 H264/90000\n",
       false, 0, 0, ""},
      {"interleaved mode",
       "m=video 6000 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
       "a=fmtp:97 packetization-mode=2\n",
       false, 0, 0, ""},
      {"audio only", "m=audio 5004 RTP/AVP 96\na=rtpmap:96 AMR-WB/16000/1\n", false, 0, 0, ""},
      {"another clock rate", "m=video 6000 RTP/AVP 97\na=rtpmap:97 H264/80000\n", false, 0, 0, ""},
      {"over SAVP", "m=video 6000 RTP/SAVP 97\na=rtpmap:97 H264/90000\n", false, 0, 0, ""},
  };
  for (const auto &c : cases) {
    video_sdp v;
    // Starts empty so that the check below shows a refusal did write a reason.
    char error[200] = "", line[100];
    ASSERT_EQ(video_sdp_read(c.text, &v, error, sizeof error), c.ok) << c.what << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error[0], '\0') << c.what;
      continue;
    }
    EXPECT_EQ(ntohs(v.destination.sin_port), c.port) << c.what;
    EXPECT_EQ(v.payload_type, c.payload_type) << c.what;
    EXPECT_EQ(v.destination.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << c.what;
    video_sdp_describe(&v, line, sizeof line);
    EXPECT_STREQ(line, c.line) << c.what;
  }
}

TEST(RtcpPliTest, WritesThePacketBitForBit) {
  uint8_t b[RTCP_PLI_BYTES];
  // The length field counts 32-bit words less one, so 12 octets give 2. The sender's SSRC comes
  // first and the media source's second, both in network byte order.
  ASSERT_EQ(rtcp_write_pli(b, 0x01020304, 0xA0B0C0D0), 12u);
  EXPECT_EQ(bytes(b, b + 12), (bytes{0x81, 206, 0, 2, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
}

// A PLI is known by type 206 together with format 1, the low five bits of its first octet. The FIR
// shares the type and the NACK shares the format, so testing one of them alone would count a wrong
// packet.
TEST(RtcpPliTest, FindsThePlisOfACompoundWithoutReadingPastIt) {
  const bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 9};
  const bytes sdes = {0x81, 202, 0, 2, 0, 0, 0, 9, 1, 1, 'x', 0};
  const bytes pli = {0x81, 206, 0, 2, 0, 0, 0, 9, 0xA0, 0xB0, 0xC0, 0xD0};
  const bytes other = {0x81, 206, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1};
  const bytes fir = {0x84, 206, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 0};
  const bytes short_pli = {0x81, 206, 0, 1, 0, 0, 0, 9};
  const bytes nack = {0x81, 205, 0, 3, 0, 0, 0, 9, 0xA0, 0xB0, 0xC0, 0xD0, 0, 1, 0, 0};
  auto join = [](std::vector<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Malformed means a PLI whose own length leaves no room for the media SSRC: length 1 is 8
  // octets. A length that runs past the end is not counted as that; 9 stands for 40 octets where 8
  // are left, and the search just finds nothing there.
  const struct {
    const char *what;
    bytes compound;
    unsigned count, malformed;
  } cases[] = {
      {"RR, SDES, PLI", join({rr, sdes, pli}), 1, 0},
      {"PLI alone", pli, 1, 0},
      {"two PLIs", join({rr, pli, pli}), 2, 0},
      {"PLI for another source", join({rr, other}), 0, 0},
      {"FIR and generic NACK are not PLIs", join({rr, fir, nack}), 0, 0},
      {"PLI without its media SSRC", join({rr, short_pli}), 0, 1},
      {"PLI cut short", join({rr, bytes(pli.begin(), pli.begin() + 10)}), 0, 0},
      {"length past the end", join({rr, {0x81, 206, 0, 9, 0, 0, 0, 9}}), 0, 0},
      {"version 1", join({rr, {0x41, 206, 0, 2, 0, 0, 0, 9, 0xA0, 0xB0, 0xC0, 0xD0}}), 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const auto &c : cases) {
    // The compound ends at the inaccessible page, so following a false length field out of it
    // stops the test.
    guarded_memory memory(c.compound.size() + 1);
    uint8_t *at = memory.tail(c.compound.size());
    if (!c.compound.empty()) memcpy(at, c.compound.data(), c.compound.size());
    // Not initialised here: the search has to set both counts itself, for an empty compound too.
    rtcp_pli_found found;
    rtcp_find_pli(at, c.compound.size(), 0xA0B0C0D0, &found);
    EXPECT_EQ(found.count, c.count) << c.what;
    EXPECT_EQ(found.malformed, c.malformed) << c.what;
    // The sender's SSRC has a meaning only when a PLI was found.
    if (c.count > 0) {
      EXPECT_EQ(found.sender_ssrc, 9u) << c.what;
    }
  }
}

// A temporary file's path, removed at the end of the test.
struct scratch_file {
  scratch_file() {
    // A writable array, because mkstemp puts the name it chose in place of the X's. It also
    // creates the file, and the descriptor is closed since the tests open it again by its path.
    char name[] = "/tmp/video_test_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
  }
  // One object per file: a copy's destructor would remove the file while the first still needs it.
  ~scratch_file() { unlink(path.c_str()); }
  void write(const std::string &text) const {
    // Binary mode, so that the octets land in the file as given with no line ending changed.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string path;
};

TEST(Y4mTest, ReadsBackThePicturesItWrote) {
  scratch_file file;
  picture p, back;
  ASSERT_TRUE(picture_alloc(&p, 64, 48));
  ASSERT_TRUE(picture_alloc(&back, 64, 48));
  y4m_writer w;
  char error[200];
  ASSERT_TRUE(y4m_create(&w, file.path.c_str(), 64, 48, 15, error, sizeof error)) << error;
  for (unsigned i = 0; i < 3; ++i) {
    picture_draw_test(&p, i);
    y4m_write(&w, &p);
  }
  // The writes are not checked one by one; the result tested is the one given at the end, before
  // the file is read back.
  ASSERT_TRUE(y4m_finish(&w));
  y4m_reader r;
  ASSERT_TRUE(y4m_open(&r, file.path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 48u);
  EXPECT_EQ(r.rate_num, 15u);
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_TRUE(y4m_read(&r, &back)) << i;
    // Drawn again from its index instead of kept, which works because the test picture depends on
    // the index alone.
    picture_draw_test(&p, i);
    // One comparison from p.y covers the three planes, which lie one after another in a single
    // block.
    EXPECT_EQ(memcmp(p.y, back.y, picture_bytes(&p)), 0) << i;
    EXPECT_EQ(picture_psnr(&p, &back), 100.0);
  }
  // After the last picture a read gives false, which is what ends the reading loop in the test
  // below.
  EXPECT_FALSE(y4m_read(&r, &back));
  y4m_close(&r);
  picture_draw_test(&p, 1);
  picture_draw_test(&back, 2);
  EXPECT_LT(picture_psnr(&p, &back), 30.0);  // the sequence moves
  picture_free(&p);
  picture_free(&back);
}

// A 4x2 picture in 4:2:0 is 8 + 2 + 2 = 12 octets and a 2x2 one is 6, which gives the lengths of
// the fillers. With 11 octets the header is still good, so the file opens but yields no picture. A
// FRAME line may carry parameters of its own.
TEST(Y4mTest, TakesPeersHeadersAndRefusesOtherSamplings) {
  const struct {
    const char *what;
    std::string text;
    bool ok;
    unsigned pictures;
  } cases[] = {
      {"as ffmpeg writes it",
       "YUV4MPEG2 W4 H2 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2\nFRAME\n" +
           std::string(12, 'x') + "FRAME Ixyz\n" + std::string(12, 'y'),
       true, 2},
      {"no C field: 4:2:0", "YUV4MPEG2 W2 H2 F15:1\nFRAME\n" + std::string(6, 'x'), true, 1},
      {"picture cut short", "YUV4MPEG2 W4 H2 F15:1\nFRAME\n" + std::string(11, 'x'), true, 0},
      {"4:4:4", "YUV4MPEG2 W4 H2 F15:1 C444\n", false, 0},
      {"odd width", "YUV4MPEG2 W5 H2 F15:1\n", false, 0},
      {"too large", "YUV4MPEG2 W8192 H2 F15:1\n", false, 0},
      {"no size", "YUV4MPEG2 F15:1\n", false, 0},
      {"rate of zero", "YUV4MPEG2 W4 H2 F0:1\n", false, 0},
      {"another format", "P5 4 2 255\n", false, 0},
      {"a header line without end", "YUV4MPEG2 W4 H2 " + std::string(1000, 'x'), false, 0},
  };
  for (const auto &c : cases) {
    scratch_file file;
    file.write(c.text);
    y4m_reader r;
    char error[200] = "";
    ASSERT_EQ(y4m_open(&r, file.path.c_str(), error, sizeof error), c.ok) << c.what;
    // After a refused open the reader is neither read nor closed; y4m_close belongs to a
    // successful open only.
    if (!c.ok) {
      EXPECT_NE(error[0], '\0') << c.what;
      continue;
    }
    picture p;
    // Allocated from the header's size, as the reader fills a picture of exactly those dimensions.
    ASSERT_TRUE(picture_alloc(&p, r.width, r.height));
    unsigned pictures = 0;
    while (y4m_read(&r, &p)) ++pictures;
    EXPECT_EQ(pictures, c.pictures) << c.what;
    picture_free(&p);
    y4m_close(&r);
  }
}

}  // namespace
