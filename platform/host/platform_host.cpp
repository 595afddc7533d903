// Stand-in platform layer for Linux hosts: what the device's liblog, the
// diagnostics service and the IMS platform abstraction library provide,
// written to standard error in a readable form.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lumo/platform.h"

namespace {

char priority_letter(int prio) {
  static const char letters[] = "??VDIWEF";
  return (prio >= 0 && prio < 8) ? letters[prio] : '?';
}

// Log packets carry their total length and code in the header we own.
struct packet_header {
  uint32_t length;
  uint16_t code;
  uint8_t reserved[6];
};
static_assert(sizeof(packet_header) == 12);

}  // namespace

// logcat's brief form: "E/Diag_Lib( 1234): text".
int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return fprintf(stderr, "%c/%-8s(%5d): %s\n", priority_letter(prio), tag ? tag : "",
                 static_cast<int>(getpid()), text);
}

// "file:line message", the message being the record's format filled with
// the values, which is what the diagnostics service shows.
static void print_message(const diag_msg_record *rec, uint32_t a, uint32_t b, uint32_t c) {
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  snprintf(text, sizeof text, rec->format, static_cast<int>(a), static_cast<int>(b),
           static_cast<int>(c));
#pragma GCC diagnostic pop
  fprintf(stderr, "%s:%u %s\n", rec->file, static_cast<unsigned>(rec->line), text);
}

void msg_send_2(const diag_msg_record *rec, uint32_t a, uint32_t b) { print_message(rec, a, b, 0); }

void msg_send_3(const diag_msg_record *rec, uint32_t a, uint32_t b, uint32_t c) {
  print_message(rec, a, b, c);
}

void *log_alloc(uint16_t code, uint32_t length) {
  if (length < sizeof(packet_header)) return nullptr;
  auto *header = static_cast<packet_header *>(calloc(1, length));
  if (header == nullptr) return nullptr;
  header->length = length;
  header->code = code;
  return header;
}

void log_commit(void *packet) {
  const auto *header = static_cast<const packet_header *>(packet);
  fprintf(stderr, "log packet 0x%04x: %u payload bytes\n", static_cast<unsigned>(header->code),
          static_cast<unsigned>(header->length - sizeof(packet_header)));
  free(packet);
}

void *__malloc(size_t size) { return malloc(size); }

void __free(void *block) { free(block); }

void *__memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }
