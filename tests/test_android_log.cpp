// The Android log channel through Android's own liblog (Debian's build of
// it) instead of the recording fake. On a host liblog writes each line to
// standard error as "<tag> <priority letter> MM-DD HH:MM:SS <pid> <tid>
// <text>" and a line feed; the suite reads back what it wrote for each kind
// of line the library sends to the Android log. The suites that inspect
// the arguments keep the fake.
//
// Only __android_log_print comes from liblog: this file defines the seven
// other platform functions, which the reports here never reach.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "lumo/diag.h"
#include "lumo/platform.h"
#include "lumo/rtp_timer.h"

// ---------------------------------------------------------------------------
// The platform functions besides the log writer: the diagnostics service
// has no packet to give, and memory is the C library's.

void msg_send_2(const diag_msg_record *, uint32_t, uint32_t) {}
void msg_send_3(const diag_msg_record *, uint32_t, uint32_t, uint32_t) {}
void *log_alloc(uint16_t, uint32_t) { return nullptr; }
void log_commit(void *) {}
void *__malloc(size_t size) { return malloc(size); }
void __free(void *block) { free(block); }
void *__memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }

namespace {

// Standard error, sent to a scratch file while an action runs.
std::string stderr_of(const std::function<void()> &action) {
  fflush(stderr);
  FILE *scratch = tmpfile();
  if (scratch == nullptr) return "tmpfile failed";
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(scratch), STDERR_FILENO);
  action();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  rewind(scratch);
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, scratch)) > 0) text.append(chunk, got);
  fclose(scratch);
  return text;
}

struct log_line {
  std::string tag, priority;
  long pid, tid;
  std::string text;
};

// liblog's lines, each starting at a line start with its header; a text
// may hold line feeds of its own, so a line runs up to the next header.
std::vector<log_line> log_lines(const std::string &written) {
  static const std::regex header(R"(([^ \n]+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d +(\d+) +(\d+) )");
  std::vector<log_line> lines;
  size_t at = 0;
  std::smatch found;
  while (at < written.size() &&
         std::regex_search(written.begin() + static_cast<long>(at), written.end(), found, header,
                           std::regex_constants::match_continuous)) {
    log_line line{found[1], found[2], std::stol(found[3]), std::stol(found[4]), ""};
    const size_t text_start = at + static_cast<size_t>(found.length(0));
    size_t end = text_start;
    for (;;) {
      end = written.find('\n', end);
      if (end == std::string::npos) {
        end = written.size();
        break;
      }
      std::smatch next;
      if (end + 1 == written.size() ||
          std::regex_search(written.begin() + static_cast<long>(end) + 1, written.end(), next,
                            header, std::regex_constants::match_continuous))
        break;
      ++end;
    }
    line.text = written.substr(text_start, end - text_start);
    lines.push_back(line);
    at = end + 1;
  }
  if (at < written.size()) lines.push_back({"", "", 0, 0, "unparsed: " + written.substr(at)});
  return lines;
}

void ignore_call(void *) {}

int16_t handle = -1;

// A real SIGUSR1, taken by the timer service's handler as a foreign signal.
void raise_foreign_signal() {
  struct sigaction action, previous;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = lumo_rtp_handle_timer_CallBack;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(AndroidLog, EachKindOfLineReachesLiblogAsAnErrorOfDiagLib) {
  // The lines below must be liblog's, not a definition of this process.
  Dl_info where;
  void *writer = dlsym(RTLD_DEFAULT, "__android_log_print");
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(dladdr(writer, &where), 0);
  ASSERT_NE(strstr(where.dli_fname, "liblog.so"), nullptr) << where.dli_fname;

  struct row {
    const char *what;
    int32_t adb;  // bLogAdbMsgs
    std::function<void()> provoke;
    std::vector<std::string> texts;
  };
  const std::string foreign_line =
      "lumo_rtp_handle_timer_CallBack: signal is " + std::to_string(SIGUSR1) + " \n";
  const row rows[] = {
      {"start-up report",
       1,
       [] {
         lumo_rtp_timer_init();
         handle = lumo_timer_alloc(ignore_call, nullptr);
       },
       {"[IMS_AP]\"lumo_rtp_timer_init\""}},
      {"a start with a zero duration",
       1,
       [] { lumo_timer_start(handle, 0); },
       {"[IMS_AP]\"lumo_timer_start - Invalid argument\""}},
      {"a free of a handle out of range, with its value",
       1,
       [] { lumo_timer_free(77); },
       {"[IMS_AP]\"lumo_timer_free handle 77 not valid\""}},
      {"a cancel of a negative handle, with its value",
       1,
       [] { lumo_timer_check_and_cancel_timer(-3); },
       {"[IMS_AP]\"lumo_timer_check_and_cancel_timer handle -3 is not valid\""}},
      {"site reports with the flag off",
       0,
       [] {
         lumo_timer_start(handle, 0);
         lumo_timer_free(77);
       },
       {}},
      {"a timer the system refuses to arm, whatever the flag",
       0,
       [] { lumo_timer_start(handle, -1); },
       {"lumo_timer_start: timer_settime fails"}},
      {"a foreign signal, whatever the flag", 0, raise_foreign_signal, {foreign_line}},
      {"a foreign signal and a refused timer, the flag on",
       1,
       [] {
         raise_foreign_signal();
         lumo_timer_start(handle, -1500);
       },
       {foreign_line, "lumo_timer_start: timer_settime fails"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    bLogAdbMsgs = r.adb;
    const std::string written = stderr_of(r.provoke);
    bLogAdbMsgs = 0;
    const std::vector<log_line> lines = log_lines(written);
    ASSERT_EQ(lines.size(), r.texts.size()) << written;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].tag, "Diag_Lib");
      EXPECT_EQ(lines[i].priority, "E");
      EXPECT_EQ(lines[i].pid, getpid());
      EXPECT_EQ(lines[i].tid, gettid());
      EXPECT_EQ(lines[i].text, r.texts[i]);
    }
  }
  EXPECT_GE(handle, 0);
}

}  // namespace
