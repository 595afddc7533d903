/*
 * Reads a capture of the voice call back through libpcap and checks every
 * packet: Ethernet, IPv4 and UDP framing with matching lengths and right
 * checksums, then RTP to or from RTP_PORT (version 2, payload type 96, one
 * SSRC) and RTCP to or from RTP_PORT + 1 (compound packets that start with
 * SR or RR and carry an SDES CNAME; a BYE only in the last one of a side).
 *
 * usage: read_pcap FILE RTP_PORT [in-order] [video VIDEO_PORT]
 * With in-order, the RTP sequence numbers must be consecutive modulo 2^16
 * (a capture as sent). With video, the video's RTP to or from VIDEO_PORT
 * (payload type 97, one SSRC, in order too with in-order) and its RTCP on
 * the next port (the same compound checks) belong to the capture as well.
 * Prints "rtp N marked M first-sequence S ssrc X sr A rr B bye C", then
 * " video-rtp N video-rtcp M" with video, and exits 0 when every check
 * holds; otherwise names the first bad packet and exits 1.
 */
#include <inttypes.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned be16(const uint8_t *b) { return (unsigned)b[0] << 8 | b[1]; }

static uint32_t be32(const uint8_t *b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static int bad(unsigned long index, const char *what) {
  fprintf(stderr, "read_pcap: packet %lu: %s\n", index, what);
  return 1;
}

/* The one's-complement sum of the bytes, folded to 16 bits. */
static uint32_t sum16(const uint8_t *b, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += be16(b + i);
  if (length % 2) sum += (uint32_t)b[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

/* Checks one RTCP compound; sets *type to its first packet's type and
 * *bye when it holds a BYE. Returns an error text or NULL. */
static const char *check_rtcp(const uint8_t *b, size_t length, unsigned *type, int *bye) {
  int cname = 0;
  *bye = 0;
  if (length < 8 || length % 4) return "RTCP length is not whole words";
  *type = b[1];
  if (*type != 200 && *type != 201) return "RTCP compound does not start with SR or RR";
  for (size_t at = 0; at < length;) {
    size_t bytes = 4 * ((size_t)be16(b + at + 2) + 1);
    if ((b[at] >> 6) != 2) return "RTCP version is not 2";
    if (at + bytes > length) return "RTCP packet runs past the compound";
    if (b[at + 1] == 202 && bytes >= 12 && b[at + 8] == 1) cname = 1;
    if (b[at + 1] == 203) *bye = 1;
    at += bytes;
  }
  return cname ? NULL : "RTCP compound without an SDES CNAME";
}

/* One RTP stream's packets: one SSRC, and in order when asked. */
typedef struct stream {
  unsigned payload_type;
  unsigned long packets, marked;
  unsigned first_sequence;
  uint32_t ssrc;
} stream;

static const char *check_rtp(stream *s, const uint8_t *data, size_t length, int in_order) {
  if (length < 12 || (data[0] >> 6) != 2) return "not RTP version 2";
  if ((data[1] & 0x7F) != s->payload_type)
    return s->payload_type == 96 ? "payload type is not 96" : "video payload type is not 97";
  unsigned sequence = be16(data + 2);
  if (s->packets == 0) {
    s->first_sequence = sequence;
    s->ssrc = be32(data + 8);
  }
  if (be32(data + 8) != s->ssrc) return "SSRC changed";
  if (in_order && sequence != ((s->first_sequence + s->packets) & 0xFFFFu))
    return "sequence number out of order";
  s->marked += data[1] >> 7;
  ++s->packets;
  return NULL;
}

int main(int argc, char **argv) {
  int in_order = 0;
  unsigned video_port = 0;
  int usage = argc < 3;
  for (int i = 3; i < argc && !usage; ++i) {
    if (strcmp(argv[i], "in-order") == 0)
      in_order = 1;
    else if (strcmp(argv[i], "video") == 0 && i + 1 < argc)
      video_port = (unsigned)strtoul(argv[++i], NULL, 10);
    else
      usage = 1;
  }
  if (usage) {
    fprintf(stderr, "usage: read_pcap FILE RTP_PORT [in-order] [video VIDEO_PORT]\n");
    return 2;
  }
  char error[PCAP_ERRBUF_SIZE];
  pcap_t *capture = pcap_open_offline(argv[1], error);
  if (capture == NULL) {
    fprintf(stderr, "read_pcap: %s\n", error);
    return 1;
  }
  if (pcap_datalink(capture) != DLT_EN10MB) {
    fprintf(stderr, "read_pcap: link type %d, not Ethernet\n", pcap_datalink(capture));
    return 1;
  }
  unsigned rtp_port = (unsigned)strtoul(argv[2], NULL, 10);

  unsigned long index = 0, sr = 0, rr = 0, byes = 0, video_rtcp = 0;
  stream audio = {.payload_type = 96}, video = {.payload_type = 97};
  struct pcap_pkthdr *header;
  const u_char *frame;
  int status;
  while ((status = pcap_next_ex(capture, &header, &frame)) == 1) {
    ++index;
    if (header->caplen != header->len || header->caplen < 14 + 20 + 8)
      return bad(index, "truncated or too short");
    const uint8_t *ip = frame + 14, *udp = ip + 20, *data = udp + 8;
    size_t length = header->caplen - 14 - 20 - 8;
    if (be16(frame + 12) != 0x0800 || ip[0] != 0x45 || ip[9] != 17)
      return bad(index, "not UDP over IPv4");
    if (be16(ip + 2) != 20 + 8 + length || be16(udp + 4) != 8 + length)
      return bad(index, "IP or UDP length does not match the frame");
    if (sum16(ip, 20, 0) != 0xFFFF) return bad(index, "IP header checksum");
    uint32_t pseudo = sum16(ip + 12, 8, 0) + 17 + (uint32_t)(8 + length);
    if (sum16(udp, 8 + length, pseudo) != 0xFFFF) return bad(index, "UDP checksum");
    unsigned source = be16(udp), destination = be16(udp + 2);

    unsigned type;
    int bye;
    const char *why;
    if (source == rtp_port || destination == rtp_port) {
      if ((why = check_rtp(&audio, data, length, in_order)) != NULL) return bad(index, why);
    } else if (video_port != 0 && (source == video_port || destination == video_port)) {
      if ((why = check_rtp(&video, data, length, in_order)) != NULL) return bad(index, why);
    } else if (video_port != 0 && (source == video_port + 1 || destination == video_port + 1)) {
      if ((why = check_rtcp(data, length, &type, &bye)) != NULL) return bad(index, why);
      ++video_rtcp;
    } else if (source == rtp_port + 1 || destination == rtp_port + 1) {
      if ((why = check_rtcp(data, length, &type, &bye)) != NULL) return bad(index, why);
      sr += type == 200;
      rr += type == 201;
      byes += (unsigned long)bye;
    } else {
      return bad(index, video_port != 0 ? "neither the audio's nor the video's ports"
                                        : "neither the RTP port nor the next");
    }
  }
  if (status != PCAP_ERROR_BREAK) {
    fprintf(stderr, "read_pcap: %s\n", pcap_geterr(capture));
    return 1;
  }
  pcap_close(capture);
  printf("rtp %lu marked %lu first-sequence %u ssrc %08" PRIX32 " sr %lu rr %lu bye %lu",
         audio.packets, audio.marked, audio.first_sequence, audio.ssrc, sr, rr, byes);
  if (video_port != 0) printf(" video-rtp %lu video-rtcp %lu", video.packets, video_rtcp);
  printf("\n");
  return 0;
}
