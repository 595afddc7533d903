// The codec glue with the packaged codecs: libopenh264's parameter sets
// say the sizes it was given, it codes IDRs at the start and on request
// only and keeps to its bit rate, and its stream cut into payloads at any
// MTU, put back together by the access-unit buffer and decoded by
// libavcodec equals a direct decode of it, picture for picture. A lost
// packet is answered by a keyframe request and nothing damaged is decoded.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "video_test_support.h"

extern "C" {
#include "au_buffer.h"
#include "h264_codec.h"
#include "h264_payload.h"
#include "h264_sps.h"
#include "rtp.h"
#include "video_receiver.h"
#include "video_sdp.h"
#include "video_sender.h"
#include "y4m.h"
}

namespace {

using video_test::bytes;
using video_test::make_packet;

// An open encoder and a picture of its size, closed at the end.
struct coder {
  coder(unsigned w, unsigned h, unsigned kbps = VIDEO_KBPS_DEFAULT) {
    char error[200];
    ok = video_encoder_open(&encoder, w, h, VIDEO_FPS_DEFAULT, kbps, error, sizeof error) &&
         picture_alloc(&source, w, h);
    EXPECT_TRUE(ok) << error;
  }
  ~coder() {
    if (encoder.state != nullptr) video_encoder_close(&encoder);
    picture_free(&source);
  }
  bytes encode(unsigned index, h264_access_unit *au) {
    picture_draw_test(&source, index);
    EXPECT_TRUE(video_encoder_encode(&encoder, &source, index, au));
    bytes out(1 << 20);
    out.resize(h264_annex_b(au->nal, au->count, out.data(), out.size()));
    return out;
  }
  video_encoder encoder{};
  picture source{};
  bool ok = false;
};

struct decoder {
  decoder() {
    char error[200];
    EXPECT_TRUE(video_decoder_open(&d, nullptr, 0, error, sizeof error)) << error;
  }
  ~decoder() {
    video_decoder_close(&d);
    picture_free(&out);
  }
  // Decodes one access unit; the picture it gives, as bytes.
  bytes decode(const bytes &au) {
    EXPECT_TRUE(video_decoder_send(&d, au.data(), au.size()));
    EXPECT_EQ(video_decoder_receive(&d, &out), 1);
    return bytes(out.y, out.y + picture_bytes(&out));
  }
  video_decoder d{};
  picture out{};
};

TEST(VideoCodecTest, ParameterSetsSayTheSizesTheEncoderWasGiven) {
  const unsigned sizes[][2] = {{320, 240}, {176, 144}, {352, 288},  {330, 250},
                               {640, 360}, {16, 16},   {1280, 720}, {322, 242}};
  for (const auto &size : sizes) {
    coder c(size[0], size[1]);
    ASSERT_TRUE(c.ok);
    h264_access_unit au;
    ASSERT_TRUE(video_encoder_parameter_sets(&c.encoder, &au));
    ASSERT_EQ(au.count, 2u);
    EXPECT_EQ(h264_nal_type(au.nal[0].bytes[0]), H264_NAL_SPS);
    EXPECT_EQ(h264_nal_type(au.nal[1].bytes[0]), H264_NAL_PPS);
    h264_sps sps;
    ASSERT_TRUE(h264_sps_parse(au.nal[0].bytes, au.nal[0].length, &sps));
    EXPECT_EQ(sps.width, size[0]);
    EXPECT_EQ(sps.height, size[1]);
    EXPECT_EQ(sps.coded_width, (size[0] + 15) / 16 * 16);
    EXPECT_EQ(sps.profile_idc, 66);
    EXPECT_EQ(sps.constraints & 0x40, 0x40);  // constraint_set1: Constrained Baseline
  }
}

TEST(VideoCodecTest, IdrAtTheStartAndOnRequestOnly) {
  coder c(320, 240);
  ASSERT_TRUE(c.ok);
  h264_access_unit au;
  for (unsigned i = 0; i < 45; ++i) {
    if (i == 10 || i == 31) video_encoder_request_idr(&c.encoder);
    c.encode(i, &au);
    bool idr = i == 0 || i == 10 || i == 31;
    ASSERT_EQ(au.idr, idr) << i;
    if (idr) {
      ASSERT_GE(au.count, 3u) << i;
      EXPECT_EQ(h264_nal_type(au.nal[0].bytes[0]), H264_NAL_SPS) << i;
      EXPECT_EQ(h264_nal_type(au.nal[1].bytes[0]), H264_NAL_PPS) << i;
    }
  }
  EXPECT_EQ(c.encoder.idrs, 3u);
}

// Ten seconds of the moving picture come within a quarter of the rate.
TEST(VideoCodecTest, KeepsToItsBitRate) {
  for (unsigned kbps : {100u, 200u, 300u}) {  // the moving picture needs no more
    coder c(320, 240, kbps);
    ASSERT_TRUE(c.ok);
    h264_access_unit au;
    size_t total = 0;
    for (unsigned i = 0; i < 10 * VIDEO_FPS_DEFAULT; ++i) total += c.encode(i, &au).size();
    double rate = 8.0 * double(total) / 10 / 1000;
    EXPECT_GT(rate, 0.75 * kbps) << kbps;
    EXPECT_LT(rate, 1.25 * kbps) << kbps;
  }
}

// Packetises every access unit, pushes its packets into a buffer one at a
// time (but the unit's first, when drop_one says so) and takes out what is
// ready, giving up on a unit two pictures after its time: the receiver's
// path without the sockets.
struct path {
  explicit path(size_t packet_mtu) : mtu(packet_mtu) {
    au_buffer_init(&buffer);
    unit.bytes = storage.data();
    unit.capacity = storage.size();
  }
  ~path() { au_buffer_clear(&buffer); }
  template <class Taken>
  void send(const h264_access_unit &au, uint32_t timestamp, bool drop_one, Taken taken) {
    h264_packetiser p;
    h264_packetiser_start(&p, au.nal, au.count, mtu);
    uint8_t payload[H264_MTU_MAX];
    h264_packet_kind kind;
    bool last = false, dropped = false;
    for (size_t n; (n = h264_packetiser_next(&p, payload, &kind, &last)) != 0; ++sequence) {
      if (drop_one && !dropped) {
        dropped = true;
        continue;
      }
      bytes b(payload, payload + n);
      EXPECT_EQ(au_buffer_push(&buffer, make_packet(b, sequence, timestamp, last), sequence),
                AU_BUFFERED);
      newest = timestamp;
      take(false, taken);
    }
  }
  template <class Taken>
  void take(bool end, Taken taken) {
    for (;;) {
      uint32_t front = 0;
      bool due = au_buffer_front_timestamp(&buffer, &front) && newest - front >= 2 * 6000;
      au_status s = au_buffer_pop(&buffer, end || due, &unit);
      if (s == AU_NONE) return;
      taken(s, bytes(unit.bytes, unit.bytes + (s == AU_DAMAGED ? 0 : unit.length)),
            unit.timestamp / 6000);
    }
  }
  size_t mtu;
  uint32_t newest = 0;
  uint16_t sequence = 0;
  au_buffer buffer;
  bytes storage = bytes(1 << 20);
  access_unit unit{};
};

TEST(VideoCodecTest, StreamThroughPayloadsDecodesAsTheDirectDecode) {
  for (size_t mtu : {100u, 576u, 1200u, 4096u}) {
    coder c(320, 240);
    ASSERT_TRUE(c.ok);
    decoder direct, received;
    path wire(mtu);
    std::vector<bytes> sent;
    size_t taken = 0;
    double lowest_psnr = 100;
    auto check = [&](au_status s, const bytes &au, uint32_t index) {
      ASSERT_EQ(s, AU_COMPLETE) << "mtu " << mtu << ", unit " << taken;
      ASSERT_EQ(index, taken);
      ASSERT_LT(taken, sent.size());
      ASSERT_EQ(au, sent[taken]) << "mtu " << mtu << ", unit " << taken;
      bytes got = received.decode(au);
      ASSERT_EQ(got, direct.decode(sent[taken])) << "mtu " << mtu << ", unit " << taken;
      picture_draw_test(&c.source, static_cast<unsigned>(taken));
      lowest_psnr = std::min(lowest_psnr, picture_psnr(&c.source, &received.out));
      ++taken;
    };
    for (unsigned i = 0; i < 45; ++i) {
      h264_access_unit au;
      sent.push_back(c.encode(i, &au));
      wire.send(au, i * 6000u, false, check);
    }
    wire.take(true, check);
    EXPECT_EQ(taken, sent.size()) << "mtu " << mtu;
    EXPECT_GE(lowest_psnr, 30.0) << "mtu " << mtu;
  }
}

// A packet lost on the way: its unit is damaged, the receiver
// asks for a keyframe, the units before the IDR that answers wait, and
// from it on every picture decodes as the direct decode does.
TEST(VideoCodecTest, LossIsAnsweredByAnIdrAndNothingDamagedIsDecoded) {
  coder c(320, 240);
  ASSERT_TRUE(c.ok);
  decoder direct, received;
  path wire(1200);
  std::vector<bytes> sent;
  std::vector<std::pair<au_status, uint32_t>> verdicts;
  size_t decoded_directly = 0;
  bytes direct_picture;
  auto check = [&](au_status s, const bytes &au, uint32_t index) {
    verdicts.push_back({s, index});
    if (s == AU_DAMAGED) video_encoder_request_idr(&c.encoder);
    // The direct decode takes every unit the encoder wrote, in order.
    while (decoded_directly <= index) direct_picture = direct.decode(sent[decoded_directly++]);
    if (s == AU_COMPLETE) {
      EXPECT_EQ(au, sent[index]) << index;
      EXPECT_EQ(received.decode(au), direct_picture) << index;
    }
  };
  for (unsigned i = 0; i < 30; ++i) {
    h264_access_unit au;
    sent.push_back(c.encode(i, &au));
    wire.send(au, i * 6000u, i == 12, check);
  }
  wire.take(true, check);
  // Picture 12 lost its first packet: it is damaged, or, when that was its
  // only packet, it never arrived and picture 13 shows the gap.
  bool vanished = verdicts.size() == 29;
  ASSERT_EQ(verdicts.size(), vanished ? 29u : 30u);
  EXPECT_EQ(c.encoder.idrs, 2u);
  size_t damaged = 0, idr = 0;
  for (size_t i = 0; i < verdicts.size(); ++i) {
    if (verdicts[i].first == AU_DAMAGED) {
      EXPECT_EQ(damaged, 0u) << "a second damaged unit at " << verdicts[i].second;
      damaged = i;
    }
    if (damaged != 0 && idr == 0 && verdicts[i].first == AU_COMPLETE) idr = i;
  }
  ASSERT_NE(damaged, 0u);
  EXPECT_EQ(verdicts[damaged].second, vanished ? 13u : 12u);
  ASSERT_GT(idr, damaged);
  for (size_t i = 0; i < damaged; ++i) EXPECT_EQ(verdicts[i].first, AU_COMPLETE) << i;
  for (size_t i = damaged + 1; i < idr; ++i) EXPECT_EQ(verdicts[i].first, AU_SKIPPED) << i;
  for (size_t i = idr; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i].first, AU_COMPLETE) << i;
  // The request went out when the unit was given up, two pictures late;
  // the next picture encoded answers it.
  EXPECT_LE(verdicts[idr].second, verdicts[damaged].second + 3);
}

