// narvo's public C++ interface: compression and decompression of SPACK files (and reading of
// PACK files) for exchange with VM and MVS hosts, in memory or streamed, the header
// examination, the EBCDIC/ASCII translation pairs and their report. It compiles as C++17 and
// needs nothing beyond the standard library.
//
// Every failure raises narvo::Error, whose what() is the message the narvo program would show
// for it (for example "Invalid Code In Compressed Data"). The library keeps no process-wide
// state: codings may run at the same time on different threads, each with its own objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Windows: narvo.dll exports the public interface (NARVO_BUILDING_DLL is defined while it
// is built); its users and the static library's need no attribute, the import library
// resolves the functions.
#if defined(_WIN32) && defined(NARVO_BUILDING_DLL)
#define NARVO_API __declspec(dllexport)
#elif defined(_WIN32)
#define NARVO_API
#else
#define NARVO_API __attribute__((visibility("default")))
#endif

namespace narvo {

// The one error type. what() is the program's message text.
class NARVO_API Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    ~Error() override;
};

// Host text: PC lines ended by CR LF become EBCDIC host records (the program's default).
// Host binary: bytes untranslated, still in host records (-b). Native: plain bytes, no host
// records, no block padding (-n).
enum class Mode { hostText, hostBinary, native };
enum class Direction { automatic, compress, decompress };
enum class Format { spack, pack };
enum class RecordFormat { variable, fixed };
// How host binary records appear on the PC side: their bytes one after another (plain, as -b),
// or each record behind its record descriptor word (rdw, as -r): the record length plus 4 as a
// big-endian 16-bit number, then two zero bytes.
enum class Records { plain, rdw };

struct Options {
    Mode mode = Mode::hostText;
    // The record length of -f (1 to 65535); 0 for none. In host binary compression it makes
    // fixed records of this length; in host text compression records stay variable and it is
    // the least record length the header states (a longer line raises it). Decompression
    // takes the record format from the header.
    std::uint32_t fixedRecordLength = 0;
    // The EBCDIC and ASCII code page (as -e and -a; 0 = not chosen) and the country code (as
    // -l; empty = not chosen). The country sets both pages, an explicit page then replaces its
    // half. When none is given the built-in default pair translates; when any is given, the
    // pages not chosen are 37 and 437.
    int ebcdicCodePage = 0;
    int asciiCodePage = 0;
    std::string country;
    // automatic: decompress when the input begins with a header the program takes as
    // compressed, else compress (exactly the program's autoselection without -c or -d).
    Direction direction = Direction::automatic;
    // The name that messages give the input, as in "Input File \"<name>\" Incomplete".
    std::string sourceName = "source";
    // UTF-8 text with LF line ends on the PC side of host text mode (as -u): each character
    // goes to its byte in the EBCDIC page of ebcdicCodePage, else of the country, else 037.
    // Needs host text mode and takes no ASCII page. With it ebcdicCodePage may also be one of
    // the pages of UTF-8 text alone: 1047 and 1140 to 1149.
    bool unicode = false;
    // The most bytes one coding may produce, 0 for no limit. Once the output would pass it,
    // the coding ends with an Error "Output Exceeds <maxOutput> Bytes" after the first
    // maxOutput bytes: the bound to set when decompressing data from untrusted sources.
    std::uint64_t maxOutput = 0;
    // Records::rdw (as -r): compression reads the input as records behind descriptor words
    // and sends each as one variable host record; decompression writes every host record,
    // variable or fixed, behind its descriptor word. Needs host binary mode and takes no
    // fixedRecordLength.
    Records records = Records::plain;
};

// What a coding did.
struct Outcome {
    Direction direction = Direction::compress;  // compress or decompress, never automatic
    Format format = Format::spack;
    // The mode coded in. A native file met in host text mode is decompressed in native mode,
    // as the program does.
    Mode mode = Mode::hostText;
    // Host records: fixed or variable and their length (for host text compression the longest
    // line, for Records::rdw compression the longest record, at least 256). Native files have
    // no records: variable and 0.
    RecordFormat recordFormat = RecordFormat::variable;
    std::uint32_t recordLength = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
};

