// The public C++ interface over the codecs: Options turned into coding settings with the
// command line's values and checks, the header test of the automatic direction, the codec run
// between a caller's reader and writer, the header examination and the translation pairs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/codec_step.h"
#include "common/coding_settings.h"
#include "common/fatal.h"
#include "header/examine_header.h"
#include "header/file_header.h"
#include "lib/coding_core.h"
#include "lib/library_calls.h"
#include "lib/output_memory.h"
#include "narvo/narvo.h"
#include "records/code_pages.h"
#include "records/countries.h"
#include "records/host_unicode_pages.h"
#include "records/translation_tables.h"

#ifndef NARVO_VERSION
#define NARVO_VERSION "unknown"
#endif

namespace narvo {

namespace {

constexpr uint16_t kDefaultEbcdicPage = 37;
constexpr uint16_t kDefaultAsciiPage = 437;
constexpr uint32_t kLongestFixedRecord = 65535;

// The settings of one coding, and the pair it translates with.
struct Prepared {
    CodingSettings settings;
    bool defaultTables = true;
    uint16_t ebcdicCodePage = kDefaultEbcdicPage;
    uint16_t asciiCodePage = kDefaultAsciiPage;
};

// The failure of a coding whose output passes Options::maxOutput.
std::string outputLimitMessage(uint64_t limit) {
    return "Output Exceeds " + std::to_string(limit) + " Bytes";
}

// A code page given as a number must be one of the directory of the right kind.
uint16_t checkedCodePage(int value, char kind, const char* message) {
    if (value < 1 || value > 0xFFFF || !isCodePageOfKind(static_cast<uint16_t>(value), kind))
        raiseFatal(message);
    return static_cast<uint16_t>(value);
}

// The command line's parsing and derivation for the same switches: -b or -n, -f, -l, -e, -a
// in that order.
Prepared prepare(const Options& options) {
    Prepared p;
    CodingSettings& s = p.settings;
    if (options.mode != Mode::hostText) s.textMode = false;
    if (options.mode == Mode::native) s.hostCompatible = false;
    if (options.fixedRecordLength > kLongestFixedRecord) raiseFatal("Invalid Fixed Record Length");
    // As -f: the record length in every mode, fixed records only without text mode (host
    // text records stay variable, and the longest line may raise the length further).
    if (options.fixedRecordLength != 0) {
        s.recordLength = options.fixedRecordLength;
        if (!s.textMode) s.variableRecords = false;
    }
    if (!options.country.empty()) {
        const CountryEntry* row = findCountry(options.country);
        if (row == nullptr) raiseFatal("Invalid Country Code");
        p.ebcdicCodePage = row->ebcdicCodePage;
        p.asciiCodePage = row->asciiCodePage;
        p.defaultTables = false;
    }
    if (options.ebcdicCodePage != 0) {
        // The pages of UTF-8 text alone only with it, as -e takes them only with -u.
        const bool unicodeOnly =
            options.unicode && options.ebcdicCodePage > 0 && options.ebcdicCodePage <= 0xFFFF &&
            isUnicodeOnlyCodePage(static_cast<uint16_t>(options.ebcdicCodePage));
        p.ebcdicCodePage =
            unicodeOnly ? static_cast<uint16_t>(options.ebcdicCodePage)
                        : checkedCodePage(options.ebcdicCodePage, 'E', "Invalid EBCDIC Code Page");
        p.defaultTables = false;
    }
    if (options.asciiCodePage != 0) {
        p.asciiCodePage = checkedCodePage(options.asciiCodePage, 'A', "Invalid ASCII Code Page");
        p.defaultTables = false;
    }
    if (options.unicode) {
        // As -u: host text whose PC side is UTF-8, so no ASCII page applies.
        if (options.mode != Mode::hostText) raiseFatal("Invalid Mode For Unicode Text");
        if (options.asciiCodePage != 0) raiseFatal("Invalid ASCII Code Page For Unicode Text");
        s.unicodeCodePage = p.ebcdicCodePage;
    }
    if (options.records == Records::rdw) {
        // As -r: host binary records behind descriptor words, variable on the way up.
        if (options.mode != Mode::hostBinary)
            raiseFatal("Invalid Mode For Record Descriptor Words");
        if (options.fixedRecordLength != 0)
            raiseFatal("Invalid Fixed Record Length For Record Descriptor Words");
        s.rdwRecords = true;
    } else if (options.records != Records::plain) {
        raiseFatal("Invalid Record Form");
    }
    // A page of UTF-8 text alone has no pair; 037's serves for the blank of the PACK dictionary.
    const uint16_t pairPage = isUnicodeOnlyCodePage(p.ebcdicCodePage) ? 37 : p.ebcdicCodePage;
    if (p.defaultTables)
        s.tables = defaultTranslationTables();
    else
        fatalUnless(buildTranslationPair(pairPage, p.asciiCodePage, s.tables) == nullptr,
                    "Invalid Code Page Pair");
    return p;
}

// Every Reader's result enters the library here: a reader that claims more bytes than it was
// asked for has failed, and the count is never trusted beyond the space given.
size_t readFrom(Reader& reader, uint8_t* data, size_t size) {
    const size_t n = reader.read(data, size);
    fatalUnless(n <= size, "Error Reading Source File");
    return n;
}

// The caller's writer as the codecs' byte sink. It keeps the first 12 bytes written, the
// header, so that a rewrite which changes nothing needs no seekable writer.
class WriterSink final : public ByteSink {
public:
    WriterSink(Writer& writer, uint64_t limit) : writer_(writer), limit_(limit) {}

