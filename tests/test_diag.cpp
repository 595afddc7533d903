// The two-channel report, log packets, and the exported flags and hooks.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "diag_report.h"
#include "fake_platform.h"
#include "lumo/diag.h"

using lumo::report_site;

namespace {

struct flags_guard {
  flags_guard(int32_t rtp, int32_t adb) {
    bLogRTPMsgs = rtp;
    bLogAdbMsgs = adb;
    fake::reset();
  }
  ~flags_guard() { bLogRTPMsgs = bLogAdbMsgs = 0; }
};

struct site_row {
  report_site site;
  uint16_t line;
  uint16_t ss_id;
  uint32_t mask;
  const char *message;  // the quoted message both channels share
  bool has_value;
};

const char *const timer_file = "ims/rtp/common/src/lumo_rtp_timer";

const site_row timer_sites[] = {
    {report_site::callback_null, 84, 51, 8, "Callback function is NUll", false},
    {report_site::timer_init, 98, 51, 1, "lumo_rtp_timer_init", false},
    {report_site::thread_create_failed, 123, 51, 1, "Error during creation of the thread\\n",
     false},
    {report_site::alloc_failed, 153, 51, 8, "lumo_rtp_timer : alloc failed", false},
    {report_site::start_invalid_argument, 172, 51, 8, "lumo_timer_start - Invalid argument", false},
    {report_site::timer_create_failed, 191, 51, 8, "lumo_timer_start: timer_create fails", false},
    {report_site::free_invalid_handle, 242, 51, 8, "lumo_timer_free handle %d not valid", true},
    {report_site::cancel_invalid_handle, 268, 51, 8,
     "lumo_timer_check_and_cancel_timer handle %d is not valid", true},
};

void report(const site_row &row, int32_t value) {
  if (row.has_value)
    lumo::rtp_report(row.site, value);
  else
    lumo::rtp_report(row.site);
}

}  // namespace

TEST(DiagRecords, TimerSitesCarryTheirFixedValues) {
  for (const site_row &row : timer_sites) {
    SCOPED_TRACE(row.message);
    const diag_msg_record &rec = lumo::report_record(row.site);
    EXPECT_EQ(rec.line, row.line);
    EXPECT_EQ(rec.ss_id, row.ss_id);
    EXPECT_EQ(rec.ss_mask, row.mask);
    EXPECT_STREQ(rec.file, timer_file);
    EXPECT_EQ(std::string(rec.format), std::string("[IMS_AP_RTP] %d %d\"") + row.message + "\"");
    // The Android text, as the log writer receives it for its format.
    flags_guard flags(0, 1);
    report(row, 0);
    const auto lines = fake::android_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::string(lines[0].format), std::string("[IMS_AP]\"") + row.message + "\"");
  }
  // The thread-creation texts end with a backslash and n, not a line feed.
  EXPECT_EQ(strchr(lumo::report_record(report_site::thread_create_failed).format, '\n'), nullptr);
}

TEST(DiagRecords, LogAllocRecord) {
  const diag_msg_record &rec = lumo::report_record(report_site::log_alloc_failed);
  EXPECT_EQ(rec.line, 259);
  EXPECT_EQ(rec.ss_id, 0);
  EXPECT_EQ(rec.ss_mask, 8u);
  EXPECT_STREQ(rec.format, "log_alloc failed for len = %d");
  EXPECT_STREQ(rec.file, "ims/rtp/common/src/lumo_app_common");
  // The site has no Android text: reported with that channel on, it writes
  // nothing there.
  flags_guard flags(0, 1);
  lumo::rtp_report(report_site::log_alloc_failed, 5);
  EXPECT_TRUE(fake::android_lines().empty());
}

// Every timer site under every combination of the two flags.
TEST(RtpReport, EachSiteUnderEachFlagCombination) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  for (int32_t rtp : {0, 1, 7}) {
    for (int32_t adb : {0, 1, -1}) {
      for (const site_row &row : timer_sites) {
        SCOPED_TRACE(testing::Message() << row.message << " rtp=" << rtp << " adb=" << adb);
        flags_guard flags(rtp, adb);
        report(row, 17);
        const auto messages = fake::diag_messages();
        const auto lines = fake::android_lines();
        ASSERT_EQ(messages.size(), rtp != 0 ? 1u : 0u);
        ASSERT_EQ(lines.size(), adb != 0 ? 1u : 0u);
        if (rtp != 0) {
          EXPECT_EQ(messages[0].record, &lumo::report_record(row.site));
          EXPECT_EQ(messages[0].values, row.has_value ? 3 : 2);
          EXPECT_EQ(messages[0].a, pid);
          EXPECT_EQ(messages[0].b, tid);
          if (row.has_value) {
            EXPECT_EQ(messages[0].c, 17u);
          }
        }
        if (adb != 0) {
          EXPECT_EQ(lines[0].prio, 6);
          EXPECT_EQ(lines[0].tag, "Diag_Lib");
          std::string expected = std::string("[IMS_AP]\"") + row.message + "\"";
          EXPECT_EQ(lines[0].format, expected);
          if (row.has_value) expected.replace(expected.find("%d"), 2, "17");
          EXPECT_EQ(lines[0].text, expected);
        }
      }
    }
  }
}