struct Result {
    std::vector<std::uint8_t> bytes;
    Outcome outcome;
};

// ---- whole buffers

// The direction of options.direction (automatic decides from the header).
NARVO_API Result convert(const std::uint8_t* data, std::size_t size, const Options& options = {});
// Always the named direction, whatever options.direction says. Decompression finds the format
// (SPACK or PACK) and the host record format in the header; a native file is decompressed in
// native mode from host text. The header does not hold the mode (text or binary) nor the code
// pages: decompress with the mode, unicode and code page options the file was compressed with.
NARVO_API Result compress(const std::uint8_t* data, std::size_t size, const Options& options = {});
NARVO_API Result decompress(const std::uint8_t* data, std::size_t size,
                            const Options& options = {});

inline Result convert(const std::vector<std::uint8_t>& data, const Options& options = {}) {
    return convert(data.data(), data.size(), options);
}
inline Result compress(const std::vector<std::uint8_t>& data, const Options& options = {}) {
    return compress(data.data(), data.size(), options);
}
inline Result decompress(const std::vector<std::uint8_t>& data, const Options& options = {}) {
    return decompress(data.data(), data.size(), options);
}

// ---- streaming, in constant memory

// Where a streaming call reads its input.
class NARVO_API Reader {
public:
    virtual ~Reader();
    // Up to size bytes into data; returns how many, 0 only at the end of the input. A failure
    // must throw (narvo::Error or any exception), not look like the end.
    virtual std::size_t read(std::uint8_t* data, std::size_t size) = 0;
};

// Where a streaming call writes its output.
//
// Host text compression learns the record length (the longest line; with Records::rdw the
// longest record) only at the end, and then
// replaces the bytes of the header that hold it: rewrite is called after everything else was
// written, for bytes 2-3 and, for a length beyond 65535, bytes 8-11, with offsets counted from
// the first byte this coding wrote. A writer that can seek (a file, a buffer) implements rewrite;
// one that cannot (a pipe, a socket) returns false, which is harmless when the bytes do not change
// (every line at most 256 bytes: the header already holds 256) and otherwise ends the coding with
// an Error after the rest of the output was written ("Record Length Cannot Be Updated In Target").
// To send such text down a pipe, compress into a buffer first.
class NARVO_API Writer {
public:
    virtual ~Writer();
    // Writes size bytes; returns how many were written, fewer means failure ("Error 1
    // Writing Temporary File", the program's message for a failed write).
    virtual std::size_t write(const std::uint8_t* data, std::size_t size) = 0;
    // Replaces size bytes already written at offset; false when this writer cannot.
    virtual bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
};

NARVO_API Outcome convert(Reader& input, Writer& output, const Options& options = {});
NARVO_API Outcome compress(Reader& input, Writer& output, const Options& options = {});
NARVO_API Outcome decompress(Reader& input, Writer& output, const Options& options = {});

// Ready adapters. None owns what it is given.
class NARVO_API StreamReader final : public Reader {
public:
    explicit StreamReader(std::istream& stream) : stream_(stream) {}
    // A stream in the fail state (other than at its end) raises "Error Reading Source File".
    std::size_t read(std::uint8_t* data, std::size_t size) override;

private:
    std::istream& stream_;
};

// Rewrites through seekp relative to the position the stream had when the writer was made;
// a stream that cannot tell its position (tellp gives -1) cannot rewrite. Each write is
// flushed, so that a stream failing only when it empties its buffer fails the coding.
class NARVO_API StreamWriter final : public Writer {
public:
    explicit StreamWriter(std::ostream& stream);
    std::size_t write(const std::uint8_t* data, std::size_t size) override;
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

private:
    std::ostream& stream_;
    long long start_;
};

