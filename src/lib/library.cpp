// The public C++ interface over the codecs: Options turned into coding settings with the
// command line's values and checks, the header test of the automatic direction, the codec run
// between a caller's reader and writer, the header examination and the translation pairs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/byte_stream.h"
#include "common/coding_settings.h"
#include "common/fatal.h"
#include "header/examine_header.h"
#include "header/file_header.h"
#include "narvo/narvo.h"
#include "pack/pack_decoder.h"
#include "records/code_pages.h"
#include "records/countries.h"
#include "records/translation_tables.h"
#include "spack/bit_stream.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"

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
        p.ebcdicCodePage = checkedCodePage(options.ebcdicCodePage, 'E', "Invalid EBCDIC Code Page");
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
    if (p.defaultTables)
        s.tables = defaultTranslationTables();
    else
        fatalUnless(buildTranslationPair(p.ebcdicCodePage, p.asciiCodePage, s.tables) == nullptr,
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

// The caller's reader as the codecs' byte source. The first bytes read for the header test
// are handed out again before the rest.
class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(Reader& reader) : reader_(reader) {}

    // Reads the first 12 bytes into header; false when the input is shorter.
    bool peekHeader(FileHeader& header) {
        while (kept_ < header.bytes.size()) {
            const size_t n =
                readFrom(reader_, header.bytes.data() + kept_, header.bytes.size() - kept_);
            if (n == 0) break;
            kept_ += n;
        }
        std::copy_n(header.bytes.begin(), kept_, kept_bytes_.begin());
        return kept_ == header.bytes.size();
    }

    size_t read(uint8_t* data, size_t size) override {
        if (given_ < kept_) {
            const size_t n = std::min(size, kept_ - given_);
            std::memcpy(data, kept_bytes_.data() + given_, n);
            given_ += n;
            return n;
        }
        return readFrom(reader_, data, size);
    }

private:
    Reader& reader_;
    std::array<uint8_t, 12> kept_bytes_{};
    size_t kept_ = 0;
    size_t given_ = 0;
};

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

// The bit streams of one coding, allocated together (each holds a block buffer).
struct Streams {
    Streams(ByteSource& source, ByteSink& sink, const std::string& sourceName,
            const CodingSettings& settings)
        : reader(source, sourceName, settings.streamBufferSize),
          writer(&sink, settings.streamBufferSize) {}
    BitReader reader;
    BitWriter writer;
};

Mode modeOf(const CodingSettings& s) {
    if (!s.hostCompatible) return Mode::native;
    return s.textMode ? Mode::hostText : Mode::hostBinary;
}

Outcome code(Reader& input, Writer& output, const Options& options, Direction direction) {
    Prepared prepared = prepare(options);
    CodingSettings& settings = prepared.settings;
    ReaderSource source(input);
    WriterSink sink(output, options.maxOutput);

    // The program's header test: made unless compression is forced, and with its effects on
    // the mode and format also when decompression is forced.
    bool spackFormat = true;
    bool decompressing = direction == Direction::decompress;
    if (direction != Direction::compress) {
        FileHeader header;
        const bool taken =
            source.peekHeader(header) && headerTakenAsCompressed(header, settings, spackFormat);
        if (direction == Direction::automatic) decompressing = taken;
    }
    if (!decompressing) spackFormat = true;

    auto streams = std::make_unique<Streams>(source, sink, options.sourceName, settings);
    try {
        if (!decompressing)
            spackCompress(settings, streams->reader, streams->writer);
        else if (spackFormat)
            spackDecompress(settings, streams->reader, streams->writer);
        else
            decodePack(settings, streams->reader, streams->writer);
    } catch (const Error&) {
        // Everything decoded before the failure reaches the writer, then the failure.
        if (decompressing) streams->writer.flush();
        throw;
    }
    fatalUnless(streams->writer.flush(), "Error Writing Target File");

    Outcome outcome;
    outcome.direction = decompressing ? Direction::decompress : Direction::compress;
    outcome.format = spackFormat ? Format::spack : Format::pack;
    outcome.mode = modeOf(settings);
    if (settings.hostCompatible) {
        outcome.recordFormat =
            settings.variableRecords ? RecordFormat::variable : RecordFormat::fixed;
        outcome.recordLength = settings.recordLength;
    }
    outcome.bytesRead = streams->reader.byteCount();
    outcome.bytesWritten = streams->writer.byteCount();
    return outcome;
}

