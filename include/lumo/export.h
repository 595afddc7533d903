/*
 * lumo/export.h - the one export macro of lumo-rtp-common.
 *
 * The library is built with hidden visibility; every function and variable
 * that belongs to its ABI carries LUMO_API in its public header, and nothing
 * else leaves the shared object.
 *
 * Every public header includes this one, and each compiles on its own as
 * C11 and as C++. lumo/rtp_timer.h uses POSIX types (siginfo_t, timer_t),
 * which the C library declares to a strict C11 program (-std=c11, not
 * -std=gnu11) only when it asks for POSIX before its first system header:
 *     cc -std=c11 -D_POSIX_C_SOURCE=200809L ...
 * C++ compilers and the GNU dialects need nothing more.
 */
#ifndef LUMO_EXPORT_H
#define LUMO_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define LUMO_API __attribute__((visibility("default")))
#else
#define LUMO_API
#endif

#ifdef __cplusplus
#define LUMO_EXTERN_C_BEGIN extern "C" {
#define LUMO_EXTERN_C_END }
#else
#define LUMO_EXTERN_C_BEGIN
#define LUMO_EXTERN_C_END
#endif

#endif /* LUMO_EXPORT_H */
