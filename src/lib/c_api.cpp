// The C interface: buffer calls over the C++ ones, results in malloc'd memory, and the message
// of the last failure kept per thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib/library_calls.h"
#include "lib/output_memory.h"
#include "narvo/narvo.h"
#include "narvo/narvo_c.h"

namespace {}  // namespace

// Lets C callers run the codecs with plain structures, return codes and a message instead of
// exceptions. The one-shot functions all pass through call(), which translates the options, codes
// into a MallocWriter and hands its block to the caller, to be given back through narvo_free. The
// resumable functions wrap a narvo::Coder in a handle and write the buffer positions back after
// each step. Both kinds catch every exception of the coding and leave its text in lastError, which
// the next such call on the same thread clears.
struct narvo_coder {
    narvo::Coder coder;
    std::string failure;  // the message of the failed step, given again by every later one
};

namespace {

// Per thread, so that no call sees another thread's failure.
thread_local std::string lastError;

// Whether the caller's structure, of the size it states, holds the field at offset.
bool holds(const narvo_options* c, std::size_t offset, std::size_t fieldSize) {
    // A field counts only if it lies wholly inside the stated size: one of 4 bytes at offset 8
    // needs a size of at least 12. A caller built with a shorter structure thus keeps the defaults
    // for the fields it lacks.
    return c->size >= offset + fieldSize;
}
#define NARVO_HOLDS(c, field) holds(c, offsetof(narvo_options, field), sizeof(c->field))

narvo::Options optionsFrom(const narvo_options* c) {
    narvo::Options options;
    if (c == nullptr) return options;
    // A size too small to cover even the size field, such as 0 in a zeroed structure, is an error
    // and not a request for defaults.
    if (c->size < sizeof(c->size)) throw narvo::Error("Invalid Argument");
    if (NARVO_HOLDS(c, mode)) {
        switch (c->mode) {
            case NARVO_HOST_TEXT: options.mode = narvo::Mode::hostText; break;
            case NARVO_HOST_BINARY: options.mode = narvo::Mode::hostBinary; break;
            case NARVO_NATIVE: options.mode = narvo::Mode::native; break;
            default: throw narvo::Error("Invalid Mode");
        }
    }
    if (NARVO_HOLDS(c, fixed_record_length)) options.fixedRecordLength = c->fixed_record_length;
    if (NARVO_HOLDS(c, ebcdic_code_page)) options.ebcdicCodePage = c->ebcdic_code_page;
    if (NARVO_HOLDS(c, ascii_code_page)) options.asciiCodePage = c->ascii_code_page;
    if (NARVO_HOLDS(c, country) && c->country != nullptr) options.country = c->country;
    if (NARVO_HOLDS(c, unicode)) options.unicode = c->unicode != 0;
    if (NARVO_HOLDS(c, max_output)) options.maxOutput = c->max_output;
    if (NARVO_HOLDS(c, records)) {
        switch (c->records) {
            case NARVO_RECORDS_PLAIN: options.records = narvo::Records::plain; break;
            case NARVO_RECORDS_RDW: options.records = narvo::Records::rdw; break;
            default: throw narvo::Error("Invalid Record Form");
        }
    }
    return options;
}

void remember(const char* message) {
    try {
        lastError = message;
    } catch (...) {
        // Copying the message may itself run out of memory. clear() needs none, so the caller then
        // gets an empty message but still the failing return code.
        lastError.clear();
    }
}

// Inside a catch block: the message of the exception being handled. No exception leaves
// the C interface.
void rememberCurrentFailure() {
    try {
        // Rethrows the exception in flight so that its type can be sorted here once for all
        // callers; outside a handler this would terminate the process.
        throw;
    } catch (const narvo::Error& error) {
        remember(error.what());
    } catch (const std::bad_alloc&) {
        remember("Out Of Memory");
    } catch (...) {
        remember("Unexpected Internal Error");
    }
}

// message null: the one already remembered.
int fail(const char* message, unsigned char** out, size_t* outSize) {
    if (message != nullptr) remember(message);
    // The results are cleared on failure, so a caller that passes them to narvo_free regardless
    // does no harm.
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    return -1;
}

// The result, built once in the memory handed to the caller: grown with realloc, which moves
// large blocks by remapping their pages rather than copying them.
class MallocWriter final : public narvo::Writer {
public:
    // Sets aside room for expected bytes (address space only, until the output reaches it),
    // or less where that much cannot be had.
    explicit MallocWriter(std::uint64_t expected) {
        // Each refusal halves the request: 1000 is tried, then 500, 250 and 125, and at 62 the
        // loop gives up and leaves it to the 64 bytes below. An expected size of 64 or less goes
        // there directly.
        for (capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(expected, SIZE_MAX));
             capacity_ > 64; capacity_ /= 2) {
            data_ = static_cast<unsigned char*>(std::malloc(capacity_));
            if (data_ != nullptr) {
                narvo::adviseLargeOutput(data_, capacity_);
                return;
            }
        }
        capacity_ = 64;
        data_ = static_cast<unsigned char*>(std::malloc(capacity_));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~MallocWriter() override { std::free(data_); }
    MallocWriter(const MallocWriter&) = delete;
    MallocWriter& operator=(const MallocWriter&) = delete;

    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        // size_ never exceeds capacity_, so the subtraction cannot wrap, as size_ + size might.
        if (size > capacity_ - size_) {
            // Doubling keeps the number of reallocations low, and a large piece gets what it needs
            // at once: with 60 of 64 bytes used, 100 more make 160 rather than 128.
            std::size_t wanted = std::max(capacity_ * 2, size_ + size);
            // Kept apart from data_ because a failed realloc leaves the old block alive; data_
            // still owns it and the destructor frees it.
            auto* grown = static_cast<unsigned char*>(std::realloc(data_, wanted));
            if (grown == nullptr) throw std::bad_alloc();
            data_ = grown;
            capacity_ = wanted;
            // The advice is given again because the block may have moved and has grown.
            narvo::adviseLargeOutput(data_, capacity_);
        }
        std::memcpy(data_ + size_, data, size);
        size_ += size;
        return size;
    }
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (offset > size_ || size > size_ - offset) return false;
        std::memcpy(data_ + offset, data, size);
        return true;
    }
    // Hands the bytes over; the writer keeps nothing.
    unsigned char* release(std::size_t& size) {
        size = size_;
        unsigned char* data = data_;
        // Without this the destructor would free the block the caller now owns. Nothing may be
        // written after the release.
        data_ = nullptr;
        return data;
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

int call(const unsigned char* data, size_t size, const narvo_options* coptions, unsigned char** out,
         size_t* outSize, narvo::Direction direction, int* chosen) {
    lastError.clear();
    // Empty input may come with a null pointer, but both result pointers are required.
    if (out == nullptr || outSize == nullptr || (data == nullptr && size != 0))
        return fail("Invalid Argument", out, outSize);
    try {
        narvo::Options options = optionsFrom(coptions);
        // The first guess is generous: 1000 bytes reserve 3548 for compression and 10048
        // otherwise, or max_output if that is set and smaller. If the coding throws, the writer's
        // destructor frees the partial result.
        MallocWriter writer(narvo::expectedResultSize(size, direction, options));
        const narvo::Outcome outcome = narvo::codeBuffer(data, size, options, direction, writer);
        *out = writer.release(*outSize);
        // Null from the calls with a forced direction; on failure the caller's variable is left
        // untouched.
        if (chosen != nullptr)
            *chosen = outcome.direction == narvo::Direction::decompress ? NARVO_DECOMPRESSED
                                                                        : NARVO_COMPRESSED;
        return 0;
    } catch (...) {
        rememberCurrentFailure();
        return fail(nullptr, out, outSize);
    }
}

}  // namespace

