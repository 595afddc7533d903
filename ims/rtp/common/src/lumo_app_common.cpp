// Runtime support: the two-channel report, log packets, the exported flags,
// hooks and storage, and the memory, tokenising, mutex and clock wrappers.

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <iterator>
#include <limits>

#include "diag_report.h"
#include "lumo/diag.h"
#include "lumo/helpers.h"
#include "lumo/platform.h"

// ---------------------------------------------------------------------------
// Exported flags, hooks and storage.

int32_t bLogRTPMsgs = 0;
int32_t bLogAdbMsgs = 0;
int32_t bLogRTPDataMsgs = 0;
int32_t lumo_g_enable_assert = 0;

void lumo_app_provide_venc_log_info(venc_frame_log_info *) {}

lumo_venc_log_func lumo_app_funcptr_venc_log = lumo_app_provide_venc_log_info;

uint8_t lumo_vid_encoder[LUMO_VID_ENCODER_SIZE] = {};

void lumo_assert_failed_rtp(void) {}

#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the record is part of the ABI.
static_assert(sizeof(diag_msg_record) == 16);
static_assert(offsetof(diag_msg_record, ss_id) == 2);
static_assert(offsetof(diag_msg_record, ss_mask) == 4);
static_assert(offsetof(diag_msg_record, format) == 8);
static_assert(offsetof(diag_msg_record, file) == 12);
#endif

// ---------------------------------------------------------------------------
// Report sites.

namespace lumo {
namespace {

constexpr const char *common_file = "ims/rtp/common/src/lumo_app_common";
constexpr const char *timer_file = "ims/rtp/common/src/lumo_rtp_timer";
constexpr uint16_t timer_subsystem = 51;

// Each site's record, in the order of report_site.
#define LUMO_SITE_RECORD(name, line, mask, message) \
  {line, timer_subsystem, mask, "[IMS_AP_RTP] %d %d\"" message "\"", timer_file},
constexpr diag_msg_record records[] = {
    {259, 0, 8, "log_alloc failed for len = %d", common_file},  // rtp_log's
    LUMO_TIMER_REPORT_SITES(LUMO_SITE_RECORD) LUMO_TIMER_REPORT_SITES_WITH_VALUE(LUMO_SITE_RECORD)};
#undef LUMO_SITE_RECORD

// One record per site, the last site's at the last place.
static_assert(std::size(records) == static_cast<size_t>(report_site::cancel_invalid_handle) + 1);

// Writes the site's Android text. Each text reaches the log writer as the
// literal itself, so the compiler checks it against its argument: the sites
// with a value pass it, the others pass none.
void write_android_line(report_site site, int32_t value) {
  switch (site) {
#define LUMO_PLAIN_LINE(name, line, mask, message)                                           \
  case report_site::name:                                                                    \
    __android_log_print(android_log_error, LUMO_ANDROID_LOG_TAG, "[IMS_AP]\"" message "\""); \
    return;
#define LUMO_VALUE_LINE(name, line, mask, message)                                          \
  case report_site::name:                                                                   \
    __android_log_print(android_log_error, LUMO_ANDROID_LOG_TAG, "[IMS_AP]\"" message "\"", \
                        value);                                                             \
    return;
    LUMO_TIMER_REPORT_SITES(LUMO_PLAIN_LINE)
    LUMO_TIMER_REPORT_SITES_WITH_VALUE(LUMO_VALUE_LINE)
#undef LUMO_PLAIN_LINE
#undef LUMO_VALUE_LINE
    case report_site::log_alloc_failed: return;
  }
}

struct ids {
  uint32_t process;
  uint32_t thread;
};

ids current_ids() { return {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(gettid())}; }

}  // namespace

const diag_msg_record &report_record(report_site site) {
  return records[static_cast<size_t>(site)];
}

void rtp_report(report_site site) {
  if (bLogRTPMsgs != 0) {
    const ids id = current_ids();
    msg_send_2(&report_record(site), id.process, id.thread);
  }
  if (bLogAdbMsgs != 0) write_android_line(site, 0);
}

void rtp_report(report_site site, int32_t value) {
  if (bLogRTPMsgs != 0) {
    const ids id = current_ids();
    msg_send_3(&report_record(site), id.process, id.thread, static_cast<uint32_t>(value));
  }
  if (bLogAdbMsgs != 0) write_android_line(site, value);
}

}  // namespace lumo

// ---------------------------------------------------------------------------
// Log packets.

namespace {
constexpr uint32_t log_header_size = 12;  // owned by the diagnostics service
}

void rtp_log(uint16_t code, const void *data, uint32_t length) {
  // A length whose packet size does not fit in 32 bits is a failed request.
  void *packet = nullptr;
  if (length <= std::numeric_limits<uint32_t>::max() - log_header_size)
    packet = log_alloc(code, length + log_header_size);
  if (packet == nullptr) {
    msg_send_3(&lumo::report_record(lumo::report_site::log_alloc_failed), length, 0, 0);
    return;
  }
  if (length > 0) memcpy(static_cast<uint8_t *>(packet) + log_header_size, data, length);
  log_commit(packet);
}

// ---------------------------------------------------------------------------
// Memory.

void *lumo_malloc(size_t size) { return __malloc(size); }

void lumo_free(void *block) {
  if (block != nullptr) __free(block);
}

void *lumo_calloc(size_t count, size_t size) {
  // A product that does not fit is refused here rather than left to calloc:
  // some allocators (a sanitizer's among them) abort on it instead of
  // returning null. The block comes out cleared.
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return calloc(count, size);
}

void *lumo_realloc(void *block, size_t size) {
  if ((reinterpret_cast<uintptr_t>(block) & 3u) != 0) return nullptr;
  return realloc(block, size);
}

// ---------------------------------------------------------------------------
// Tokenising.

char *lumo_std_strchrsend(const char *text, const char *delimiters) {
  if (text == nullptr) return nullptr;
  const char *token = text + strspn(text, delimiters);
  return const_cast<char *>(token + strcspn(token, delimiters));
}

char *lumo_strtok(char *text, const char *delimiters, char **save) {
  // Without a save position there is nowhere to go on from: refused before
  // the text is touched.
  if (save == nullptr) return nullptr;
  char *token = text != nullptr ? text : *save;
  if (token == nullptr) return nullptr;
  token += strspn(token, delimiters);
  if (*token == '\0') {
    *save = token;
    return nullptr;
  }
  char *end = lumo_std_strchrsend(token, delimiters);
  if (*end != '\0') {
    *end = '\0';
    *save = end + 1;
  } else {
    *save = end;
  }
  return token;
}

// ---------------------------------------------------------------------------
// Mutexes.

int lumo_rtp_initialize_mutex(pthread_mutex_t *mutex) { return pthread_mutex_init(mutex, nullptr); }
int lumo_rtp_close_mutex(pthread_mutex_t *mutex) { return pthread_mutex_destroy(mutex); }
int lumo_rtp_lock_mutex(pthread_mutex_t *mutex) { return pthread_mutex_lock(mutex); }
int lumo_rtp_unlock_mutex(pthread_mutex_t *mutex) { return pthread_mutex_unlock(mutex); }

// ---------------------------------------------------------------------------
// Clock.

uint32_t kaDplGetTimeInMilliSeconds(void) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  // Computed in 32 bits: the low 32 bits of the milliseconds since the epoch.
  return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec / 1000);
}
