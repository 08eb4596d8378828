// The WebAssembly face of the library: plain C functions over the public C++ interface that
// the JavaScript module (narvo.js) calls, taking integers and pointers into the module's
// memory only: whole-buffer codings, resumable coders, the header examination and the
// program's lists of countries and code pages. The C interface gives neither what a coding
// chose, nor the header examination, nor a name for the source in messages, so this shim calls
// the C++ interface, as the Python binding does. Every result, success or failure, is a record
// the caller reads and releases: nothing is kept between calls, and no C++ exception leaves a
// function of this file.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "records/code_pages.h"
#include "records/countries.h"

#define NARVO_WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// What a coding did. The records below are read field by field by narvo.js (32-bit words,
// wasm32).
struct OutcomeFields {
    std::uint32_t direction;     // 1 compress, 2 decompress
    std::uint32_t format;        // 0 SPACK, 1 PACK
    std::uint32_t mode;          // 0 host text, 1 host binary, 2 native
    std::uint32_t recordFormat;  // 0 variable, 1 fixed
    std::uint32_t recordLength;
};

// One whole-buffer coding.
struct CodeRecord {
    std::uint32_t ok;  // 1 on success, 0 on failure (message holds the program's text)
    const std::uint8_t* data;
    std::uint32_t size;
    OutcomeFields outcome;
    const char* message;
    // Owned storage behind data and message.
    std::vector<std::uint8_t> bytes;
    std::string text;
};

std::uint32_t modeNumber(narvo::Mode mode) {
    switch (mode) {
        case narvo::Mode::hostText: return 0;
        case narvo::Mode::hostBinary: return 1;
        case narvo::Mode::native: return 2;
    }
    return 0;
}

// Keeps a failure's message in text, for message to point at.
void keep(std::string& text, const char*& message, const char* what) {
    try {
        text = what;
        message = text.c_str();
    } catch (...) {
        message = "Out Of Memory";
    }
}

// Runs body; a failure in it reaches fail with the program's message for it.
template <typename Body, typename Fail>
void catching(Body&& body, Fail&& fail) {
    try {
        body();
    } catch (const narvo::Error& error) {
        fail(error.what());
    } catch (const std::bad_alloc&) {
        fail("Out Of Memory");
    } catch (...) {
        fail("Unexpected Internal Error");
    }
}

// The header examination, read by narvo.js as the CodeRecord is.
struct ExamineRecord {
    std::uint32_t ok;
    std::uint8_t bytes[12];
    std::uint32_t kind;  // 0 native, 1 old native, 2 host, 3 invalid
    std::uint32_t versionLabel;
    std::uint8_t validationFlags[4];
    std::uint32_t variableBlockFlag;
    std::uint32_t recordLength;
    std::uint32_t formatFlags;
    std::uint32_t mvsForm;
    std::uint32_t ratio;
    std::uint32_t blockSize;
    std::int32_t longRecordLength;
    std::uint32_t valid;
    const char* verdict;
    const char* lines;  // the display's field lines, each ended by '\n'
    const char* message;
    std::string verdictText;
    std::string linesText;
    std::string messageText;
};

// The offsets narvo.js reads.
static_assert(offsetof(CodeRecord, data) == 4 && offsetof(CodeRecord, size) == 8 &&
              offsetof(CodeRecord, outcome) == 12 && offsetof(CodeRecord, message) == 32);
static_assert(offsetof(ExamineRecord, bytes) == 4 && offsetof(ExamineRecord, kind) == 16 &&
              offsetof(ExamineRecord, validationFlags) == 24 &&
              offsetof(ExamineRecord, longRecordLength) == 52 &&
              offsetof(ExamineRecord, valid) == 56 && offsetof(ExamineRecord, message) == 68);

// The options of a coding from the numbers narvo.js passes: mode as in CodeRecord; 0 for a
// page or a record length means not chosen, country NULL for none, sourceName the name
// messages give the input (NULL: "source"), maxOutput 0 for no limit (a double carries every
// byte count JavaScript can hold exactly), records 0 for plain host binary records, 1 for
// records behind descriptor words.
narvo::Options optionsOf(std::uint32_t mode, std::uint32_t recordLength, std::int32_t ebcdic,
                         std::int32_t ascii, const char* country, const char* sourceName,
                         std::uint32_t unicode, double maxOutput, std::uint32_t records) {
    narvo::Options options;
    switch (mode) {
        case 0: options.mode = narvo::Mode::hostText; break;
        case 1: options.mode = narvo::Mode::hostBinary; break;
        case 2: options.mode = narvo::Mode::native; break;
        default: throw narvo::Error("Invalid Mode");
    }
    options.fixedRecordLength = recordLength;
    options.ebcdicCodePage = ebcdic;
    options.asciiCodePage = ascii;
    if (country != nullptr) options.country = country;
    if (sourceName != nullptr) options.sourceName = sourceName;
    options.unicode = unicode != 0;
    options.maxOutput = maxOutput > 0 ? static_cast<std::uint64_t>(maxOutput) : 0;
    switch (records) {
        case 0: options.records = narvo::Records::plain; break;
        case 1: options.records = narvo::Records::rdw; break;
        default: throw narvo::Error("Invalid Record Form");
    }
    return options;
}