// The sender's packets: RTP of its SSRC on the 90 kHz clock, the marker on
// each picture's last, counted as sent; put back together they are the
// .264 file it kept, unit for unit, and a PLI makes the next picture an IDR.
TEST(VideoSenderTest, PacketsHoldTheKeptStreamAndAPliBringsAnIdr) {
  char path[] = "/tmp/video_sender_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  video_sender_config config = {320, 240, 15, 300, 1200, 97, 0x5EED0264u, 65500, 4294960000u, path};
  video_sender s;
  char error[200];
  ASSERT_TRUE(video_sender_open(&s, &config, error, sizeof error)) << error;
  char sdp[1024];
  ASSERT_GT(video_sender_sdp(&s, sdp, sizeof sdp, 5006), 0u);
  video_sdp v;
  ASSERT_TRUE(video_sdp_read((std::string("c=IN IP4 127.0.0.1\r\n") + sdp).c_str(), &v, error,
                             sizeof error))
      << error;
  EXPECT_TRUE(v.have_size && v.sps.width == 320 && v.sps.height == 240);

  std::vector<bytes> datagrams;
  auto collect = [](void *context, const uint8_t *datagram, size_t length) {
    static_cast<std::vector<bytes> *>(context)->emplace_back(datagram, datagram + length);
  };
  picture p;
  ASSERT_TRUE(picture_alloc(&p, 320, 240));
  for (unsigned i = 0; i < 30; ++i) {
    if (i == 20) video_sender_pli(&s);
    picture_draw_test(&p, i);
    ASSERT_TRUE(video_sender_send(&s, &p, i, collect, &datagrams));
  }
  picture_free(&p);
  EXPECT_EQ(s.pictures, 30u);
  EXPECT_EQ(s.packets, datagrams.size());
  EXPECT_EQ(s.staps, 2u);  // the parameter sets before each IDR
  EXPECT_EQ(s.plis, 1u);
  unsigned markers = 0, fragments = 0;
  uint32_t octets = 0;
  au_buffer b;
  au_buffer_init(&b);
  bytes joined, storage(1 << 20);
  access_unit au{};
  au.bytes = storage.data();
  au.capacity = storage.size();
  std::vector<bool> idr;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    rtp_header h;
    ASSERT_TRUE(rtp_read_header(datagrams[i].data(), datagrams[i].size(), &h));
    EXPECT_EQ(h.sequence, uint16_t(65500 + i));
    EXPECT_EQ(h.ssrc, 0x5EED0264u);
    EXPECT_EQ(h.payload_type, 97);
    EXPECT_EQ(h.timestamp, uint32_t(4294960000u + markers * 6000u));  // wraps on the way
    EXPECT_LE(datagrams[i].size(), 1200u);
    markers += h.marker;
    octets += uint32_t(h.payload_length);
    fragments += (datagrams[i][h.payload_offset] & 31) == H264_FU_A;
    bytes payload(datagrams[i].begin() + long(h.payload_offset), datagrams[i].end());
    au_buffer_push(&b, make_packet(payload, h.sequence, h.timestamp, h.marker), uint32_t(i));
    for (au_status st; (st = au_buffer_pop(&b, i + 1 == datagrams.size(), &au)) != AU_NONE;) {
      ASSERT_EQ(st, AU_COMPLETE);
      joined.insert(joined.end(), au.bytes, au.bytes + au.length);
      idr.push_back(au.idr);
    }
  }
  au_buffer_clear(&b);
  EXPECT_EQ(markers, 30u);
  EXPECT_EQ(fragments, s.fragments);
  EXPECT_EQ(octets, s.octets);
  ASSERT_EQ(idr.size(), 30u);
  for (size_t i = 0; i < idr.size(); ++i) EXPECT_EQ(idr[i], i == 0 || i == 20) << i;
  ASSERT_TRUE(video_sender_close(&s));
  FILE *file = fopen(path, "rb");
  ASSERT_NE(file, nullptr);
  bytes kept(joined.size() + 1);
  kept.resize(fread(kept.data(), 1, kept.size(), file));
  fclose(file);
  unlink(path);
  EXPECT_EQ(kept, joined);
}