    size_t write(const uint8_t* data, size_t size) override {
        if (failed_) return 0;
        if (limit_ != 0 && size > limit_ - written_) {
            const size_t allowed = static_cast<size_t>(limit_ - written_);
            if (allowed > 0 && write(data, allowed) != allowed) return 0;
            failed_ = true;
            raiseFatal(outputLimitMessage(limit_));
        }
        if (written_ < header_.size()) {
            const size_t n = std::min<size_t>(size, header_.size() - written_);
            std::memcpy(header_.data() + written_, data, n);
        }
        const size_t n = writer_.write(data, size);
        written_ += n;
        if (n != size) failed_ = true;
        return n;
    }

    void rewrite(uint64_t offset, const uint8_t* data, size_t size) override {
        if (offset + size <= written_ && offset + size <= header_.size() &&
            std::memcmp(header_.data() + offset, data, size) == 0)
            return;
        fatalUnless(writer_.rewrite(offset, data, size),
                    "Record Length Cannot Be Updated In Target");
        if (offset + size <= header_.size()) std::memcpy(header_.data() + offset, data, size);
    }

private:
    Writer& writer_;
    uint64_t limit_;
    bool failed_ = false;  // a write failed or passed the limit: nothing more is written
    std::array<uint8_t, 12> header_{};
    uint64_t written_ = 0;
};

Mode modeOf(const CodingSettings& s) {
    if (!s.hostCompatible) return Mode::native;
    return s.textMode ? Mode::hostText : Mode::hostBinary;
}

Outcome outcomeOf(const CodingCore& core, uint64_t bytesWritten) {
    const CodingSettings& settings = core.settings();
    Outcome outcome;
    outcome.direction = core.compressing() ? Direction::compress : Direction::decompress;
    outcome.format = core.spackFormat() ? Format::spack : Format::pack;
    outcome.mode = modeOf(settings);
    if (settings.hostCompatible) {
        outcome.recordFormat =
            settings.variableRecords ? RecordFormat::variable : RecordFormat::fixed;
        outcome.recordLength = settings.recordLength;
    }
    outcome.bytesRead = core.bytesRead();
    outcome.bytesWritten = bytesWritten;
    return outcome;
}

// The core, its output written into the writer through a bit writer that empties into it.
struct SinkCoding {
    SinkCoding(const Options& options, Direction direction, Writer& output)
        : prepared(prepare(options)),
          sink(output, options.maxOutput),
          writer(std::make_unique<BitWriter>(&sink, prepared.settings.streamBufferSize)),
          core(direction, prepared.settings, options.sourceName, *writer) {}

    // One piece of input; true once the coding is complete.
    bool run(const uint8_t*& in, const uint8_t* end, bool last) {
        try {
            return core.run(in, end, last) == CodecStep::ended;
        } catch (const Error&) {
            // Everything decoded before the failure reaches the writer, then the failure.
            if (core.decided() && !core.compressing()) writer->flush();
            throw;
        }
    }

    // After the end: the record length in the header, the last bytes.
    Outcome finish() {
        const CodingSettings& settings = core.settings();
        if (core.compressing() && settings.hostCompatible &&
            (settings.textMode || settings.rdwRecords))
            updateRecordLength(settings, *writer);
        fatalUnless(writer->flush(), "Error Writing Target File");
        return outcomeOf(core, writer->byteCount());
    }

