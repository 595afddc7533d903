/*
 * lumo/platform.h - the eight functions the library calls and never defines.
 *
 * On the device they come from the platform: the Android log writer from
 * liblog, the diagnostics service's four functions from its library, and
 * the allocator and byte copy from the IMS platform abstraction library.
 * Anywhere else a host provides them, for instance by linking the stand-in
 * layer lumo_platform_host beside the library. The library reaches them
 * through the dynamic linker, so whichever definition the executable
 * brings wins, and nothing in the library knows which one it is.
 *
 * Each function is called from any thread the host calls the library on,
 * and from the library's timer dispatch thread; a host's definitions must
 * be safe to call from several threads at once. None is called from signal
 * context except __android_log_print, once, by the timer signal handler
 * when it receives a signal that is not its own.
 *
 * When the library calls them:
 *
 *   __android_log_print         a report while bLogAdbMsgs is on, and two lines whatever
 *                               the flags (see the function)
 *   msg_send_2, msg_send_3      a report while bLogRTPMsgs is on; a failed log_alloc
 *   log_alloc, log_commit       each rtp_log whose packet length fits in 32 bits; log_commit
 *                               when log_alloc gave a packet
 *   __malloc, __free            each lumo_malloc, and each lumo_free of a block
 *   __memcpy                    each qw_equ to an address that is not a multiple of 4
 *
 * Errors. The library reads no result but log_alloc's, whose NULL makes
 * rtp_log drop the packet and report it, and __malloc's, which lumo_malloc
 * returns as it is. It never passes __free a NULL.
 *
 * Example: a host's own Android log writer, one line on standard error.
 *
 * @code
 * #include <stdarg.h>
 * #include <stdio.h>
 *
 * #include "lumo/platform.h"
 *
 * int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
 *   va_list args;
 *   va_start(args, fmt);
 *   int written = fprintf(stderr, "%d/%s: ", prio, tag);
 *   written += vfprintf(stderr, fmt, args);
 *   va_end(args);
 *   return written + fprintf(stderr, "\n");
 * }
 * @endcode
 */
#ifndef LUMO_PLATFORM_H
#define LUMO_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "lumo/diag.h"
#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/*
 * Android log writer. The library writes every line at priority 6 (error)
 * with the tag "Diag_Lib": the timer service's reports, and two lines
 * whatever the flag ("lumo_timer_start: timer_settime fails", and the
 * handler's "signal is %d" line). fmt is a printf format with at most one
 * int argument.
 */
LUMO_API int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/*
 * Diagnostics service. msg_send_2 and msg_send_3 send one report: rec
 * describes its site (and stays valid for the life of the process) and a,
 * b and c fill the %d placeholders of rec->format in order: the process id,
 * the thread id and, for msg_send_3, the timer handle; for the "log_alloc
 * failed" report a is the payload length and b and c are 0.
 */
LUMO_API void msg_send_2(const diag_msg_record *rec, uint32_t a, uint32_t b);
LUMO_API void msg_send_3(const diag_msg_record *rec, uint32_t a, uint32_t b, uint32_t c);

/*
 * Log packets. log_alloc returns a writable packet of length bytes (the
 * payload length + 12) whose first 12 bytes are its header, owned by the
 * service and left as delivered, or NULL when none can be had. log_commit
 * takes over a packet from log_alloc with its payload filled in behind the
 * header.
 */
LUMO_API void *log_alloc(uint16_t code, uint32_t length);
LUMO_API void log_commit(void *packet);

/*
 * IMS platform abstraction. __malloc returns a block of size bytes or NULL;
 * __free accepts what __malloc returned. __memcpy copies n bytes between
 * blocks that do not overlap, the destination at any address, and returns
 * dst.
 */
LUMO_API void *__malloc(size_t size);
LUMO_API void __free(void *block);
LUMO_API void *__memcpy(void *dst, const void *src, size_t n);

LUMO_EXTERN_C_END

#endif /* LUMO_PLATFORM_H */
