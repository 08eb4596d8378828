// The public C++ interface over the codecs: Options turned into coding settings with the
// command line's values and checks, the header test of the automatic direction, the codec run
// between a caller's reader and writer, the header examination and the translation pairs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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
    if (p.defaultTables)
        s.tables = defaultTranslationTables();
    else
        fatalUnless(buildTranslationPair(p.ebcdicCodePage, p.asciiCodePage, s.tables) == nullptr,
                    "Invalid Code Page Pair");
    return p;
}

// The caller's reader as the codecs' byte source. The first bytes read for the header test
// are handed out again before the rest.
class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(Reader& reader) : reader_(reader) {}

    // Reads the first 12 bytes into header; false when the input is shorter.
    bool peekHeader(FileHeader& header) {
        while (kept_ < header.bytes.size()) {
            const size_t n = reader_.read(header.bytes.data() + kept_, header.bytes.size() - kept_);
            if (n == 0) break;
            kept_ += std::min(n, header.bytes.size() - kept_);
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
        return reader_.read(data, size);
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
    explicit WriterSink(Writer& writer) : writer_(writer) {}

    size_t write(const uint8_t* data, size_t size) override {
        if (written_ < header_.size()) {
            const size_t n = std::min<size_t>(size, header_.size() - written_);
            std::memcpy(header_.data() + written_, data, n);
        }
        const size_t n = writer_.write(data, size);
        written_ += n;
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
    WriterSink sink(output);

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
    if (!decompressing)
        spackCompress(settings, streams->reader, streams->writer);
    else if (spackFormat)
        spackDecompress(settings, streams->reader, streams->writer);
    else
        decodePack(settings, streams->reader, streams->writer);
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