narvo::Direction directionOf(std::uint32_t direction) {
    return direction == 1   ? narvo::Direction::compress
           : direction == 2 ? narvo::Direction::decompress
                            : narvo::Direction::automatic;
}

OutcomeFields fieldsOf(const narvo::Outcome& outcome) {
    return {outcome.direction == narvo::Direction::decompress ? 2u : 1u,
            outcome.format == narvo::Format::pack ? 1u : 0u, modeNumber(outcome.mode),
            outcome.recordFormat == narvo::RecordFormat::fixed ? 1u : 0u, outcome.recordLength};
}

// One resumable coding: the coder and what its last step did.
struct CoderRecord {
    std::uint32_t status;  // 0 done, 1 needs input, 2 output full, 3 failed (see message)
    const char* message;
    std::uint32_t inPos;  // how far the last step read its input and wrote its output
    std::uint32_t outPos;
    std::uint32_t decided;  // 1 once direction and format are known (outcome then holds them)
    OutcomeFields outcome;
    // Once done: the bytes that replace patchSize bytes at patchOffset of the output.
    std::uint32_t patchOffset;
    std::uint32_t patchSize;
    std::uint8_t patch[12];
    std::optional<narvo::Coder> coder;
    std::string text;
};
static_assert(offsetof(CoderRecord, inPos) == 8 && offsetof(CoderRecord, outcome) == 20 &&
              offsetof(CoderRecord, patchOffset) == 40 && offsetof(CoderRecord, patch) == 48);

// A coder's failure is final.
auto failing(CoderRecord& record) {
    return [&record](const char* what) {
        record.status = 3;
        keep(record.text, record.message, what);
    };
}

}  // namespace

// Codes size bytes at data; direction 0 automatic, 1 compress, 2 decompress; the options as
// optionsOf takes them. Returns NULL only when not even the record could be made.
NARVO_WEB_EXPORT CodeRecord* narvo_web_code(const std::uint8_t* data, std::uint32_t size,
                                            std::uint32_t direction, std::uint32_t mode,
                                            std::uint32_t recordLength, std::int32_t ebcdic,
                                            std::int32_t ascii, const char* country,
                                            const char* sourceName, std::uint32_t unicode,
                                            double maxOutput, std::uint32_t records) {
    CodeRecord* record = new (std::nothrow) CodeRecord{};
    if (record == nullptr) return nullptr;
    catching(
        [&] {
            narvo::Options options = optionsOf(mode, recordLength, ebcdic, ascii, country,
                                               sourceName, unicode, maxOutput, records);
            options.direction = directionOf(direction);
            narvo::Result result = narvo::convert(data, size, options);
            record->bytes = std::move(result.bytes);
            record->data = record->bytes.data();
            record->size = static_cast<std::uint32_t>(record->bytes.size());
            record->outcome = fieldsOf(result.outcome);
            record->ok = 1;
        },
        [record](const char* what) { keep(record->text, record->message, what); });
    return record;
}

NARVO_WEB_EXPORT void narvo_web_code_free(CodeRecord* record) { delete record; }

// A resumable coder with the options of narvo_web_code; on failure its status is 3 and its
// message the program's. NULL only when not even the record could be made.
NARVO_WEB_EXPORT CoderRecord* narvo_web_coder_create(std::uint32_t direction, std::uint32_t mode,
                                                     std::uint32_t recordLength,
                                                     std::int32_t ebcdic, std::int32_t ascii,
                                                     const char* country, const char* sourceName,
                                                     std::uint32_t unicode, double maxOutput,
                                                     std::uint32_t records) {
    CoderRecord* record = new (std::nothrow) CoderRecord{};
    if (record == nullptr) return nullptr;
    catching(
        [&] {
            record->coder.emplace(directionOf(direction),
                                  optionsOf(mode, recordLength, ebcdic, ascii, country, sourceName,
                                            unicode, maxOutput, records));
            record->status = 1;
        },
        failing(*record));
    return record;
}

// One step over inSize bytes at in and outSize bytes of space at out (last: this input ends
// the data); returns the status it records, with the positions reached.
NARVO_WEB_EXPORT std::uint32_t narvo_web_coder_step(CoderRecord* record, const std::uint8_t* in,
                                                    std::uint32_t inSize, std::uint8_t* out,
                                                    std::uint32_t outSize, std::uint32_t last) {
    narvo::InBuffer input{in, inSize, 0};
    narvo::OutBuffer output{out, outSize, 0};
    if (record->status == 3 || !record->coder) return 3;
    catching(
        [&] {
            const narvo::Status status = record->coder->step(input, output, last != 0);
            record->status = status == narvo::Status::done         ? 0
                             : status == narvo::Status::needsInput ? 1
                                                                   : 2;
            if (status == narvo::Status::done) {
                const narvo::HeaderPatch& patch = record->coder->headerPatch();
                record->patchOffset = static_cast<std::uint32_t>(patch.offset);
                record->patchSize = static_cast<std::uint32_t>(patch.size);
                std::memcpy(record->patch, patch.bytes.data(), sizeof record->patch);
            }
        },
        failing(*record));
    record->inPos = static_cast<std::uint32_t>(input.pos);
    record->outPos = static_cast<std::uint32_t>(output.pos);
    if (record->coder && record->coder->decided()) {
        record->decided = 1;
        record->outcome = fieldsOf(record->coder->outcome());
    }
    return record->status;
}