// From a thread other than the main one, where the two ids differ: the
// process id first, then the calling thread's id, then the value if any.
TEST(RtpReport, ThreadIdIsTheCallingThreads) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  for (const site_row &row : timer_sites) {
    SCOPED_TRACE(row.message);
    flags_guard flags(1, 0);
    uint32_t other_tid = 0;
    std::thread([&] {
      other_tid = static_cast<uint32_t>(syscall(SYS_gettid));
      report(row, 23);
    }).join();
    const auto messages = fake::diag_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].values, row.has_value ? 3 : 2);
    EXPECT_EQ(messages[0].a, pid);
    EXPECT_EQ(messages[0].b, other_tid);
    if (row.has_value) {
      EXPECT_EQ(messages[0].c, 23u);
    }
    EXPECT_NE(other_tid, static_cast<uint32_t>(syscall(SYS_gettid)));
    EXPECT_NE(other_tid, pid);
  }
}

TEST(RtpLog, CopiesThePayloadBehindTheHeader) {
  flags_guard flags(0, 0);
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  rtp_log(0x1234, payload, sizeof payload);
  const auto requests = fake::log_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 0x1234);
  EXPECT_EQ(requests[0].length, 17u);
  const auto packets = fake::log_packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].packet, requests[0].packet);
  // The header is left as the service delivered it.
  const std::vector<uint8_t> expected = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                         0xA5, 0xA5, 0xA5, 1,    2,    3,    4,    5};
  EXPECT_EQ(packets[0].bytes, expected);
  EXPECT_TRUE(fake::diag_messages().empty());
}

TEST(RtpLog, EmptyPayloadCommitsAHeaderOnlyPacket) {
  flags_guard flags(1, 1);
  rtp_log(7, nullptr, 0);
  ASSERT_EQ(fake::log_requests().size(), 1u);
  EXPECT_EQ(fake::log_requests()[0].length, 12u);
  ASSERT_EQ(fake::log_packets().size(), 1u);
  EXPECT_EQ(fake::log_packets()[0].bytes.size(), 12u);
  EXPECT_TRUE(fake::diag_messages().empty());
  EXPECT_TRUE(fake::android_lines().empty());
}

TEST(RtpLog, RefusedBufferIsReportedWhateverTheFlags) {
  for (int32_t flag : {0, 1}) {
    flags_guard flags(flag, flag);
    fake::fail_log_alloc(true);
    const uint8_t payload[3] = {9, 9, 9};
    rtp_log(7, payload, 3);
    EXPECT_TRUE(fake::log_packets().empty());
    const auto messages = fake::diag_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].record, &lumo::report_record(report_site::log_alloc_failed));
    EXPECT_EQ(messages[0].values, 3);
    EXPECT_EQ(messages[0].a, 3u);  // the payload length, not the packet's
    EXPECT_EQ(messages[0].b, 0u);
    EXPECT_EQ(messages[0].c, 0u);
    EXPECT_TRUE(fake::android_lines().empty());
  }
}

// The largest payload whose packet length still fits in 32 bits reaches the
// service with exactly that length; the fake refuses so large a packet, and
// the refusal is reported with the payload length. A payload of one byte
// has that byte copied behind the header.
TEST(RtpLog, PayloadLengthsAtTheirLimits) {
  flags_guard flags(0, 0);
  const uint8_t payload[1] = {0x5C};
  rtp_log(9, payload, 0xFFFFFFFFu - 12);
  const auto requests = fake::log_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 9);
  EXPECT_EQ(requests[0].length, 0xFFFFFFFFu);
  EXPECT_EQ(requests[0].packet, nullptr);
  const auto messages = fake::diag_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].a, 0xFFFFFFFFu - 12);

  fake::reset();
  rtp_log(9, payload, 1);
  ASSERT_EQ(fake::log_requests().size(), 1u);
  EXPECT_EQ(fake::log_requests()[0].length, 13u);
  const auto packets = fake::log_packets();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<uint8_t> expected(12, 0xA5);
  expected.push_back(0x5C);
  EXPECT_EQ(packets[0].bytes, expected);
  EXPECT_TRUE(fake::diag_messages().empty());
}

TEST(RtpLog, LengthWhosePacketDoesNotFitIsARefusedBuffer) {
  flags_guard flags(0, 0);
  const uint8_t payload[1] = {0};
  rtp_log(7, payload, 0xFFFFFFFFu - 11);  // length + 12 would wrap
  EXPECT_TRUE(fake::log_requests().empty());
  EXPECT_TRUE(fake::log_packets().empty());
  const auto messages = fake::diag_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].a, 0xFFFFFFFFu - 11);
}

TEST(Hooks, ExportedStorageStartsZeroAndHooksDoNothing) {
  EXPECT_EQ(bLogRTPDataMsgs, 0);
  EXPECT_EQ(lumo_g_enable_assert, 0);
  EXPECT_EQ(sizeof lumo_vid_encoder, 1156u);
  for (uint8_t byte : lumo_vid_encoder) ASSERT_EQ(byte, 0);
  fake::reset();
  ASSERT_EQ(lumo_app_funcptr_venc_log, &lumo_app_provide_venc_log_info);
  lumo_app_funcptr_venc_log(nullptr);
  lumo_assert_failed_rtp();
  EXPECT_TRUE(fake::diag_messages().empty());
  EXPECT_TRUE(fake::android_lines().empty());
}