// Sender to receiver without the sockets, the receiver two pictures
// behind: what it shows, tick by tick, and what it asks for.
struct loopback {
  explicit loopback(std::vector<unsigned> lost_pictures) : lost(std::move(lost_pictures)) {
    char error[200];
    video_sender_config config = {320, 240, 15, 300, 1200, 97, 1, 0, 0, nullptr};
    EXPECT_TRUE(video_sender_open(&sender, &config, error, sizeof error)) << error;
    EXPECT_TRUE(video_receiver_open(&receiver, nullptr, path, 15, error, sizeof error)) << error;
    picture_alloc(&source, 320, 240);
    if (fd >= 0) close(fd);
  }
  ~loopback() {
    video_sender_close(&sender);
    picture_free(&source);
    unlink(path);
  }
  static void deliver(void *context, const uint8_t *datagram, size_t length) {
    loopback *l = static_cast<loopback *>(context);
    rtp_header h;
    ASSERT_TRUE(rtp_read_header(datagram, length, &h));
    bool first_of_lost = std::find(l->lost.begin(), l->lost.end(), l->index) != l->lost.end() &&
                         !l->dropped_this_picture;
    if (first_of_lost) {
      l->dropped_this_picture = true;
      return;
    }
    bytes payload(datagram + h.payload_offset, datagram + h.payload_offset + h.payload_length);
    video_receiver_packet(&l->receiver, make_packet(payload, h.sequence, h.timestamp, h.marker),
                          h.sequence);
  }
  void run(unsigned pictures) {
    for (index = 0; index < pictures; ++index) {
      dropped_this_picture = false;
      picture_draw_test(&source, index);
      ASSERT_TRUE(video_sender_send(&sender, &source, index, deliver, this));
      if (index >= 2) video_receiver_tick(&receiver, video_sender_timestamp(&sender, index - 2), 0);
      if (video_receiver_wants_pli(&receiver, int64_t(index) * 66666667)) {
        video_sender_pli(&sender);
        pli_at.push_back(index);
      }
    }
    ASSERT_TRUE(video_receiver_close(&receiver));
  }
  std::vector<bytes> shown() const {
    y4m_reader r;
    char error[200];
    std::vector<bytes> out;
    if (!y4m_open(&r, path, error, sizeof error)) return out;
    picture p;
    picture_alloc(&p, r.width, r.height);
    while (y4m_read(&r, &p)) out.emplace_back(p.y, p.y + picture_bytes(&p));
    picture_free(&p);
    y4m_close(&r);
    return out;
  }
  char path[32] = "/tmp/video_receiver_XXXXXX";
  int fd = mkstemp(path);
  std::vector<unsigned> lost, pli_at;
  unsigned index = 0;
  bool dropped_this_picture = false;
  video_sender sender{};
  video_receiver receiver{};
  picture source{};
};

