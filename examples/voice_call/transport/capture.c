/*
 * capture.c - writing the call's datagrams to pcap files.
 *
 * Each datagram becomes an Ethernet frame (both addresses zero, as on lo),
 * an IPv4 header marked DSCP EF, the class of voice, and a UDP header, with
 * both checksums right, so that tshark finds nothing to warn about.
 */
#include "capture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "lumo/bit_pack.h"
#include "lumo/helpers.h"

enum { ETHER = 14, IP = 20, UDP = 8, DATAGRAM_MAX = 65507 };

bool capture_open(capture *cap, const char *path, char *error, size_t size) {
  memset(cap, 0, sizeof *cap);
  cap->handle = pcap_open_dead(DLT_EN10MB, 65535);
  cap->dumper = cap->handle != NULL ? pcap_dump_open(cap->handle, path) : NULL;
  if (cap->dumper == NULL) {
    snprintf(error, size, "cannot write '%s': %s", path,
             cap->handle != NULL ? pcap_geterr(cap->handle) : "no pcap handle");
    if (cap->handle != NULL) pcap_close(cap->handle);
    cap->handle = NULL;
    return false;
  }
  cap->frame = malloc(ETHER + IP + UDP + DATAGRAM_MAX);
  if (cap->frame == NULL) {
    snprintf(error, size, "out of memory");
    capture_close(cap);
    return false;
  }
  lumo_rtp_initialize_mutex(&cap->lock);
  return true;
}

static uint16_t internet_checksum(const uint8_t *bytes, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += (uint32_t)bytes[i] << 8 | bytes[i + 1];
  if (length % 2) sum += (uint32_t)bytes[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)~sum;
}

/* The sum of an address's two 16-bit halves, for the UDP pseudo-header. */
static uint32_t address_sum(const struct sockaddr_in *a) {
  uint32_t host = ntohl(a->sin_addr.s_addr);
  return (host >> 16) + (host & 0xFFFF);
}

void capture_datagram(capture *cap, const struct sockaddr_in *from, const struct sockaddr_in *to,
                      const uint8_t *bytes, size_t length) {
  if (cap == NULL || length > DATAGRAM_MAX) return;
  lumo_rtp_lock_mutex(&cap->lock);
  uint8_t *frame = cap->frame;
  uint8_t *ip = frame + ETHER, *udp = ip + IP;
  uint16_t udp_length = (uint16_t)(UDP + length);
  memset(frame, 0, ETHER + IP + UDP);

  b_packw(0x0800, frame, 96, 16); /* EtherType IPv4 */
  b_packb(4, ip, 0, 4);           /* version */
  b_packb(5, ip, 4, 4);           /* header length in words */
  b_packb(46, ip, 8, 6);          /* DSCP EF */
  b_packw((uint16_t)(IP + udp_length), ip, 16, 16);
  b_packw(++cap->ip_id, ip, 32, 16);
  b_packb(1, ip, 49, 1);  /* don't fragment */
  b_packb(64, ip, 64, 8); /* TTL */
  b_packb(17, ip, 72, 8); /* UDP */
  memcpy(ip + 12, &from->sin_addr, 4);
  memcpy(ip + 16, &to->sin_addr, 4);
  b_packw(internet_checksum(ip, IP, 0), ip, 80, 16);

  memcpy(udp, &from->sin_port, 2);
  memcpy(udp + 2, &to->sin_port, 2);
  b_packw(udp_length, udp, 32, 16);
  memcpy(udp + UDP, bytes, length);
  uint32_t pseudo = address_sum(from) + address_sum(to) + 17u + udp_length;
  uint16_t checksum = internet_checksum(udp, udp_length, pseudo);
  b_packw(checksum == 0 ? 0xFFFF : checksum, udp, 48, 16);

  struct pcap_pkthdr header;
  gettimeofday(&header.ts, NULL);
  header.caplen = header.len = (bpf_u_int32)(ETHER + IP + udp_length);
  pcap_dump((u_char *)cap->dumper, &header, frame);
  ++cap->packets;
  lumo_rtp_unlock_mutex(&cap->lock);
}

void capture_close(capture *cap) {
  if (cap->dumper == NULL) return;
  pcap_dump_close(cap->dumper);
  pcap_close(cap->handle);
  if (cap->frame != NULL) lumo_rtp_close_mutex(&cap->lock);
  free(cap->frame);
  cap->dumper = NULL;
  cap->handle = NULL;
  cap->frame = NULL;
}
