/* narvo's C interface, for programs in C and for foreign-function interfaces: compression and
 * decompression of whole buffers and through resumable coders, the release of results and the
 * message of the last failure. The message is kept per thread, so calls on different threads do not
 * disturb each other; the library holds no process-wide state. */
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
/* Host binary records on the PC side: their bytes one after another (as -b), or each behind its
 * record descriptor word (as -r). */
enum { NARVO_RECORDS_PLAIN = 0, NARVO_RECORDS_RDW = 1 };
/* What narvo_convert chose. */
enum { NARVO_COMPRESSED = 1, NARVO_DECOMPRESSED = 2 };

/* The options of a coding. The leading size field lets the structure grow in later versions
 * without breaking programs built against this one: narvo_options_init sets it to
 * sizeof(narvo_options) and the library reads no field beyond it. */
typedef struct narvo_options {
    size_t size;                  /* sizeof(narvo_options), set by narvo_options_init */
    int mode;                     /* NARVO_HOST_TEXT, NARVO_HOST_BINARY or NARVO_NATIVE */
    unsigned fixed_record_length; /* 1..65535 as -f (host binary compression), 0 for none */
    int ebcdic_code_page;         /* as -e, 0 for none */
    int ascii_code_page;          /* as -a, 0 for none */
    const char* country;          /* as -l, NULL or "" for none */
    int unicode;                  /* as -u: UTF-8 text with LF line ends in host text mode */
    /* The most bytes a coding may produce, 0 for no limit; past it the coding fails with
     * "Output Exceeds N Bytes" (the bound for data from untrusted sources). */
    unsigned long long max_output;
    int records; /* NARVO_RECORDS_PLAIN, or NARVO_RECORDS_RDW with NARVO_HOST_BINARY (as -r) */
} narvo_options;

/* Sets the size field and the defaults: host text, variable records, the default translation
 * pair, no output limit. */
NARVO_C_API void narvo_options_init(narvo_options* options);

/* Each call below codes size bytes at data (options NULL for the defaults) into a new buffer
 * that *out receives, of *out_size bytes, to be released with narvo_free. It returns 0 on
 * success; on failure it returns -1, sets *out to NULL and *out_size to 0, and
 * narvo_last_error gives the message. */
NARVO_C_API int narvo_compress(const unsigned char* data, size_t size, const narvo_options* options,
                               unsigned char** out, size_t* out_size);
/* Finds the format (SPACK or PACK) and the host record format in the header. The header does
 * not hold the mode (text or binary) nor the code pages: give the options the file was
 * compressed with. */
NARVO_C_API int narvo_decompress(const unsigned char* data, size_t size,
                                 const narvo_options* options, unsigned char** out,
                                 size_t* out_size);
/* Decides as the program does; *direction (if not NULL) receives NARVO_COMPRESSED or
 * NARVO_DECOMPRESSED. */
NARVO_C_API int narvo_convert(const unsigned char* data, size_t size, const narvo_options* options,
                              unsigned char** out, size_t* out_size, int* direction);

NARVO_C_API void narvo_free(unsigned char* buffer);

/* ---- resumable coding: the caller feeds and drains
 *
 * A narvo_coder holds all the state of one coding, allocated once by narvo_coder_create; the
 * caller then hands it input and output space piece by piece, in constant memory and with no
 * threads, as with zstd's streaming calls.
 *
 * Life: create from options and a direction (NARVO_DIRECTION_AUTOMATIC decides from the first
 * 12 bytes, as the program does); step until it returns NARVO_DONE; free. A failure (-1) is
 * final: every later step returns -1 with the same message in narvo_last_error, until
 * narvo_coder_reset returns the coder to its start with the same options. A coder is used by
 * one thread at a time; different coders may run on different threads.
 *
 * Buffers: the caller owns both. A step reads from src + pos up to size and writes to dst + pos
 * up to size, moves both pos forward and keeps no pointer into them. Input not consumed stays
 * for the caller to present again. Any split of the input and any output space, down to one
 * byte, gives exactly the bytes of the whole-buffer calls.
 *
 * Ends: last is 1 with the piece that ends the input (an empty one will do) and on every step
 * after it. A step returns NARVO_NEEDS_INPUT (all input consumed, more needed), NARVO_OUTPUT_FULL
 * (output pending: call again with space), NARVO_DONE (complete and all produced) or -1. A
 * decoder is done once the end code is decoded and its output produced, even before last; the
 * bytes after the end code's last byte stay unconsumed. Everything decoded before damaged input
 * is produced first, then a step fails (a failing step produces nothing). narvo_coder_end is a step
 * with no input and last set.
 *
 * Header patch: host text and NARVO_RECORDS_RDW compression learn the record length only at
 * the end. Once done, narvo_coder_patch gives the bytes (at most 12) that must replace those at
 * *offset of the output, or *size 0 when nothing changed. A caller that cannot seek back treats a
 * real patch as the failure "Record Length Cannot Be Updated In Target".
 *
 * Sizes: narvo_coder_input_size and narvo_coder_output_size are good buffer sizes. */
enum {
    NARVO_DIRECTION_AUTOMATIC = 0,
    NARVO_DIRECTION_COMPRESS = 1,
    NARVO_DIRECTION_DECOMPRESS = 2
};
enum { NARVO_DONE = 0, NARVO_NEEDS_INPUT = 1, NARVO_OUTPUT_FULL = 2 };

typedef struct narvo_in_buffer {
    const unsigned char* src;
    size_t size;
    size_t pos;
} narvo_in_buffer;

typedef struct narvo_out_buffer {
    unsigned char* dst;
    size_t size;
    size_t pos;
} narvo_out_buffer;

typedef struct narvo_coder narvo_coder;

/* NULL on failure (invalid options: narvo_last_error gives the message). */
NARVO_C_API narvo_coder* narvo_coder_create(const narvo_options* options, int direction);
NARVO_C_API int narvo_coder_step(narvo_coder* coder, narvo_in_buffer* in, narvo_out_buffer* out,
                                 int last);
NARVO_C_API int narvo_coder_end(narvo_coder* coder, narvo_out_buffer* out);
/* The patch of a finished host text compression (*size 0 before the end and for every other
 * coding); 0, or -1 for a null argument. */
NARVO_C_API int narvo_coder_patch(const narvo_coder* coder, unsigned long long* offset,
                                  unsigned char bytes[12], size_t* size);
/* What the coding chose: NARVO_COMPRESSED or NARVO_DECOMPRESSED, 0 while undecided. */
NARVO_C_API int narvo_coder_direction(const narvo_coder* coder);
NARVO_C_API void narvo_coder_reset(narvo_coder* coder);
NARVO_C_API void narvo_coder_free(narvo_coder* coder);
NARVO_C_API size_t narvo_coder_input_size(void);
NARVO_C_API size_t narvo_coder_output_size(void);

/* The message of the last failed call on this thread, "" when the last call succeeded. The
 * text stays valid until the next call on this thread. */
NARVO_C_API const char* narvo_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
