// The platform services the library calls and never defines. On the device
// they come from Android's liblog, the diagnostics service library and the
// IMS platform abstraction library; off the device from platform/host or
// the tests' recording fake. These are our own declarations.
#ifndef LUMO_SRC_PLATFORM_H
#define LUMO_SRC_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "lumo/diag.h"

#define LUMO_PLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Android log writer.
LUMO_PLATFORM_API int __android_log_print(int prio, const char *tag, const char *fmt, ...);

// Diagnostics service.
LUMO_PLATFORM_API void msg_send_2(const diag_msg_record *rec, uint32_t a, uint32_t b);
LUMO_PLATFORM_API void msg_send_3(const diag_msg_record *rec, uint32_t a, uint32_t b, uint32_t c);
LUMO_PLATFORM_API void *log_alloc(uint16_t code, uint32_t length);
LUMO_PLATFORM_API void log_commit(void *packet);

// IMS platform abstraction library.
LUMO_PLATFORM_API void *__malloc(size_t size);
LUMO_PLATFORM_API void __free(void *block);
LUMO_PLATFORM_API void *__memcpy(void *dst, const void *src, size_t n);

#ifdef __cplusplus
}
#endif

// Android log priority of every line the library writes, and its tag.
enum { LUMO_ANDROID_LOG_ERROR = 6 };
#define LUMO_ANDROID_LOG_TAG "Diag_Lib"

#endif  // LUMO_SRC_PLATFORM_H
