/*
 * Reads the capture of a loopback voice call back through libpcap and checks
 * every packet: Ethernet, IPv4 127.0.0.1 -> 127.0.0.2 and UDP framing, then
 * RTP on port 5004 (version 2, payload type 96, one SSRC, sequence numbers
 * consecutive modulo 2^16, timestamps 320 apart, 45 bytes) and RTCP on 5005
 * (sender reports, then one BYE at the end).
 *
 * usage: read_pcap FILE EXPECTED_RTP_PACKETS
 * Prints "rtp N first-sequence S first-timestamp T ssrc X rtcp R" and exits 0
 * when every check holds; otherwise names the first bad packet and exits 1.
 */
#define _DEFAULT_SOURCE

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

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_pcap FILE EXPECTED_RTP_PACKETS\n");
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
  unsigned long expected = strtoul(argv[2], NULL, 10);

  static const uint8_t source[4] = {127, 0, 0, 1}, destination[4] = {127, 0, 0, 2};
  unsigned long index = 0, rtp = 0, rtcp = 0, last_report_count = 0;
  unsigned first_sequence = 0;
  uint32_t first_timestamp = 0, ssrc = 0;
  int bye_seen = 0;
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
    if (memcmp(ip + 12, source, 4) != 0 || memcmp(ip + 16, destination, 4) != 0)
      return bad(index, "not from 127.0.0.1 to 127.0.0.2");
    if (be16(ip + 2) != 20 + 8 + length || be16(udp + 4) != 8 + length)
      return bad(index, "IP or UDP length does not match the frame");
    if (bye_seen) return bad(index, "packet after the BYE");
    unsigned port = be16(udp + 2);
    if (be16(udp) != port) return bad(index, "source and destination ports differ");

    if (port == 5004) {
      if (length != 45) return bad(index, "RTP packet is not 45 bytes");
      if (data[0] != 0x80) return bad(index, "RTP version, padding, extension or CSRC count");
      if ((data[1] & 0x7F) != 96) return bad(index, "payload type is not 96");
      unsigned sequence = be16(data + 2);
      uint32_t timestamp = be32(data + 4);
      if (rtp == 0) {
        first_sequence = sequence;
        first_timestamp = timestamp;
        ssrc = be32(data + 8);
      }
      if (sequence != ((first_sequence + rtp) & 0xFFFFu))
        return bad(index, "sequence number out of order");
      if (timestamp != (uint32_t)(first_timestamp + 320u * rtp))
        return bad(index, "timestamp is not 320 after the previous one");
      if (be32(data + 8) != ssrc) return bad(index, "SSRC changed");
      /* CMR 15, F 0, FT 2 (12.65 kbit/s), Q 1. */
      if (data[12] != 0xF1 || (data[13] & 0xC0) != 0x40) return bad(index, "AMR-WB CMR or ToC");
      ++rtp;
    } else if (port == 5005) {
      if (rtp == 0 || be32(data + 4) != ssrc)
        return bad(index, "RTCP before RTP or for another SSRC");
      if (data[1] == 200 && length == 28) {
        last_report_count = be32(data + 20);
        if (last_report_count != rtp) return bad(index, "sender report's packet count");
        if (be32(data + 24) != 33 * rtp) return bad(index, "sender report's octet count");
      } else if (data[1] == 203 && length == 8) {
        bye_seen = 1;
      } else {
        return bad(index, "RTCP packet neither a sender report nor a BYE");
      }
      ++rtcp;
    } else {
      return bad(index, "neither port 5004 nor 5005");
    }
  }
  if (status != PCAP_ERROR_BREAK) {
    fprintf(stderr, "read_pcap: %s\n", pcap_geterr(capture));
    return 1;
  }
  pcap_close(capture);
  if (rtp != expected) {
    fprintf(stderr, "read_pcap: %lu RTP packets, expected %lu\n", rtp, expected);
    return 1;
  }
  if (!bye_seen || last_report_count != rtp) {
    fprintf(stderr, "read_pcap: the capture does not end with a final sender report and a BYE\n");
    return 1;
  }
  printf("rtp %lu first-sequence %u first-timestamp %" PRIu32 " ssrc %08" PRIX32 " rtcp %lu\n", rtp,
         first_sequence, first_timestamp, ssrc, rtcp);
  return 0;
}
