// What the video suites share: a byte-at-a-time packetiser written from
// RFC 6184 section 5.7 and 5.8 (the model the packetiser is checked
// against), and RTP packets as the network thread hands them on.
#ifndef VOICE_CALL_VIDEO_TEST_SUPPORT_H
#define VOICE_CALL_VIDEO_TEST_SUPPORT_H

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "video_test_packet.h"

namespace video_test {

using bytes = std::vector<uint8_t>;

struct model_packet {
  bytes payload;
  bool last;  // the marker
};

inline bool parameter_set(const bytes &u) {
  return !u.empty() && ((u[0] & 31) == 7 || (u[0] & 31) == 8);
}

// Units that fit go whole; two or more parameter sets in a row that fit
// together go as one STAP-A; the rest go in FU-A fragments as long as the
// packet allows.
inline std::vector<model_packet> model_packetise(const std::vector<bytes> &all, size_t mtu) {
  const size_t room = std::clamp<size_t>(mtu, 15, 4096) - 12;
  std::vector<bytes> units;
  for (const bytes &u : all)
    if (!u.empty()) units.push_back(u);
  std::vector<model_packet> out;
  for (size_t i = 0; i < units.size();) {
    size_t run = 0, size = 1;
    while (i + run < units.size() && parameter_set(units[i + run]) &&
           size + 2 + units[i + run].size() <= room)
      size += 2 + units[i + run++].size();
    if (run >= 2) {
      bytes p = {24};
      for (size_t k = 0; k < run; ++k) {
        const bytes &u = units[i + k];
        p[0] = static_cast<uint8_t>(std::max<unsigned>(p[0] >> 5, u[0] >> 5 & 3) << 5 | 24);
        p.push_back(static_cast<uint8_t>(u.size() >> 8));
        p.push_back(static_cast<uint8_t>(u.size()));
        p.insert(p.end(), u.begin(), u.end());
      }
      out.push_back({p, false});
      i += run;
      continue;
    }
    const bytes &u = units[i++];
    if (u.size() <= room) {
      out.push_back({u, false});
      continue;
    }
    for (size_t at = 1; at < u.size(); at += room - 2) {
      size_t n = std::min(room - 2, u.size() - at);
      bytes p = {static_cast<uint8_t>((u[0] & 0x60) | 28),
                 static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (at + n == u.size() ? 0x40 : 0) |
                                      (u[0] & 31))};
      p.insert(p.end(), u.begin() + static_cast<long>(at), u.begin() + static_cast<long>(at + n));
      out.push_back({p, false});
    }
  }
  if (!out.empty()) out.back().last = true;
  return out;
}

// An RTP packet of the stream, allocated as the network thread does.
inline struct packet *make_packet(const bytes &payload, uint16_t sequence, uint32_t timestamp,
                                  bool marker) {
  return video_test_packet(payload.data(), payload.size(), sequence, timestamp, marker);
}

}  // namespace video_test

#endif  // VOICE_CALL_VIDEO_TEST_SUPPORT_H