extern "C" {

void narvo_options_init(narvo_options* options) {
    if (options == nullptr) return;
    // The full size makes holds() accept every field. The zeros that follow stand for no choice:
    // default code pages, no fixed length and no output limit.
    options->size = sizeof(narvo_options);
    options->mode = NARVO_HOST_TEXT;
    options->fixed_record_length = 0;
    options->ebcdic_code_page = 0;
    options->ascii_code_page = 0;
    options->country = nullptr;
    options->unicode = 0;
    options->max_output = 0;
    options->records = NARVO_RECORDS_PLAIN;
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

// Has to be free(), as the block came from malloc or realloc; null is accepted.
void narvo_free(unsigned char* buffer) { std::free(buffer); }

narvo_coder* narvo_coder_create(const narvo_options* options, int direction) {
    lastError.clear();
    try {
        narvo::Direction chosen;
        switch (direction) {
            case NARVO_DIRECTION_AUTOMATIC: chosen = narvo::Direction::automatic; break;
            case NARVO_DIRECTION_COMPRESS: chosen = narvo::Direction::compress; break;
            case NARVO_DIRECTION_DECOMPRESS: chosen = narvo::Direction::decompress; break;
            default: throw narvo::Error("Invalid Argument");
        }
        return new narvo_coder{narvo::Coder(chosen, optionsFrom(options)), {}};
    } catch (...) {
        rememberCurrentFailure();
    }
    return nullptr;
}

int narvo_coder_step(narvo_coder* coder, narvo_in_buffer* in, narvo_out_buffer* out, int last) {
    lastError.clear();
    if (coder == nullptr || in == nullptr || out == nullptr) {
        remember("Invalid Argument");
        return -1;
    }
    // A failed coder repeats its first message at every step until narvo_coder_reset. Null
    // arguments are refused before this point and do not mark the coder as failed.
    if (!coder->failure.empty()) {
        remember(coder->failure.c_str());
        return -1;
    }
    try {
        narvo::InBuffer input{in->src, in->size, in->pos};
        narvo::OutBuffer output{out->dst, out->size, out->pos};
        struct Positions {  // the positions reach the caller also when the step fails
            narvo_in_buffer* in;
            narvo_out_buffer* out;
            narvo::InBuffer& input;
            narvo::OutBuffer& output;
            // Runs on return and on a throw alike. Being declared after input and output, this
            // object is destroyed before them, so its references are still valid.
            ~Positions() {
                in->pos = input.pos;
                out->pos = output.pos;
            }
        } positions{in, out, input, output};
        switch (coder->coder.step(input, output, last != 0)) {
            case narvo::Status::done: return NARVO_DONE;
            case narvo::Status::needsInput: return NARVO_NEEDS_INPUT;
            case narvo::Status::outputFull: return NARVO_OUTPUT_FULL;
        }
        return NARVO_DONE;
    } catch (...) {
        rememberCurrentFailure();
    }
    try {
        // Copying may throw too; that is swallowed because no exception may cross into C.
        coder->failure = lastError;
    } catch (...) {
    }
    return -1;
}

// Steps with no input and last set. While it returns NARVO_OUTPUT_FULL, the caller empties the
// buffer and calls again, until NARVO_DONE.
int narvo_coder_end(narvo_coder* coder, narvo_out_buffer* out) {
    narvo_in_buffer none{nullptr, 0, 0};
    return narvo_coder_step(coder, &none, out, 1);
}

int narvo_coder_patch(const narvo_coder* coder, unsigned long long* offset, unsigned char bytes[12],
                      size_t* size) {
    if (coder == nullptr || offset == nullptr || bytes == nullptr || size == nullptr) return -1;
    const narvo::HeaderPatch& patch = coder->coder.headerPatch();
    *offset = patch.offset;
    *size = patch.size;
    // Only patch.size bytes are filled in; a size of 0 means that there is nothing to replace.
    std::memcpy(bytes, patch.bytes.data(), patch.size);
    return 0;
}

int narvo_coder_direction(const narvo_coder* coder) {
    if (coder == nullptr) return 0;
    const narvo::Outcome outcome = coder->coder.outcome();
    // Needed because outcome() reports decompression for anything that is not compressing,
    // including a coder that has not yet decided.
    if (!coder->coder.decided()) return 0;
    return outcome.direction == narvo::Direction::decompress ? NARVO_DECOMPRESSED
                                                             : NARVO_COMPRESSED;
}

void narvo_coder_reset(narvo_coder* coder) {
    if (coder == nullptr) return;
    coder->coder.reset();
    // If the message stayed, every later step would be refused although the coder itself starts
    // afresh.
    coder->failure.clear();
}

void narvo_coder_free(narvo_coder* coder) { delete coder; }

size_t narvo_coder_input_size(void) { return narvo::Coder::inputSize(); }
size_t narvo_coder_output_size(void) { return narvo::Coder::outputSize(); }

// The pointer leads into this thread's string, so it should be used or copied before the next call
// that clears or sets the message.
const char* narvo_last_error(void) { return lastError.c_str(); }
}
