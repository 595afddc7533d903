/*
 * Stands in for the platform functions and keeps what they were called with in one recorder, which
 * tests read back as copies. A packet's length is filed under its address by log_alloc and looked
 * up by log_commit, which stores the bytes and frees the block. One mutex guards all recorded
 * state, since calls may come from several threads.
 */
#include "fake_platform.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include <mutex>
#include "lumo/platform.h"

namespace fake {
namespace {

struct recorder {
  std::mutex lock;
  bool fail_alloc = false;
  std::vector<android_line> lines;
  std::vector<diag_message> messages;
  std::vector<log_request> requests;
  std::vector<log_packet> packets;
  std::map<void *, uint32_t> packet_lengths;
  size_t mallocs = 0, frees = 0, memcpys = 0;
};

recorder &rec() {
  static recorder *r = new recorder;  // never destroyed: threads may outlive main
  return *r;
}

// A real log writer or diagnostics service may leave errno changed, even
// when it succeeds (a write to its socket that failed and was retried, say);
// these do so always, so that a caller that must keep errno shows it.
void clobber_errno() { errno = EPIPE; }

constexpr uint32_t max_packet_length = 1u << 20;

// The argument is only a reference, so nothing is read before the lock is held; the returned copy
// is complete before the guard lets go, and later calls cannot change it.
template <class T>
std::vector<T> copy_of(const std::vector<T> &v) {
  std::lock_guard<std::mutex> g(rec().lock);
  return v;
}

}  // namespace

// The lengths of packets not yet committed are kept, so one allocated before a reset can still be
// committed afterwards with its right size.
void reset() {
  recorder &r = rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.fail_alloc = false;
  r.lines.clear();
  r.messages.clear();
  r.requests.clear();
  r.packets.clear();
  r.mallocs = r.frees = r.memcpys = 0;
}

void fail_log_alloc(bool fail) {
  std::lock_guard<std::mutex> g(rec().lock);
  rec().fail_alloc = fail;
}

std::vector<android_line> android_lines() { return copy_of(rec().lines); }
std::vector<diag_message> diag_messages() { return copy_of(rec().messages); }
std::vector<log_request> log_requests() { return copy_of(rec().requests); }
std::vector<log_packet> log_packets() { return copy_of(rec().packets); }

size_t malloc_calls() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().mallocs;
}
size_t free_calls() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().frees;
}
size_t memcpy_calls() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().memcpys;
}

}  // namespace fake

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  // A longer line is cut to 1023 characters and a terminator.
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  fake::recorder &r = fake::rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.lines.push_back({prio, tag ? tag : "", fmt, text});
  fake::clobber_errno();
  return 1;
}

void msg_send_2(const diag_msg_record *record, uint32_t a, uint32_t b) {
  fake::recorder &r = fake::rec();
  std::lock_guard<std::mutex> g(r.lock);
  // The unused third value is stored as 0; the count of 2 tells this from a three-value message
  // ending in 0.
  r.messages.push_back({record, 2, a, b, 0});
  fake::clobber_errno();
}

void msg_send_3(const diag_msg_record *record, uint32_t a, uint32_t b, uint32_t c) {
  fake::recorder &r = fake::rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.messages.push_back({record, 3, a, b, c});
  fake::clobber_errno();
}

void *log_alloc(uint16_t code, uint32_t length) {
  fake::recorder &r = fake::rec();
  std::lock_guard<std::mutex> g(r.lock);
  void *packet = nullptr;
  // Like a service with bounded buffers, it refuses a packet beyond 1 MiB.
  if (!r.fail_alloc && length <= fake::max_packet_length) {
    // A request for no bytes still gets a block of its own, so null keeps meaning refusal.
    packet = malloc(length == 0 ? 1 : length);
    // A recognisable header, so a test can see that the library leaves it be.
    if (packet != nullptr) memset(packet, 0xA5, length);
    r.packet_lengths[packet] = length;
  }
  // Refused requests are recorded too, with a null packet.
  r.requests.push_back({code, length, packet});
  fake::clobber_errno();
  return packet;
}

void log_commit(void *packet) {
  fake::recorder &r = fake::rec();
  std::lock_guard<std::mutex> g(r.lock);
  const uint32_t length = r.packet_lengths[packet];
  // The entry goes before the block is freed, because malloc may hand out the same address again.
  r.packet_lengths.erase(packet);
  const auto *bytes = static_cast<const uint8_t *>(packet);
  r.packets.push_back({packet, std::vector<uint8_t>(bytes, bytes + length)});
  free(packet);
  fake::clobber_errno();
}

void *__malloc(size_t size) {
  {
    std::lock_guard<std::mutex> g(fake::rec().lock);
    // Only calls through this function count: the recorder's own allocations and log_alloc's
    // blocks use the C++ and C allocators directly.
    ++fake::rec().mallocs;
  }
  return malloc(size);
}

void __free(void *block) {
  {
    std::lock_guard<std::mutex> g(fake::rec().lock);
    ++fake::rec().frees;
  }
  free(block);
}

void *__memcpy(void *dst, const void *src, size_t n) {
  {
    std::lock_guard<std::mutex> g(fake::rec().lock);
    ++fake::rec().memcpys;
  }
  return memcpy(dst, src, n);
}
