/*
 * lumo/diag.h - diagnostics, logging flags and the hooks shared by the stack.
 *
 * The library reports the timer service's start and its failures on two
 * channels, each switched by a flag the host sets and the library reads
 * afresh at every report: formatted messages go to the platform's
 * diagnostics service (bLogRTPMsgs), and text lines go to the Android log
 * with priority 6 and the tag "Diag_Lib" (bLogAdbMsgs). Any non-zero value means on; all flags
 * are zero at load. A message reaches the diagnostics service as the format
 * "[IMS_AP_RTP] %d %d\"message\"" with its values (lumo/platform.h says
 * which), and the Android log as "[IMS_AP]\"message\"". rtp_log submits a
 * log packet to the diagnostics service whatever the flags say.
 *
 * diag_msg_record describes one report site, as the diagnostics service
 * receives it (see msg_send_2 in lumo/platform.h). On 32-bit targets the
 * record is 16 bytes.
 *
 * Costs:
 *
 *   a report, both flags off        two flag reads
 *   a report to the service         getpid, gettid and one msg_send_2 or msg_send_3
 *   a report to the Android log     one __android_log_print
 *   rtp_log                         log_alloc, a copy of the payload, log_commit
 *   lumo_assert_failed_rtp          nothing
 *
 * Errors. When log_alloc gives no buffer, or the packet's length would not
 * fit in 32 bits, rtp_log sends "log_alloc failed for len = %d" to the
 * diagnostics service with the payload length, whatever the flags say, and
 * drops the packet. Not checked: data holds length bytes (it is not read
 * when length is 0).
 *
 * Example: failures to the Android log too, and a log packet of statistics.
 *
 * @code
 * #include "lumo/diag.h"
 *
 * void send_statistics(void) {
 *   bLogAdbMsgs = 1;  // failures also go to the Android log
 *   const uint8_t stats[8] = {0};
 *   rtp_log(0x1234, stats, sizeof stats);  // a 20-byte packet: 12-byte header + payload
 * }
 * @endcode
 */
#ifndef LUMO_DIAG_H
#define LUMO_DIAG_H

#include <stdint.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

typedef struct diag_msg_record {
  uint16_t line;      /* source line of the report site */
  uint16_t ss_id;     /* subsystem id */
  uint32_t ss_mask;   /* subsystem mask */
  const char *format; /* message text with %d placeholders */
  const char *file;   /* path of the report site's source file */
} diag_msg_record;

/* On: reports are sent to the diagnostics service. */
LUMO_API extern int32_t bLogRTPMsgs;
/* On: reports are written to the Android log. */
LUMO_API extern int32_t bLogAdbMsgs;
/* Kept for the stack's other modules; this library never reads them. */
LUMO_API extern int32_t bLogRTPDataMsgs;
LUMO_API extern int32_t lumo_g_enable_assert;

/* A video encoder's per-frame log record; its layout belongs to the video modules. */
typedef struct venc_frame_log_info venc_frame_log_info;
typedef void (*lumo_venc_log_func)(venc_frame_log_info *info);

/*
 * Set at load to lumo_app_provide_venc_log_info, which does nothing. The
 * library never calls through it; other modules may, or may store their
 * own function in it.
 */
LUMO_API extern lumo_venc_log_func lumo_app_funcptr_venc_log;

/* 1156 bytes of storage for the video encoder modules, zero at load. */
#define LUMO_VID_ENCODER_SIZE 1156
LUMO_API extern uint8_t lumo_vid_encoder[LUMO_VID_ENCODER_SIZE];

/*
 * Submits one log packet: asks the diagnostics service for a buffer of
 * length + 12 bytes under the given code, copies the payload behind the
 * service's 12-byte header and commits it.
 */
LUMO_API void rtp_log(uint16_t code, const void *data, uint32_t length);

/* Does nothing and returns at once. */
LUMO_API void lumo_assert_failed_rtp(void);

LUMO_EXTERN_C_END

#ifdef __cplusplus
/* Receives a frame log record and does nothing with it (C++ linkage). */
LUMO_API void lumo_app_provide_venc_log_info(venc_frame_log_info *info);
#endif

#endif /* LUMO_DIAG_H */
