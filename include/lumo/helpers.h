/*
 * lumo/helpers.h - memory, tokenising, mutex and clock wrappers.
 *
 * Thin wrappers that the stack's modules call in place of the system's own
 * functions. None keeps state, takes a lock of the library or reports.
 * lumo_malloc and lumo_free use the IMS platform's allocator; lumo_calloc
 * and lumo_realloc use the system heap.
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

/* Returns a block from lumo_malloc to the platform allocator; null is ignored. */
LUMO_API void lumo_free(void *block);

/*
 * A cleared block of count * size bytes from the system heap, or null,
 * also when count * size does not fit in a size_t.
 */
LUMO_API void *lumo_calloc(size_t count, size_t size);

/*
 * Resizes a system-heap block as realloc does; a null block allocates.
 * A block whose address is not a multiple of 4 is refused: the result is
 * null and the block is left as it was.
 */
LUMO_API void *lumo_realloc(void *block, size_t size);

/*
 * The end of the first token of text: skips leading delimiters, then
 * returns the first delimiter after the token, or the terminating NUL.
 * Writes nothing; a null text gives null.
 */
LUMO_API char *lumo_std_strchrsend(const char *text, const char *delimiters);

/*
 * Re-entrant tokeniser. The first call passes the text, later calls pass
 * null and go on from *save. Returns the next token, with the one delimiter
 * after it overwritten by NUL, or null when the text is used up (and on
 * every call after that). A null save gives null and touches neither the
 * text nor the delimiters.
 */
LUMO_API char *lumo_strtok(char *text, const char *delimiters, char **save);

/* pthread_mutex_init with default attributes, destroy, lock and unlock;
 * each returns the POSIX function's result unchanged. */
LUMO_API int lumo_rtp_initialize_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_close_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_lock_mutex(pthread_mutex_t *mutex);
LUMO_API int lumo_rtp_unlock_mutex(pthread_mutex_t *mutex);

/*
 * The wall clock in milliseconds since the Unix epoch, cut to 32 bits (it
 * wraps about every 49.7 days); 0 when the clock cannot be read.
 */
LUMO_API uint32_t kaDplGetTimeInMilliSeconds(void);

LUMO_EXTERN_C_END

#endif /* LUMO_HELPERS_H */