// A POSIX file descriptor; interrupted reads are repeated, a failed one raises "Error Reading
// Source File".
class NARVO_API FdReader final : public Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override;

private:
    int fd_;
};

// Rewrites with pwrite relative to the file offset the descriptor had when the writer was
// made; a descriptor that cannot seek (a pipe) cannot rewrite.
class NARVO_API FdWriter final : public Writer {
public:
    explicit FdWriter(int fd);
    std::size_t write(const std::uint8_t* data, std::size_t size) override;
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

private:
    int fd_;
    long long start_;
};

// Reads a buffer in memory; the buffer must outlive the reader.
class NARVO_API BufferReader final : public Reader {
public:
    BufferReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Appends to a vector.
class NARVO_API BufferWriter final : public Writer {
public:
    explicit BufferWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes), start_(bytes.size()) {}
    std::size_t write(const std::uint8_t* data, std::size_t size) override;
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

private:
    std::vector<std::uint8_t>& bytes_;
    std::size_t start_;
};

// ---- resumable coding: the caller feeds and drains
//
// A Coder holds all the state of one coding, allocated once when it is made: the caller hands
// it input and output space piece by piece, in constant memory and with no threads, as with
// zlib's inflate or zstd's streaming calls. Encoder always compresses, Decoder always
// decompresses, Coder follows options.direction (automatic decides from the first 12 bytes of
// input, once they have arrived or the input has ended).
//
// States: a coder is made with its options (they stay fixed), runs through step calls, and
// is finished once step returns Status::done. A failure is final: it raises narvo::Error with
// the program's message, and every later step raises the same Error. reset() takes a finished
// or failed coder back to its start with the same options, without allocating again.
//
// Buffers: the caller owns both. step reads from in.data + in.pos up to in.size and writes to
// out.data + out.pos up to out.size, moves both positions forward by what it consumed and
// produced, and keeps no pointer into either after it returns. Input it did not consume stays
// for the caller to present again (with more after it). Any split of the input into pieces
// and any output space, down to one byte, gives exactly the bytes of a whole-buffer call.
//
// Ends: pass last = true with the piece that ends the input (an empty piece will do) and on
// every step after it. step returns
//   - Status::needsInput: all input given is consumed and more is needed (with last set, a
//     decoder then fails as the whole-buffer call would, "Input File ... Incomplete");
//   - Status::outputFull: output is pending; call again with output space;
//   - Status::done: the coding is complete and every byte of it has been produced. A decoder is
//     done when the end code is decoded and its output drained, even before last is given; the
//     bytes after the end code's last byte (host block padding, anything else) stay unconsumed
//     in the input. An encoder is done only after last.
// Everything decoded before a failure in the input is produced first (as output space allows),
// then step raises the Error; a step that raises has produced nothing.
//
// Header patch: host text compression learns the record length (the longest line; with
// Records::rdw the longest record) only at the end. When the encoder is done, headerPatch() gives
// the bytes that must replace those written at its start (offset from the first byte it produced),
// or a patch of size 0 when they did not change (every line at most 256 bytes, or fixedRecordLength
// stating the length up front). A caller that can seek writes the patch; one that cannot must
// report "Record Length Cannot Be Updated In Target", as the Writer based calls do.
//
// Sizes: inputSize() and outputSize() are good buffer sizes; any sizes work.
enum class Status { needsInput, outputFull, done };

struct InBuffer {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

struct OutBuffer {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// Bytes that replace as many bytes at offset of the output (size 0: nothing to replace).
struct HeaderPatch {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::array<std::uint8_t, 12> bytes{};
};

class NARVO_API Coder {
public:
    // Raises the Error that a whole-buffer call with these options would raise for them.
    explicit Coder(const Options& options = {});
    Coder(Direction direction, const Options& options);
    ~Coder();
    Coder(Coder&& other) noexcept;
    Coder& operator=(Coder&& other) noexcept;
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;

