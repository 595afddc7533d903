// A recording stand-in for the device's platform services. It defines the
// eight platform functions the library calls, records every call with its
// arguments, and lets a test make log_alloc fail; it refuses packets beyond
// 1 MiB on its own. Like real services, the log writer and the diagnostics
// service change errno. Thread-safe: the timer's dispatch thread reports
// through it too.
#ifndef LUMO_TESTS_FAKE_PLATFORM_H
#define LUMO_TESTS_FAKE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lumo/diag.h"

namespace fake {

struct android_line {
  int prio;
  std::string tag;
  const char *format;  // the format pointer as passed
  std::string text;    // the line as formatted with its arguments
};

struct diag_message {
  const diag_msg_record *record;
  int values;  // 2 for msg_send_2, 3 for msg_send_3
  uint32_t a, b, c;
};

struct log_request {
  uint16_t code;
  uint32_t length;
  void *packet;  // null when refused
};

struct log_packet {
  void *packet;
  std::vector<uint8_t> bytes;  // all bytes of the packet, header included
};

// Forgets everything recorded and lets log_alloc succeed again.
void reset();

// Makes every later log_alloc return null (true) or succeed (false).
void fail_log_alloc(bool fail);

std::vector<android_line> android_lines();
std::vector<diag_message> diag_messages();
std::vector<log_request> log_requests();
std::vector<log_packet> log_packets();

// Calls of the platform allocator and byte copy.
size_t malloc_calls();
size_t free_calls();
size_t memcpy_calls();

}  // namespace fake

#endif  // LUMO_TESTS_FAKE_PLATFORM_H
