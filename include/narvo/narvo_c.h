/* narvo's C interface, for programs in C and for foreign-function interfaces: compression and
 * decompression of whole buffers, the release of their results and the message of the last
 * failure. The message is kept per thread, so calls on different threads do not disturb each
 * other; the library holds no process-wide state. */
#ifndef NARVO_NARVO_C_H
#define NARVO_NARVO_C_H

#include <stddef.h>

#if defined(_WIN32) && defined(NARVO_BUILDING_DLL)
#define NARVO_C_API __declspec(dllexport)
#elif defined(_WIN32)
#define NARVO_C_API
#else
#define NARVO_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Modes: host text (the default), host binary (-b), native (-n). */
enum { NARVO_HOST_TEXT = 0, NARVO_HOST_BINARY = 1, NARVO_NATIVE = 2 };
/* What narvo_convert chose. */
enum { NARVO_COMPRESSED = 1, NARVO_DECOMPRESSED = 2 };

typedef struct narvo_options {
    int mode;                     /* NARVO_HOST_TEXT, NARVO_HOST_BINARY or NARVO_NATIVE */
    unsigned fixed_record_length; /* 1..65535 as -f (host binary compression), 0 for none */
    int ebcdic_code_page;         /* as -e, 0 for none */
    int ascii_code_page;          /* as -a, 0 for none */
    const char* country;          /* as -l, NULL or "" for none */
} narvo_options;

/* Sets the defaults: host text, variable records, the default translation pair. */
NARVO_C_API void narvo_options_init(narvo_options* options);

/* Each call below codes size bytes at data (options NULL for the defaults) into a new buffer
 * that *out receives, of *out_size bytes, to be released with narvo_free. It returns 0 on
 * success; on failure it returns -1, sets *out to NULL and *out_size to 0, and
 * narvo_last_error gives the message. */
NARVO_C_API int narvo_compress(const unsigned char* data, size_t size, const narvo_options* options,
                               unsigned char** out, size_t* out_size);
/* Finds the format and mode in the header. */
NARVO_C_API int narvo_decompress(const unsigned char* data, size_t size,
                                 const narvo_options* options, unsigned char** out,
                                 size_t* out_size);
/* Decides as the program does; *direction (if not NULL) receives NARVO_COMPRESSED or
 * NARVO_DECOMPRESSED. */
NARVO_C_API int narvo_convert(const unsigned char* data, size_t size, const narvo_options* options,
                              unsigned char** out, size_t* out_size, int* direction);

NARVO_C_API void narvo_free(unsigned char* buffer);

/* The message of the last failed call on this thread, "" when the last call succeeded. The
 * text stays valid until the next call on this thread. */
NARVO_C_API const char* narvo_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