    Status step(InBuffer& in, OutBuffer& out, bool last = false);
    // The patch of a finished host text or Records::rdw compression (see above); size 0
    // otherwise.
    const HeaderPatch& headerPatch() const;
    // What the coding did so far; direction and format once they are decided.
    Outcome outcome() const;
    // Whether the direction and format are decided (the first 12 bytes have been read, or the
    // input ended before them).
    bool decided() const;
    void reset();

    static std::size_t inputSize();
    static std::size_t outputSize();

    class Impl;

private:
    Impl* impl_;
};

class NARVO_API Encoder final : public Coder {
public:
    explicit Encoder(const Options& options = {}) : Coder(Direction::compress, options) {}
};

class NARVO_API Decoder final : public Coder {
public:
    explicit Decoder(const Options& options = {}) : Coder(Direction::decompress, options) {}
};

// ---- the header, as -x shows it

// Which display the program chooses for the first byte.
enum class HeaderKind {
    native,     // Version Label Flag 1
    oldNative,  // 7 with the native signature (before version 1.2)
    host,       // 2, 3, 5, 9, or 7 without the native signature
    invalid     // any other
};

struct HeaderInfo {
    std::array<std::uint8_t, 12> bytes{};  // the first 12 bytes as stored
    HeaderKind kind = HeaderKind::invalid;
    std::uint8_t versionLabel = 0;  // byte 0
    // Native headers: the three validation flags (bytes 1 to 3).
    std::array<std::uint8_t, 3> validationFlags{};
    // Host headers.
    std::uint8_t variableBlockFlag = 0;  // byte 1
    std::uint16_t recordLength = 0;      // bytes 2-3; 0 means the long record length counts
    std::uint8_t formatFlags = 0;        // byte 4; bit 0x04 set means the MVS form
    bool mvsForm = false;
    std::uint8_t ratio = 0;             // byte 5 (MVS; a filler in the VM form)
    std::uint16_t blockSize = 0;        // bytes 6-7 (MVS; a filler in the VM form)
    std::int32_t longRecordLength = 0;  // bytes 8-11, signed as the display shows it
    // The header would be accepted for decompression: a native header with its signature, or
    // a well-formed compatible host header (Version Label Flag 2 for PACK or 5 for SPACK).
    bool valid = false;
    std::string verdict;             // the display's last line, e.g. "Header Indicates ..."
    std::vector<std::string> lines;  // the display's field lines, uncentred
};

// Needs at least 12 bytes, else raises "Unable to read file header" as the program does.
NARVO_API HeaderInfo examine(const std::uint8_t* data, std::size_t size);
inline HeaderInfo examine(const std::vector<std::uint8_t>& data) {
    return examine(data.data(), data.size());
}

// ---- translation pairs

// Two inverse permutations of 0..255.
struct TranslationPair {
    std::array<std::uint8_t, 256> ebcdicToAscii{};
    std::array<std::uint8_t, 256> asciiToEbcdic{};
};

// The pair options choose (their code pages and country; the default pair when none is
// given). Invalid values raise the Error that a coding with these options would raise. With
// unicode, a page of UTF-8 text alone (1047, 1140 to 1149) has no pair: "Invalid Code Page
// Pair".
NARVO_API TranslationPair translationPair(const Options& options);
// The lines the program shows for a chosen pair in host text mode: "Codepages: From ..." and,
// when countries use the pair, "Country: ..." or "Countries: ...". compressing chooses the
// direction of the first line. Empty for the default pair, of which the program shows none;
// with unicode, the program's lines of -u ("Codepages: From UTF-8 To 037 (Unicode -->
// EBCDIC)." also for the default page).
NARVO_API std::vector<std::string> codePageReport(const Options& options, bool compressing);

// The library's version, such as "2.1.4".
NARVO_API const char* version();

}  // namespace narvo