    Prepared prepared;
    WriterSink sink;
    std::unique_ptr<BitWriter> writer;
    CodingCore core;
};

Outcome code(Reader& input, Writer& output, const Options& options, Direction direction) {
    SinkCoding coding(options, direction, output);
    const size_t blockSize = coding.prepared.settings.streamBufferSize;
    const auto block = std::make_unique<uint8_t[]>(blockSize);
    size_t have = 0;
    size_t at = 0;
    bool last = false;
    for (;;) {
        if (at == have && !last) {
            have = readFrom(input, block.get(), blockSize);
            at = 0;
            last = have == 0;
        }
        const uint8_t* p = block.get() + at;
        const bool ended = coding.run(p, block.get() + have, last);
        at = static_cast<size_t>(p - block.get());
        if (ended) break;
    }
    return coding.finish();
}

}  // namespace

Outcome codeBuffer(const std::uint8_t* data, std::size_t size, const Options& options,
                   Direction direction, Writer& output) {
    fatalUnless(data != nullptr || size == 0, "Invalid Argument");
    SinkCoding coding(options, direction, output);
    // The input goes to the core in pieces, as a stream's would. Natively that costs a call per
    // piece; under WebAssembly it lets the engine's optimised code of the coding loops take
    // over early, since a call already running keeps the baseline code it started in.
    constexpr std::size_t kPiece = 65536;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    for (;;) {
        const bool last = static_cast<std::size_t>(end - p) <= kPiece;
        const uint8_t* const pieceEnd = last ? end : p + kPiece;
        const bool ended = coding.run(p, pieceEnd, last);
        if (ended) break;
    }
    return coding.finish();
}

std::uint64_t expectedResultSize(std::size_t size, Direction direction, const Options& options) {
    const uint64_t expected = direction == Direction::compress ? uint64_t{size} / 2 * 3 + 2048
                                                               : uint64_t{size} * 8 + 2048;
    return options.maxOutput != 0 ? std::min(expected, options.maxOutput) : expected;
}

namespace {

Result codeBuffer(const std::uint8_t* data, std::size_t size, const Options& options,
                  Direction direction) {
    Result result;
    uint64_t expected = expectedResultSize(size, direction, options);
    for (int halvings = 0; halvings < 3 && expected > size; ++halvings, expected /= 2) {
        try {
            result.bytes.reserve(static_cast<std::size_t>(expected));
            break;
        } catch (const std::bad_alloc&) {
            // Too much to set aside at once: less, or the vector grows as it goes.
        } catch (const std::length_error&) {
        }
    }
    adviseLargeOutput(result.bytes.data(), result.bytes.capacity());
    BufferWriter writer(result.bytes);
    result.outcome = codeBuffer(data, size, options, direction, writer);
    return result;
}

}  // namespace

Result convert(const std::uint8_t* data, std::size_t size, const Options& options) {
    return codeBuffer(data, size, options, options.direction);
}

Result compress(const std::uint8_t* data, std::size_t size, const Options& options) {
    return codeBuffer(data, size, options, Direction::compress);
}

Result decompress(const std::uint8_t* data, std::size_t size, const Options& options) {
    return codeBuffer(data, size, options, Direction::decompress);
}

Outcome convert(Reader& input, Writer& output, const Options& options) {
    return code(input, output, options, options.direction);
}

Outcome compress(Reader& input, Writer& output, const Options& options) {
    return code(input, output, options, Direction::compress);
}

Outcome decompress(Reader& input, Writer& output, const Options& options) {
    return code(input, output, options, Direction::decompress);
}

// ---- the resumable coder

// The core over a queue that the caller drains into its output spans.
class Coder::Impl {
public:
    Impl(Direction direction, const Options& options)
        : options_(options),
          prepared_(prepare(options)),
          queue_(BitWriter::queue()),
          core_(direction, prepared_.settings, options.sourceName, queue_) {}

    Status step(InBuffer& in, OutBuffer& out, bool last) {
        const std::size_t start = out.pos;
        for (;;) {
            drain(out);
            if (!queue_.queued().empty()) return Status::outputFull;
            if (error_) {
                // The step that produces the last output before a failure returns normally,
                // so that no caller loses it; the next one raises.
                if (out.pos != start) return Status::outputFull;
                throw *error_;
            }
            if (done_) return Status::done;
            // Coding goes on only with the queue empty, so a step's output always fits.
            const uint8_t* p = in.data + in.pos;
            CodecStep step;
            try {
                step = core_.run(p, in.data + in.size, last);
            } catch (const Error& error) {
                in.pos = static_cast<std::size_t>(p - in.data);
                error_ = error;
                continue;
            }
            in.pos = static_cast<std::size_t>(p - in.data);
            if (step == CodecStep::ended) {
                queue_.completeByte();
                done_ = true;
            } else if (step == CodecStep::needsInput && queue_.queued().empty()) {
                return Status::needsInput;
            }
        }
    }

    void reset() {
        queue_.restart();
        core_.restart();
        produced_ = 0;
        error_.reset();
        done_ = false;
    }