NARVO_WEB_EXPORT void narvo_web_coder_free(CoderRecord* record) { delete record; }

// Good sizes for the buffers of a step.
NARVO_WEB_EXPORT std::uint32_t narvo_web_coder_input_size() {
    return static_cast<std::uint32_t>(narvo::Coder::inputSize());
}
NARVO_WEB_EXPORT std::uint32_t narvo_web_coder_output_size() {
    return static_cast<std::uint32_t>(narvo::Coder::outputSize());
}

NARVO_WEB_EXPORT ExamineRecord* narvo_web_examine(const std::uint8_t* data, std::uint32_t size) {
    ExamineRecord* record = new (std::nothrow) ExamineRecord{};
    if (record == nullptr) return nullptr;
    catching(
        [&] {
            const narvo::HeaderInfo info = narvo::examine(data, size);
            std::memcpy(record->bytes, info.bytes.data(), sizeof record->bytes);
            switch (info.kind) {
                case narvo::HeaderKind::native: record->kind = 0; break;
                case narvo::HeaderKind::oldNative: record->kind = 1; break;
                case narvo::HeaderKind::host: record->kind = 2; break;
                case narvo::HeaderKind::invalid: record->kind = 3; break;
            }
            record->versionLabel = info.versionLabel;
            std::memcpy(record->validationFlags, info.validationFlags.data(), 3);
            record->variableBlockFlag = info.variableBlockFlag;
            record->recordLength = info.recordLength;
            record->formatFlags = info.formatFlags;
            record->mvsForm = info.mvsForm ? 1 : 0;
            record->ratio = info.ratio;
            record->blockSize = info.blockSize;
            record->longRecordLength = info.longRecordLength;
            record->valid = info.valid ? 1 : 0;
            record->verdictText = info.verdict;
            for (const std::string& line : info.lines) record->linesText += line + '\n';
            record->verdict = record->verdictText.c_str();
            record->lines = record->linesText.c_str();
            record->ok = 1;
        },
        [record](const char* what) { keep(record->messageText, record->message, what); });
    return record;
}

NARVO_WEB_EXPORT void narvo_web_examine_free(ExamineRecord* record) { delete record; }

// The program's lists for the page's controls: the countries of -l and the code pages of -e
// and -a.
NARVO_WEB_EXPORT std::uint32_t narvo_web_country_count() {
    return static_cast<std::uint32_t>(narvo::countryTable().size());
}
// Row i: its two-letter code; its name and pages through the calls below.
NARVO_WEB_EXPORT const char* narvo_web_country_code(std::uint32_t i) {
    const auto table = narvo::countryTable();
    return i < table.size() ? table[i].code : nullptr;
}
NARVO_WEB_EXPORT const char* narvo_web_country_name(std::uint32_t i) {
    const auto table = narvo::countryTable();
    return i < table.size() ? table[i].name : nullptr;
}
// The EBCDIC page in the low 16 bits, the ASCII page in the high 16.
NARVO_WEB_EXPORT std::uint32_t narvo_web_country_pages(std::uint32_t i) {
    const auto table = narvo::countryTable();
    if (i >= table.size()) return 0;
    return table[i].ebcdicCodePage | static_cast<std::uint32_t>(table[i].asciiCodePage) << 16;
}
NARVO_WEB_EXPORT std::uint32_t narvo_web_code_page_count() {
    return static_cast<std::uint32_t>(narvo::codePageDirectory().size());
}
// The page number in the low 16 bits, its kind ('E' or 'A') in the high 16.
NARVO_WEB_EXPORT std::uint32_t narvo_web_code_page(std::uint32_t i) {
    const auto directory = narvo::codePageDirectory();
    if (i >= directory.size()) return 0;
    return directory[i].codePage | static_cast<std::uint32_t>(directory[i].kind) << 16;
}

NARVO_WEB_EXPORT const char* narvo_web_version() { return narvo::version(); }

// Buffers for the caller's input and strings.
NARVO_WEB_EXPORT void* narvo_web_alloc(std::uint32_t size) { return std::malloc(size ? size : 1); }
NARVO_WEB_EXPORT void narvo_web_free(void* pointer) { std::free(pointer); }

// Bytes the allocator holds for the caller now: the tests' check that nothing stays behind.
NARVO_WEB_EXPORT std::uint32_t narvo_web_heap_in_use() {
    return static_cast<std::uint32_t>(mallinfo().uordblks);
}