TEST(VideoReceiverTest, ShowsEveryPictureAtItsTimeWithNoLoss) {
  loopback l({});
  l.run(30);
  EXPECT_EQ(l.receiver.complete, 30u);
  EXPECT_EQ(l.receiver.decoded, 30u);
  EXPECT_EQ(l.receiver.shown, 30u);
  EXPECT_EQ(l.receiver.frozen, 0u);
  EXPECT_EQ(l.receiver.damaged + l.receiver.skipped + l.receiver.plis, 0u);
  EXPECT_EQ(l.receiver.staps, 1u);
  std::vector<bytes> shown = l.shown();
  ASSERT_EQ(shown.size(), 30u);
  picture p{320, 240, nullptr, nullptr, nullptr};
  for (unsigned i = 0; i < shown.size(); ++i) {
    picture_draw_test(&l.source, i);
    p.y = shown[i].data();
    p.u = p.y + 320 * 240;
    p.v = p.u + 320 * 240 / 4;
    EXPECT_GE(picture_psnr(&l.source, &p), 30.0) << i;
  }
}

TEST(VideoReceiverTest, FreezesOnDamageAsksOnceAndRecoversAtTheIdr) {
  loopback l({12});
  l.run(30);
  EXPECT_EQ(l.receiver.damaged, 1u);
  ASSERT_EQ(l.pli_at.size(), 1u);
  EXPECT_EQ(l.sender.encoder.idrs, 2u);
  EXPECT_EQ(l.receiver.plis, 1u);
  EXPECT_EQ(l.receiver.decoded, l.receiver.complete);  // nothing damaged was decoded
  EXPECT_EQ(l.receiver.complete + l.receiver.skipped + l.receiver.damaged, 30u);
  EXPECT_GE(l.receiver.frozen, 1u + l.receiver.skipped);
  EXPECT_EQ(l.receiver.shown, 30u);
  // The damage shows two pictures late, at its time; the IDR comes with
  // the next picture encoded.
  EXPECT_EQ(l.pli_at[0], 14u);
  EXPECT_EQ(l.receiver.skipped, 2u);
  std::vector<bytes> shown = l.shown();
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown[12], shown[11]);  // picture 12's time shows picture 11 again
}

}  // namespace
