// The library's report sites and the two-channel report operation.
#ifndef LUMO_SRC_DIAG_REPORT_H
#define LUMO_SRC_DIAG_REPORT_H

#include <stdint.h>

#include "lumo/diag.h"

namespace lumo {

// One entry per report site; the table in lumo_app_common.cpp holds each
// site's record and Android text in this order.
enum class report_site : uint8_t {
  log_alloc_failed,
  callback_null,
  timer_init,
  thread_create_failed,
  alloc_failed,
  start_invalid_argument,
  timer_create_failed,
  free_invalid_handle,
  cancel_invalid_handle,
};

// The site's constant record, as the diagnostics service receives it.
const diag_msg_record &report_record(report_site site);

// The site's Android log text, or null for a site that writes none.
const char *report_android_text(report_site site);

// Sends the site's record with the process and thread ids when bLogRTPMsgs
// is on, then writes its Android text when bLogAdbMsgs is on. With both off
// it costs two flag reads. Never called from signal context.
void rtp_report(report_site site);

// The same for the sites that carry one value (the timer handle): it goes
// third to the diagnostics service and as the one Android argument.
void rtp_report(report_site site, int32_t value);

}  // namespace lumo

#endif  // LUMO_SRC_DIAG_REPORT_H
