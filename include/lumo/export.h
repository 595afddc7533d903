/*
 * lumo/export.h - the one export macro of lumo-rtp-common.
 *
 * The library is built with hidden visibility; every function and variable
 * that belongs to its ABI carries LUMO_API in its public header, and nothing
 * else leaves the shared object.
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
