// The C interface: buffer calls over the C++ ones, results in malloc'd memory, and the message
// of the last failure kept per thread.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"

namespace {

// Per thread, so that no call sees another thread's failure.
thread_local std::string lastError;

narvo::Options optionsFrom(const narvo_options* c) {
    narvo::Options options;
    if (c == nullptr) return options;
    switch (c->mode) {
        case NARVO_HOST_TEXT:
            options.mode = narvo::Mode::hostText;
            break;
        case NARVO_HOST_BINARY:
            options.mode = narvo::Mode::hostBinary;
            break;
        case NARVO_NATIVE:
            options.mode = narvo::Mode::native;
            break;
        default:
            throw narvo::Error("Invalid Mode");
    }
    options.fixedRecordLength = c->fixed_record_length;
    options.ebcdicCodePage = c->ebcdic_code_page;
    options.asciiCodePage = c->ascii_code_page;
    if (c->country != nullptr) options.country = c->country;
    return options;
}

int fail(const char* message, unsigned char** out, size_t* outSize) {
    try {
        lastError = message;
    } catch (...) {
        lastError.clear();
    }
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    return -1;
}

int call(const unsigned char* data, size_t size, const narvo_options* coptions, unsigned char** out,
         size_t* outSize, narvo::Direction direction, int* chosen) {
    lastError.clear();
    if (out == nullptr || outSize == nullptr || (data == nullptr && size != 0))
        return fail("Invalid Argument", out, outSize);
    try {
        narvo::Options options = optionsFrom(coptions);
        options.direction = direction;
        const narvo::Result result = narvo::convert(data, size, options);
        unsigned char* copy = static_cast<unsigned char*>(
            std::malloc(result.bytes.empty() ? 1 : result.bytes.size()));
        if (copy == nullptr) return fail("Out Of Memory", out, outSize);
        if (!result.bytes.empty()) std::memcpy(copy, result.bytes.data(), result.bytes.size());
        *out = copy;
        *outSize = result.bytes.size();
        if (chosen != nullptr)
            *chosen = result.outcome.direction == narvo::Direction::decompress ? NARVO_DECOMPRESSED
                                                                               : NARVO_COMPRESSED;
        return 0;
    } catch (const narvo::Error& error) {
        return fail(error.what(), out, outSize);
    } catch (const std::bad_alloc&) {
        return fail("Out Of Memory", out, outSize);
    } catch (...) {
        return fail("Unexpected Internal Error", out, outSize);
    }
}

}  // namespace

extern "C" {

void narvo_options_init(narvo_options* options) {
    if (options == nullptr) return;
    options->mode = NARVO_HOST_TEXT;
    options->fixed_record_length = 0;
    options->ebcdic_code_page = 0;
    options->ascii_code_page = 0;
    options->country = nullptr;
}

int narvo_compress(const unsigned char* data, size_t size, const narvo_options* options,
                   unsigned char** out, size_t* out_size) {
    return call(data, size, options, out, out_size, narvo::Direction::compress, nullptr);
}

int narvo_decompress(const unsigned char* data, size_t size, const narvo_options* options,
                     unsigned char** out, size_t* out_size) {
    return call(data, size, options, out, out_size, narvo::Direction::decompress, nullptr);
}

int narvo_convert(const unsigned char* data, size_t size, const narvo_options* options,
                  unsigned char** out, size_t* out_size, int* direction) {
    return call(data, size, options, out, out_size, narvo::Direction::automatic, direction);
}

void narvo_free(unsigned char* buffer) { std::free(buffer); }

const char* narvo_last_error(void) { return lastError.c_str(); }
}