    const HeaderPatch& patch() const { return core_.patch(); }
    Outcome outcome() const { return outcomeOf(core_, queue_.byteCount()); }
    bool decided() const { return core_.decided(); }

private:
    // Queued output into the caller's space, up to the output limit; output beyond it ends
    // the coding.
    void drain(OutBuffer& out) {
        std::span<const uint8_t> queued = queue_.queued();
        if (queued.empty()) return;
        std::size_t n = std::min(queued.size(), out.size - out.pos);
        const uint64_t limit = options_.maxOutput;
        if (limit != 0) n = static_cast<std::size_t>(std::min<uint64_t>(n, limit - produced_));
        if (n > 0) std::memcpy(out.data + out.pos, queued.data(), n);
        out.pos += n;
        produced_ += n;
        queue_.take(n);
        if (limit != 0 && produced_ == limit && !queue_.queued().empty()) {
            queue_.take(queue_.queued().size());
            if (!error_) error_ = Error(outputLimitMessage(limit));
        }
    }

    Options options_;
    Prepared prepared_;
    BitWriter queue_;
    CodingCore core_;
    uint64_t produced_ = 0;
    std::optional<Error> error_;
    bool done_ = false;
};

Coder::Coder(const Options& options) : Coder(options.direction, options) {}
Coder::Coder(Direction direction, const Options& options) : impl_(new Impl(direction, options)) {}
Coder::~Coder() { delete impl_; }
Coder::Coder(Coder&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
Coder& Coder::operator=(Coder&& other) noexcept {
    std::swap(impl_, other.impl_);
    return *this;
}

Status Coder::step(InBuffer& in, OutBuffer& out, bool last) {
    fatalUnless(impl_ != nullptr && in.pos <= in.size && out.pos <= out.size &&
                    (in.data != nullptr || in.size == 0) && (out.data != nullptr || out.size == 0),
                "Invalid Argument");
    return impl_->step(in, out, last);
}
const HeaderPatch& Coder::headerPatch() const { return impl_->patch(); }
Outcome Coder::outcome() const { return impl_->outcome(); }
bool Coder::decided() const { return impl_->decided(); }
void Coder::reset() { impl_->reset(); }
std::size_t Coder::inputSize() { return 65536; }
std::size_t Coder::outputSize() { return 65536; }

HeaderInfo examine(const std::uint8_t* data, std::size_t size) {
    FileHeader header;
    fatalUnless(data != nullptr && size >= header.bytes.size(), "Unable to read file header");
    std::copy_n(data, header.bytes.size(), header.bytes.begin());
    const HeaderExamination examination = examineFileHeader(header);

    HeaderInfo info;
    info.bytes = header.bytes;
    info.versionLabel = header.versionLabel();
    std::copy_n(header.bytes.begin() + 1, 3, info.validationFlags.begin());
    info.variableBlockFlag = header.bytes[1];
    info.recordLength = header.recordLength();
    info.formatFlags = header.formatFlags();
    info.mvsForm = header.isMvsForm();
    info.ratio = header.bytes[5];
    info.blockSize = header.blockSize();
    info.longRecordLength = static_cast<std::int32_t>(header.longRecordLength());
    switch (examination.display) {
        case HeaderDisplay::native:
            info.kind = HeaderKind::native;
            info.valid = hasNativeSignature(header);
            break;
        case HeaderDisplay::oldNative:
            info.kind = HeaderKind::oldNative;
            info.valid = true;
            break;
        case HeaderDisplay::host:
            info.kind = HeaderKind::host;
            info.valid =
                (header.versionLabel() == kSpackVersion || header.versionLabel() == kPackVersion) &&
                isWellFormedHostHeader(header);
            break;
        case HeaderDisplay::invalid: info.kind = HeaderKind::invalid; break;
    }
    info.verdict = examination.verdict;
    info.lines = examination.fieldLines;
    return info;
}

TranslationPair translationPair(const Options& options) {
    const Prepared prepared = prepare(options);
    // A page of UTF-8 text alone has no pair with an ASCII page; the pair the coding keeps for
    // it (037's, for the blank of the PACK dictionary) is not that page's.
    if (options.unicode && isUnicodeOnlyCodePage(prepared.ebcdicCodePage))
        raiseFatal("Invalid Code Page Pair");
    TranslationPair pair;
    pair.ebcdicToAscii = prepared.settings.tables.ebcdicToAscii;
    pair.asciiToEbcdic = prepared.settings.tables.asciiToEbcdic;
    return pair;
}

std::vector<std::string> codePageReport(const Options& options, bool compressing) {
    const Prepared prepared = prepare(options);
    // UTF-8 text names its PC side so, also with the default page, as the program's -u does.
    if (options.unicode)
        return unicodeReportLines(prepared.ebcdicCodePage, prepared.asciiCodePage, !compressing,
                                  !prepared.defaultTables);
    if (prepared.defaultTables) return {};
    return codePageReportLines(prepared.ebcdicCodePage, prepared.asciiCodePage, !compressing);
}

const char* version() { return NARVO_VERSION; }

}  // namespace narvo