Result codeBuffer(const std::uint8_t* data, std::size_t size, const Options& options,
                  Direction direction) {
    BufferReader reader(data, size);
    Result result;
    // Room for the usual result from the start, so that the output is not copied and its
    // pages are not touched again as it grows: compression writes at most 12 bits per byte
    // and the header and padding, decompression usually less than four times its input.
    const bool compressing = direction == Direction::compress;
    const std::size_t expected = compressing ? size / 2 * 3 + 2048 : size / 2 * 8 + 2048;
    try {
        if (expected > size) result.bytes.reserve(expected);
    } catch (const std::bad_alloc&) {
        // Too much to set aside at once: the vector grows as it goes instead.
    }
    BufferWriter writer(result.bytes);
    result.outcome = code(reader, writer, options, direction);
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

namespace {

// Collects a coding's output and keeps the header rewrites as one patch instead of applying
// them, as the resumable coder reports them.
class PatchingWriter final : public Writer {
public:
    PatchingWriter(std::vector<uint8_t>& bytes, HeaderPatch& patch)
        : bytes_(bytes), patch_(patch) {}
    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        bytes_.insert(bytes_.end(), data, data + size);
        return size;
    }
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (offset + size > patch_.bytes.size() || offset + size > bytes_.size()) return false;
        const uint64_t from = patch_.size == 0 ? offset : std::min(patch_.offset, offset);
        const uint64_t to =
            patch_.size == 0 ? offset + size : std::max(patch_.offset + patch_.size, offset + size);
        std::array<uint8_t, 12> merged{};
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), to - from, merged.begin());
        std::copy_n(patch_.bytes.begin(), patch_.size, merged.begin() + (patch_.offset - from));
        std::copy_n(data, size, merged.begin() + (offset - from));
        patch_.offset = from;
        patch_.size = static_cast<std::size_t>(to - from);
        patch_.bytes = merged;
        return true;
    }

private:
    std::vector<uint8_t>& bytes_;
    HeaderPatch& patch_;
};

}  // namespace

class Coder::Impl {
public:
    Impl(Direction direction, const Options& options) : direction_(direction), options_(options) {
        prepare(options_);  // invalid options fail here
    }

    Status step(InBuffer& in, OutBuffer& out, bool last) {
        if (!coded_) {
            if (in.pos < in.size) {
                input_.insert(input_.end(), in.data + in.pos, in.data + in.size);
                in.pos = in.size;
            }
            if (!last) return Status::needsInput;
            coded_ = true;
            try {
                BufferReader reader(input_.data(), input_.size());
                PatchingWriter writer(output_, patch_);
                outcome_ = code(reader, writer, options_, direction_);
            } catch (const Error& error) {
                error_ = error;
            }
            std::vector<uint8_t>().swap(input_);
        }
        const std::size_t n = std::min(out.size - out.pos, output_.size() - drained_);
        if (n > 0) std::memcpy(out.data + out.pos, output_.data() + drained_, n);
        out.pos += n;
        drained_ += n;
        if (drained_ < output_.size()) return Status::outputFull;
        if (error_) throw *error_;
        return Status::done;
    }

    void reset() {
        input_.clear();
        output_.clear();
        drained_ = 0;
        coded_ = false;
        error_.reset();
        patch_ = HeaderPatch{};
        outcome_ = Outcome{};
    }

    const HeaderPatch& patch() const { return patch_; }
    Outcome outcome() const { return outcome_; }
    bool decided() const { return coded_ && !error_; }

private:
    Direction direction_;
    Options options_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    std::size_t drained_ = 0;
    bool coded_ = false;
    std::optional<Error> error_;
    HeaderPatch patch_;
    Outcome outcome_;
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
        case HeaderDisplay::invalid:
            info.kind = HeaderKind::invalid;
            break;
    }
    info.verdict = examination.verdict;
    info.lines = examination.fieldLines;
    return info;
}

TranslationPair translationPair(const Options& options) {
    const Prepared prepared = prepare(options);
    TranslationPair pair;
    pair.ebcdicToAscii = prepared.settings.tables.ebcdicToAscii;
    pair.asciiToEbcdic = prepared.settings.tables.asciiToEbcdic;
    return pair;
}

std::vector<std::string> codePageReport(const Options& options, bool compressing) {
    const Prepared prepared = prepare(options);
    if (prepared.defaultTables) return {};
    return codePageReportLines(prepared.ebcdicCodePage, prepared.asciiCodePage, !compressing);
}

const char* version() { return NARVO_VERSION; }

}  // namespace narvo
