/*
 * lumo/helpers.h - memory, tokenising, mutex and clock wrappers.
 *
 * Thin wrappers that the stack's modules call in place of the system's own
 * functions, so that one place decides which allocator, tokeniser and clock
 * they use. lumo_malloc and lumo_free use the IMS platform's allocator;
 * lumo_calloc and lumo_realloc use the system heap. None keeps state, takes
 * a lock of the library or reports.
 *
 * Costs:
 *
 *   lumo_malloc, lumo_free                      one call of the platform allocator
 *   lumo_calloc, lumo_realloc                   one call of the system heap's function
 *   lumo_std_strchrsend, lumo_strtok            one pass over the text to the end of the token,
 *                                               each byte tested against the delimiters
 *   lumo_rtp_*_mutex                            one call of the POSIX function
 *   kaDplGetTimeInMilliSeconds                  one gettimeofday
 *
 * Errors. lumo_free ignores null. lumo_calloc returns null when count * size
 * does not fit in a size_t. lumo_realloc refuses a block whose address is
 * not a multiple of 4: it returns null and leaves the block as it was.
 * lumo_std_strchrsend gives null for a null text, and lumo_strtok null for
 * a null save, touching neither the text nor the delimiters. The mutex
 * functions return the POSIX function's result unchanged, and the clock 0
 * when it cannot be read. Nothing else is checked for null.
 *
 * Example: an SDP attribute taken apart, and the time in milliseconds.
 *
 * @code
 * #include <stdio.h>
 *
 * #include "lumo/helpers.h"
 *
 * int main(void) {
 *   char line[] = "a=fmtp:96 octet-align=0;mode-set=2";
 *   char *save = NULL;
 *   for (char *token = lumo_strtok(line, " ;", &save); token != NULL;
 *        token = lumo_strtok(NULL, " ;", &save))
 *     printf("%s\n", token);  // a=fmtp:96, octet-align=0, mode-set=2
 *
 *   uint32_t now_ms = kaDplGetTimeInMilliSeconds();  // wraps every 49.7 days
 *   printf("%u ms\n", (unsigned)now_ms);
 *   return 0;
 * }
 * @endcode
 */
#ifndef LUMO_HELPERS_H
#define LUMO_HELPERS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/* A block of size bytes from the platform allocator, or null. */
LUMO_API void *lumo_malloc(size_t size);

/* Returns a block from lumo_malloc to the platform allocator. */
LUMO_API void lumo_free(void *block);

/* A cleared block of count * size bytes from the system heap, or null. */
LUMO_API void *lumo_calloc(size_t count, size_t size);

/* Resizes a system-heap block as realloc does; a null block allocates. */
LUMO_API void *lumo_realloc(void *block, size_t size);

/*
 * The end of the first token of text: skips leading delimiters, then
 * returns the first delimiter after the token, or the terminating NUL.
 * Writes nothing.
 */
LUMO_API char *lumo_std_strchrsend(const char *text, const char *delimiters);

/*
 * Re-entrant tokeniser. The first call passes the text, later calls pass
 * null and go on from *save. Returns the next token, with the one delimiter
 * after it overwritten by NUL, or null when the text is used up (and on
 * every call after that).
 */
LUMO_API char *lumo_strtok(char *text, const char *delimiters, char **save);

/* pthread_mutex_init with default attributes, destroy, lock and unlock. */
LUMO_API int lumo_rtp_initialize_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_close_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_lock_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_unlock_mutex(pthread_mutex_t *mutex);

/*
 * The wall clock in milliseconds since the Unix epoch, cut to 32 bits (it
 * wraps about every 49.7 days).
 */
LUMO_API uint32_t kaDplGetTimeInMilliSeconds(void);

LUMO_EXTERN_C_END

#endif /* LUMO_HELPERS_H */
