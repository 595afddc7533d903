// The library's report sites and the two-channel report operation.
#ifndef LUMO_SRC_DIAG_REPORT_H
#define LUMO_SRC_DIAG_REPORT_H

#include <stdint.h>

#include "lumo/diag.h"

namespace lumo {

// Android log priority of every line the library writes, and its tag.
enum { android_log_error = 6 };
#define LUMO_ANDROID_LOG_TAG "Diag_Lib"

// The report sites of the timer service, one line each: its name, the
// line and mask the diagnostics service knows it by (fixed, not the
// source's __LINE__), and its message. Its diagnostics format is
// "[IMS_AP_RTP] %d %d\"message\"" and its Android text "[IMS_AP]\"message\"".
// The sites of the second list carry one value, the timer handle.
#define LUMO_TIMER_REPORT_SITES(X)                                          \
  X(callback_null, 84, 8, "Callback function is NUll")                      \
  X(timer_init, 98, 1, "lumo_rtp_timer_init")                               \
  X(thread_create_failed, 123, 1, "Error during creation of the thread\\n") \
  X(alloc_failed, 153, 8, "lumo_rtp_timer : alloc failed")                  \
  X(start_invalid_argument, 172, 8, "lumo_timer_start - Invalid argument")  \
  X(timer_create_failed, 191, 8, "lumo_timer_start: timer_create fails")
#define LUMO_TIMER_REPORT_SITES_WITH_VALUE(X)                           \
  X(free_invalid_handle, 242, 8, "lumo_timer_free handle %d not valid") \
  X(cancel_invalid_handle, 268, 8, "lumo_timer_check_and_cancel_timer handle %d is not valid")

// One entry per report site: the one of rtp_log, then the timer service's.
enum class report_site : uint8_t {
  log_alloc_failed,
#define LUMO_SITE_NAME(name, line, mask, message) name,
  LUMO_TIMER_REPORT_SITES(LUMO_SITE_NAME) LUMO_TIMER_REPORT_SITES_WITH_VALUE(LUMO_SITE_NAME)
#undef LUMO_SITE_NAME
};

// The site's constant record, as the diagnostics service receives it.
const diag_msg_record &report_record(report_site site);

// Sends the site's record with the process and thread ids when bLogRTPMsgs
// is on, then writes its Android text when bLogAdbMsgs is on. With both off
// it costs two flag reads. Never called from signal context.
void rtp_report(report_site site);

// The same for the sites that carry one value (the timer handle): it goes
// third to the diagnostics service and as the one Android argument.
void rtp_report(report_site site, int32_t value);

}  // namespace lumo

#endif  // LUMO_SRC_DIAG_REPORT_H
