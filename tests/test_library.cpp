// The library's public C++ interface: the golden files through the buffer and the streaming
// calls, the automatic choice against the program's own choice on the same files, the errors
// with the program's messages, the record length update on writers that can and cannot seek,
// the header examination against the -x display, the translation pairs and their report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// Leaves every other field at its default, the direction included, so that convert() called with
// these options makes its own choice between compressing and decompressing.
Options withMode(narvo::Mode mode, uint32_t fixedLength = 0) {
    Options options;
    options.mode = mode;
    options.fixedRecordLength = fixedLength;
    return options;
}

// The record format a host file's header states (bytes 1 to 3 and 8 to 11), read directly.
RecordFormat headerRecordFormat(const Bytes& file) {
    // A flag of 1 means variable records and every other value counts as fixed. at() throws on a
    // file too short to hold the byte, so a damaged fixture ends the test instead of being read
    // past its end.
    return file.at(1) == 1 ? RecordFormat::variable : RecordFormat::fixed;
}
// Works out the length independently of the library, so that the tests have something to compare
// its answer with. Both fields are big-endian: bytes 01 2C in the short one give 300; with 00 00
// there, 00 01 11 70 in the long one gives 70000.
uint32_t headerRecordLength(const Bytes& file) {
    const uint32_t shortLength = uint32_t{file.at(2)} << 8 | file.at(3);
    // A non-zero short field wins. Zero there sends the reader to bytes 8 to 11, where lengths
    // that do not fit 16 bits are kept.
    if (shortLength != 0) return shortLength;
    return uint32_t{file.at(8)} << 24 | uint32_t{file.at(9)} << 16 | uint32_t{file.at(10)} << 8 |
           file.at(11);
}

// One row per stored compressed file. Both names are relative to the fixtures, the expected
// decompressed result stands beside the compressed file under the same name plus ".out", and a
// fixedLength of 0 means that no fixed length was asked for.
struct Golden {
    const char* input;
    const char* compressed;
    narvo::Mode mode;
    uint32_t fixedLength;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Golden; a failing case is then shown by its file name and not as a dump of the struct's bytes.
void PrintTo(const Golden& g, std::ostream* out) { *out << g.compressed; }

// The golden files of tests/fixtures with the switches that wrote them.
const Golden kGolden[] = {
    {"report.txt", "report.txt.spk", narvo::Mode::hostText, 0},
    {"report.txt", "report.txt.f500.spk", narvo::Mode::hostText, 500},
    {"data.bin", "data.bin.spk", narvo::Mode::hostBinary, 0},
    {"data.bin", "data.bin.f80.spk", narvo::Mode::hostBinary, 80},
    {"data.bin", "data.bin.n.spk", narvo::Mode::native, 0},
    {"ab.bin", "ab.bin.n.spk", narvo::Mode::native, 0},
    {"runs.bin", "runs.bin.n.spk", narvo::Mode::native, 0},
};

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized case, so
// "data.bin.f80.spk" becomes "data_bin_f80_spk". Names that differ only in punctuation would
// become equal, and equal names within a suite are refused.
std::string caseName(const std::string& file) {
    std::string name = file;
    // The cast below is needed because isalnum() is undefined for negative values, which a plain
    // char may hold.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Holds no state of its own: it ties the TEST_P bodies below to the rows of kGolden, each body
// running once for each row.
class LibraryGolden : public ::testing::TestWithParam<Golden> {};

// The compressed bytes must match the stored file exactly, so any change to the coder's output
// shows up here, even one that would still decompress correctly.
TEST_P(LibraryGolden, BufferCompressionGivesTheStoredBytes) {
    const Golden& g = GetParam();
    const Result result = compress(readFile(fixture(g.input)), withMode(g.mode, g.fixedLength));
    EXPECT_EQ(result.bytes, readFile(fixture(g.compressed)));
    EXPECT_EQ(result.outcome.direction, Direction::compress);
    EXPECT_EQ(result.outcome.format, Format::spack);
    EXPECT_EQ(result.outcome.mode, g.mode);
    // The counts cover the whole files: the input in full, and the output with its header.
    EXPECT_EQ(result.outcome.bytesRead, readFile(fixture(g.input)).size());
    EXPECT_EQ(result.outcome.bytesWritten, result.bytes.size());
}

// Runs the same rows through the streaming call. The test opens and closes the descriptors itself,
// and it reads the target back by name only after both are closed.
TEST_P(LibraryGolden, StreamedCompressionBetweenFileDescriptorsGivesTheStoredBytes) {
    const Golden& g = GetParam();
    ScratchDir dir;
    const int in = ::open(fixture(g.input).c_str(), O_RDONLY);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    FdReader reader(in);
    FdWriter writer(out);
    const Outcome outcome = compress(reader, writer, withMode(g.mode, g.fixedLength));
    ::close(in);
    ::close(out);
    EXPECT_EQ(readFile(dir / "out"), readFile(fixture(g.compressed)));
    EXPECT_EQ(outcome.direction, Direction::compress);
}

// Compared with a stored result and not with the original input, since a coding with fixed records
// need not give the original bytes back.
TEST_P(LibraryGolden, BufferDecompressionGivesTheStoredResult) {
    const Golden& g = GetParam();
    const Bytes file = readFile(fixture(g.compressed));
    // Only the mode is passed. The fixed length of the row is left out on purpose: the decoder has
    // to take the record format and length from the header.
    const Result result = decompress(file, withMode(g.mode));
    EXPECT_EQ(result.bytes, readFile(fixture(std::string(g.compressed) + ".out")));
    EXPECT_EQ(result.outcome.direction, Direction::decompress);
    EXPECT_EQ(result.outcome.mode, g.mode);
    // The two helper functions read the host header's layout, so rows in native mode skip the
    // record fields.
    if (g.mode != narvo::Mode::native) {
        EXPECT_EQ(result.outcome.recordFormat, headerRecordFormat(file));
        EXPECT_EQ(result.outcome.recordLength, headerRecordLength(file));
    }
}

// Both ends are standard streams here. The input is opened as binary so that no platform's
// line-end translation can touch the compressed bytes.
TEST_P(LibraryGolden, StreamedDecompressionBetweenStandardStreamsGivesTheStoredResult) {
    const Golden& g = GetParam();
    std::ifstream in(fixture(g.compressed), std::ios::binary);
    std::ostringstream out;
    StreamReader reader(in);
    StreamWriter writer(out);
    decompress(reader, writer, withMode(g.mode));
    const std::string text = out.str();
    EXPECT_EQ(Bytes(text.begin(), text.end()),
              readFile(fixture(std::string(g.compressed) + ".out")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LibraryGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return caseName(info.param.compressed); });

// PACK files, which the library only reads.
TEST(LibraryPack, PackFilesDecompressToTheStoredResults) {
    struct Case {
        const char* file;
        narvo::Mode mode;
    };
    // The library offers no way here to write this format, so the expected bytes come from stored
    // files, and the record fields are checked against the header as read by the helper functions.
    for (const Case& c : {Case{"report.txt.pack", narvo::Mode::hostText},
                          Case{"data.bin.f80.pack", narvo::Mode::hostBinary}}) {
        const Bytes file = readFile(fixture(c.file));
        const Result result = decompress(file, withMode(c.mode));
        EXPECT_EQ(result.bytes, readFile(fixture(std::string(c.file) + ".out"))) << c.file;
        EXPECT_EQ(result.outcome.format, Format::pack) << c.file;
        EXPECT_EQ(result.outcome.recordFormat, headerRecordFormat(file)) << c.file;
        EXPECT_EQ(result.outcome.recordLength, headerRecordLength(file)) << c.file;
    }
}

// A reader that hands out its bytes a few at a time, as pipes and sockets may.
class TrickleReader final : public Reader {
public:
    // Keeps a reference and not a copy, so the bytes must outlive the reader; do not pass a
    // temporary.
    explicit TrickleReader(const Bytes& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
        // Gives the smallest of what was asked, what is left and a size of 1 to 5 that depends on
        // the position. From the start the reads give 1, 2, 4, 3, 1 and 2 bytes, so a 12-byte
        // header arrives in six pieces. At the end nothing is left and the result is 0, which
        // marks the end of the input.
        const std::size_t n = std::min({size, bytes_.size() - position_, 1 + position_ % 5});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, data);
        position_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    std::size_t position_ = 0;
};

// The automatic choice, compared with the choice and the result of the program itself on a
// copy of the same file with the same switches.
struct Choice {
    const char* file;
    narvo::Mode mode;
    const char* switchText;  // the program's switch for the mode, "" for host text
    Direction direction;
    Format format;
    // The mode the call must report. It differs from the requested mode in the one row where a
    // native file is met in host text mode.
    narvo::Mode chosenMode;
};

void PrintTo(const Choice& c, std::ostream* out) { *out << c.file << ' ' << c.switchText; }

// data.bin.n.spk stands here under all three modes, and only the mode changes the expected answer:
// host text and native decompress it, host binary compresses it once more.
const Choice kChoices[] = {
    {"report.txt", narvo::Mode::hostText, "", Direction::compress, Format::spack,
     narvo::Mode::hostText},
    {"report.txt.spk", narvo::Mode::hostText, "", Direction::decompress, Format::spack,
     narvo::Mode::hostText},
    {"report.txt.pack", narvo::Mode::hostText, "", Direction::decompress, Format::pack,
     narvo::Mode::hostText},
    {"data.bin.f80.spk", narvo::Mode::hostBinary, "-b", Direction::decompress, Format::spack,
     narvo::Mode::hostBinary},
    {"data.bin.f80.pack", narvo::Mode::hostBinary, "-b", Direction::decompress, Format::pack,
     narvo::Mode::hostBinary},
    // A native file met in host text mode is decompressed in native mode.
    {"data.bin.n.spk", narvo::Mode::hostText, "", Direction::decompress, Format::spack,
     narvo::Mode::native},
    // ... but in host binary mode it is compressed again, and so is a host file in native mode.
    {"data.bin.n.spk", narvo::Mode::hostBinary, "-b", Direction::compress, Format::spack,
     narvo::Mode::hostBinary},
    {"report.txt.spk", narvo::Mode::native, "-n", Direction::compress, Format::spack,
     narvo::Mode::native},
    {"data.bin.n.spk", narvo::Mode::native, "-n", Direction::decompress, Format::spack,
     narvo::Mode::native},
};

// Stateless like LibraryGolden; the rows come from kChoices.
class LibraryChoice : public ::testing::TestWithParam<Choice> {};

// The program runs first on a copy of the file, and the target it writes is the reference for both
// the buffer call and the streaming call. The row's own expectations then pin down the choice
// itself, so program and library cannot drift together unnoticed.
TEST_P(LibraryChoice, AutomaticDirectionChoosesAsTheProgramDoes) {
    const Choice& c = GetParam();
    const Bytes input = readFile(fixture(c.file));

    ScratchDir dir;
    writeFile(dir / "source", input);
    std::vector<std::string> args = {"source", "target"};
    // Host text has no switch. Nothing is appended for it, since an empty string would reach the
    // program as an argument of its own.
    if (*c.switchText != '\0') args.push_back(c.switchText);
    const RunResult run = runNarvo(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const Bytes programResult = readFile(dir / "target");

    // No direction is set here: the choice under test is the one convert() makes from the input
    // and the mode.
    const Result buffered = convert(input, withMode(c.mode));
    EXPECT_EQ(buffered.outcome.direction, c.direction);
    EXPECT_EQ(buffered.outcome.format, c.format);
    EXPECT_EQ(buffered.outcome.mode, c.chosenMode);
    EXPECT_EQ(buffered.bytes, programResult);
    // The program names its choice in its running commentary.
    const bool programCompressed = run.output.find("Encoded ") != std::string::npos;
    EXPECT_EQ(programCompressed, c.direction == Direction::compress) << run.output;

    // Streamed in small pieces, the header test must still see the whole header.
    TrickleReader reader(input);
    // The writer puts its output into this buffer, which the test owns and reads after the call.
    Bytes streamed;
    BufferWriter writer(streamed);
    const Outcome outcome = convert(reader, writer, withMode(c.mode));
    EXPECT_EQ(outcome.direction, c.direction);
    EXPECT_EQ(outcome.mode, c.chosenMode);
    EXPECT_EQ(streamed, programResult);
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryChoice, ::testing::ValuesIn(kChoices), [](const auto& info) {
    // The switch is part of the name because the same file is tried under several modes:
    // data_bin_n_spk_t, data_bin_n_spk_b and data_bin_n_spk_n. The + 1 skips the dash; for the
    // empty switch it would step past the terminator, hence the fixed "t".
    return caseName(std::string(info.param.file) + "_" +
                    (*info.param.switchText ? info.param.switchText + 1 : "t"));
});

// What raises which message. Damaged inputs are also run through the program, which must show
// the same message in its banner line.
struct Failure {
    const char* name;
    Bytes input;
    Options options;
    // Kept apart from the options and merged in by withDirection(), so that the second test below
    // can also turn it into a switch of the program.
    Direction direction;
    const char* message;
};

// Works on its own copy of the options, so the row's options stay as they were; a direction
// already set in them is overwritten.
Options withDirection(Direction direction, Options options = {}) {
    options.direction = direction;
    return options;
}

// Builds the rows afresh on each call, for the two tests that walk through them. The truncated row
// keeps 40 bytes, the 12-byte header and 28 bytes of data, so the header is still recognized and
// the fault is met only while decoding.
std::vector<Failure> failures() {
    const Bytes spk = readFile(fixture("report.txt.spk"));
    // A valid header to build on: label 5, variable records, and a record length of 256 (01 00) in
    // bytes 2 and 3.
    const Bytes hostHeader = {5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes invalidCode = hostHeader;  // a first code of 4095, beyond the fixed codes
    // The first twelve bits, FF and the upper half of F0, are all ones: 4095.
    invalidCode.insert(invalidCode.end(), {0xFF, 0xF0, 0x00});
    Bytes badFlag = hostHeader;
    // Only this byte is spoilt. The row forces decompression, so that the bad flag has to be
    // reported; with the automatic choice an unfit header can be taken as plain input to compress.
    badFlag[1] = 2;
    Options ebcdic, ascii, country, fixed;
    ebcdic.ebcdicCodePage = 437;
    ascii.asciiCodePage = 37;
    country.country = "XX";
    fixed.mode = narvo::Mode::hostBinary;
    // One more than the largest length allowed, 65535.
    fixed.fixedRecordLength = 65536;
    return {
        {"truncated",
         Bytes(spk.begin(), spk.begin() + 40),
         {},
         Direction::automatic,
         "Input File \"source\" Incomplete"},
        {"invalid code", invalidCode, {}, Direction::automatic, "Invalid Code In Compressed Data"},
        {"forced on text",
         readFile(fixture("report.txt")),
         {},
         Direction::decompress,
         "Invalid File Header: Narvo Version Flag"},
        {"variable block flag 2",
         badFlag,
         {},
         Direction::decompress,
         "Invalid File Header: Fixed/Variable Block Flag"},
        {"native file in host binary mode", readFile(fixture("data.bin.n.spk")),
         withMode(narvo::Mode::hostBinary), Direction::decompress,
         "Invalid File Header: Narvo Version Flag"},
        {"ASCII page as EBCDIC page", spk, ebcdic, Direction::automatic,
         "Invalid EBCDIC Code Page"},
        {"EBCDIC page as ASCII page", spk, ascii, Direction::automatic, "Invalid ASCII Code Page"},
        {"unknown country", spk, country, Direction::automatic, "Invalid Country Code"},
        {"record length beyond 65535", spk, fixed, Direction::compress,
         "Invalid Fixed Record Length"},
    };
}

// Each row must throw the library's Error with exactly this text. ADD_FAILURE() does not throw, so
// a row that raises nothing is recorded and the loop goes on to the next one.
TEST(LibraryErrors, FailuresRaiseTheProgramsMessages) {
    for (const Failure& f : failures()) {
        try {
            // The options name no source, so messages that mention the input must use the name
            // "source".
            convert(f.input, withDirection(f.direction, f.options));
            ADD_FAILURE() << f.name << ": no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), f.message) << f.name;
        }
    }
}

// Of the nine rows, the five with damaged or unsuitable input remain after the filter below; their
// direction and mode are turned into switches.
TEST(LibraryErrors, TheProgramShowsTheSameMessagesForTheSameDamage) {
    for (const Failure& f : failures()) {
        // These four fields mark the rows whose fault lies in the options and not in the input.
        if (f.options.ebcdicCodePage != 0 || f.options.asciiCodePage != 0 ||
            !f.options.country.empty() || f.options.fixedRecordLength != 0)
            continue;  // the program marks bad switch values on its usage screen instead
        ScratchDir dir;
        writeFile(dir / "source", f.input);
        std::vector<std::string> args = {"source", "target"};
        // Automatic needs no switch, and the row that forces compression was skipped above, so
        // only -d has to be handled.
        if (f.direction == Direction::decompress) args.push_back("-d");
        if (f.options.mode == narvo::Mode::hostBinary) args.push_back("-b");
        const RunResult run = runNarvo(args, dir.path());
        // A failed run must also be visible to scripts by its exit status, not only by the banner.
        EXPECT_EQ(run.status, 1) << f.name;
        // The file is named "source" there too.
        EXPECT_NE(run.output.find(std::string("*** ") + f.message + ", use \"-h\" for help ***"),
                  std::string::npos)
            << f.name << "\n"
            << run.output;
    }
}

// A caller that reads from memory has no file name, so it supplies the one to be shown; the same
// 40-byte cut as in failures() brings up a message that contains it.
TEST(LibraryErrors, TheSourceNameOfTheOptionsNamesTheInput) {
    const Bytes spk = readFile(fixture("report.txt.spk"));
    Options options;
    options.sourceName = "download.spk";
    try {
        decompress(Bytes(spk.begin(), spk.begin() + 40), options);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Input File \"download.spk\" Incomplete");
    }
}

// A writer that cannot seek, like a pipe.
class AppendOnlyWriter final : public Writer {
public:
    // Takes everything it is given. The class does not override rewrite() and so keeps the
    // behaviour of the base class, which makes compress() fail when the header has to be changed
    // afterwards.
    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return size;
    }
    Bytes bytes;
};

// The middle line is the longest as long as the argument is above 10, the length of "short line".
// The line ends do not count towards the record length: an argument of 300 gives a record length
// of 300.
std::string textWithLongestLine(size_t longest) {
    return "short line\r\n" + std::string(longest, 'x') + "\r\nlast\r\n";
}

// The longest line is known only once the input has been read, so the header has to be corrected
// after it was written. The two sizes cover both of its fields: 300 fits the short 16-bit length,
// 70000 needs the long one.
TEST(LibraryRecordLength, SeekableWritersReceiveTheLongestLineAsTheProgramWritesIt) {
    for (size_t longest : {size_t{300}, size_t{70000}}) {
        const std::string text = textWithLongestLine(longest);
        ScratchDir dir;
        writeFile(dir / "source", text);
        ASSERT_EQ(runNarvo({"source", "target"}, dir.path()).status, 0);
        const Bytes programResult = readFile(dir / "target");
        // Makes sure that the reference itself carries the expected length, before the library's
        // three outputs are compared with it.
        ASSERT_EQ(headerRecordLength(programResult), longest);

        const Bytes input = toBytes(text);
        const Result buffered = compress(input);
        EXPECT_EQ(buffered.bytes, programResult) << longest;
        EXPECT_EQ(buffered.outcome.recordLength, longest);

        // A stream that already holds other bytes: the rewrite lands after them.
        std::ostringstream stream;
        // The compressed data now starts at stream position 6, so bytes 2 and 3 of the header lie
        // at 8 and 9. A writer that took the rewrite offset from the start of the stream would
        // damage the prefix and leave the header uncorrected.
        stream << "prefix";
        BufferReader reader(input.data(), input.size());
        StreamWriter streamWriter(stream);
        compress(reader, streamWriter);
        EXPECT_EQ(stream.str().substr(0, 6), "prefix");
        const std::string streamed = stream.str().substr(6);
        EXPECT_EQ(Bytes(streamed.begin(), streamed.end()), programResult) << longest;

        const int fd = ::open((dir / "fd").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The same situation for a descriptor: two bytes come first, so the output starts at file
        // offset 2 and rewrites have to be counted from there.
        ASSERT_EQ(::write(fd, "ab", 2), 2);
        BufferReader fdInput(input.data(), input.size());
        FdWriter fdWriter(fd);
        compress(fdInput, fdWriter);
        ::close(fd);
        Bytes expected = toBytes("ab");
        expected.insert(expected.end(), programResult.begin(), programResult.end());
        EXPECT_EQ(readFile(dir / "fd"), expected) << longest;
    }
}

TEST(LibraryRecordLength, AWriterThatCannotSeekServesUnlessTheRecordLengthChanges) {
    // A longest line of 256 matches the record length the header is first written with, so no
    // rewrite is needed and the writer's lack of one goes unnoticed.
    const Bytes shortLines = toBytes(textWithLongestLine(256));
    BufferReader shortReader(shortLines.data(), shortLines.size());
    AppendOnlyWriter shortWriter;
    compress(shortReader, shortWriter);
    // The buffer call can change its output afterwards, so equal bytes show that the append-only
    // result is complete.
    EXPECT_EQ(shortWriter.bytes, compress(shortLines).bytes);

    // One byte more and the length in the header has to change, which this writer cannot do; the
    // call must report that and not leave a wrong length behind silently.
    const Bytes longLines = toBytes(textWithLongestLine(257));
    BufferReader longReader(longLines.data(), longLines.size());
    AppendOnlyWriter longWriter;
    try {
        compress(longReader, longWriter);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Record Length Cannot Be Updated In Target");
    }

    // A pipe is such a writer.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdWriter pipeWriter(fds[1]);
    // Offset 2 with two bytes is the place of the short record length. The writer must answer
    // false, by which its caller learns that the target cannot be changed.
    EXPECT_FALSE(pipeWriter.rewrite(2, shortLines.data(), 2));
    ::close(fds[0]);
    ::close(fds[1]);
}

// Made-up host text of any length, generated as it is read.
class GeneratedText final : public Reader {
public:
    explicit GeneratedText(uint64_t size) : left_(size) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, left_));
        for (std::size_t i = 0; i < n; ++i, ++position_) {
            const uint64_t line = position_ / 64;
            const uint64_t column = position_ % 64;
            data[i] = column == 62 ? '\r'
                      : column == 63
                          ? '\n'
                          : static_cast<std::uint8_t>('a' + (line * 7 + column * column) % 26);
        }
        left_ -= n;
        return n;
    }

private:
    uint64_t left_;
    uint64_t position_ = 0;
};

// Keeps a count and the first bytes, so that the test itself holds nothing large.
class CountingWriter final : public Writer {
public:
    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        // Twelve bytes are the whole header; later bytes are only counted.
        for (std::size_t i = 0; i < size && head.size() < 12; ++i) head.push_back(data[i]);
        count += size;
        return size;
    }
    // Applies the part of the change that falls into the kept bytes and ignores the rest. The
    // count stays as it is, because a rewrite replaces bytes and adds none.
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        for (std::size_t i = 0; i < size && offset + i < head.size(); ++i)
            head[offset + i] = data[i];
        return true;
    }
    uint64_t count = 0;
    Bytes head;
};

// The highest resident size the process has reached so far, which Linux gives in KiB. It never
// falls, so a difference of two calls shows only growth beyond the earlier peak.
long peakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Compresses 48 MiB that are generated on one side and merely counted on the other, so a large
// rise in the peak can only come from the library holding on to data.
TEST(LibraryStreaming, AStreamedCodingHoldsNeitherItsInputNorItsOutput) {
    constexpr uint64_t kSize = 48u << 20;
    // One small coding first, so that the program's one-time costs are in the baseline.
    GeneratedText warmInput(1 << 16);
    CountingWriter warmOutput;
    compress(warmInput, warmOutput);
    // Taken after the small coding and before the large one; the order matters because the peak
    // cannot go down again.
    const long before = peakResidentKib();

    GeneratedText input(kSize);
    CountingWriter output;
    const Outcome outcome = compress(input, output);
    EXPECT_EQ(outcome.bytesRead, kSize);
    EXPECT_EQ(outcome.bytesWritten, output.count);
    EXPECT_GT(output.count, 0u);
    EXPECT_EQ(output.head.at(0), 5);
    // Far less than the 48 MiB that passed through: the blocks and the dictionary only.
    EXPECT_LT(peakResidentKib() - before, 8 * 1024);
}

// The lines of a run's output as text, without the centring.
std::vector<std::string> strippedLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Carriage returns go first, wherever they stand in the line, because getline() removes
        // only the line feed.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // For a line of nothing but spaces the search returns npos and the whole line is erased.
        // That is how a padded blank line comes to equal the empty string expected before the
        // verdict.
        line.erase(0, line.find_first_not_of(' '));
        lines.push_back(line);
    }
    return lines;
}

TEST(LibraryExamine, FieldsVerdictAndLinesMatchTheProgramsDisplay) {
    struct Case {
        const char* file;
        HeaderKind kind;
        bool valid;
        const char* verdict;
    };
    // The last row is plain text: examine() does not throw for a header it does not recognize but
    // returns a verdict with valid set to false.
    const Case cases[] = {
        {"report.txt.spk", HeaderKind::host, true,
         "Header Indicates Compatible VM Host \"(SPACK\" Format"},
        {"report.txt.pack", HeaderKind::host, true,
         "Header Indicates Compatible VM Host \"(PACK\" Format"},
        {"data.bin.n.spk", HeaderKind::native, true,
         "Header Indicates Native Univeral Binary Format"},
        {"report.txt", HeaderKind::invalid, false, "Version Label Flag Is Invalid"},
    };
    for (const Case& c : cases) {
        const Bytes file = readFile(fixture(c.file));
        const HeaderInfo info = examine(file);
        EXPECT_EQ(info.kind, c.kind) << c.file;
        EXPECT_EQ(info.valid, c.valid) << c.file;
        EXPECT_EQ(info.verdict, c.verdict) << c.file;
        EXPECT_EQ(info.versionLabel, file[0]) << c.file;
        EXPECT_TRUE(std::equal(info.bytes.begin(), info.bytes.end(), file.begin())) << c.file;
        if (c.kind == HeaderKind::host) {
            EXPECT_EQ(info.variableBlockFlag, file[1]) << c.file;
            // Reading only the short field is enough for the stored host files used here; a header
            // with the long length would need headerRecordLength().
            EXPECT_EQ(info.recordLength, uint32_t{file[2]} << 8 | file[3]) << c.file;
            EXPECT_FALSE(info.mvsForm) << c.file;
        }

        // The program's display holds the same lines, then an empty line and the verdict.
        ScratchDir dir;
        writeFile(dir / "source", file);
        const std::vector<std::string> shown =
            strippedLines(runNarvo({"source", "-x"}, dir.path()).output);
        // Rebuilds the block of lines the display should contain, from what examine() returned.
        std::vector<std::string> expected = info.lines;
        expected.push_back("");
        expected.push_back(info.verdict);
        ASSERT_FALSE(info.lines.empty()) << c.file;
        // The display may begin with other output, so the block is looked for by its first line.
        // The check before this keeps front() from being called on an empty vector, and the two
        // after it keep the range below within the shown lines.
        const auto first = std::find(shown.begin(), shown.end(), info.lines.front());
        ASSERT_NE(first, shown.end()) << c.file;
        ASSERT_GE(static_cast<size_t>(shown.end() - first), expected.size()) << c.file;
        EXPECT_EQ(
            std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())),
            expected)
            << c.file;
    }
}

TEST(LibraryExamine, AnMvsHeaderShowsItsRatioAndBlockSize) {
    // Bytes 2 and 3 give the record length 80, byte 5 the ratio 7, and bytes 6 and 7 the block
    // size, 0x1234 in big-endian order.
    const Bytes header = {5, 0, 0, 80, 0x04, 7, 0x12, 0x34, 0, 0, 0, 0};
    const HeaderInfo info = examine(header);
    EXPECT_TRUE(info.mvsForm);
    EXPECT_EQ(info.ratio, 7);
    EXPECT_EQ(info.blockSize, 0x1234);
    EXPECT_EQ(info.recordLength, 80);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.verdict, "Header Indicates Compatible MVS Host \"SPACK\" Format");
}

TEST(LibraryExamine, FewerThanTwelveBytesCannotBeExamined) {
    try {
        // Unlike twelve unsuitable bytes, which get a verdict, an input too short to hold a header
        // is an error.
        examine(Bytes{5, 1, 1, 0});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unable to read file header");
    }
}

// Code points of published mappings (Python's cp037, cp437, cp500 and cp850 codecs).
TEST(LibraryTranslation, PairsMapCharactersAsThePublishedCodePages) {
    struct Mapping {
        uint8_t ebcdic;
        uint8_t ascii;
    };
    struct Case {
        int ebcdicPage;
        int asciiPage;
        std::vector<Mapping> mappings;
    };
    const Case cases[] = {
        {37,
         437,
         {{0xC1, 0x41},
          {0x81, 0x61},
          {0xF9, 0x39},
          {0x5A, 0x21},
          {0x4A, 0x9B},
          {0x43, 0x84},
          {0x63, 0x8E},
          {0x59, 0xE1},
          {0x5B, 0x24},
          {0x7C, 0x40}}},
        {500,
         850,
         {{0xC1, 0x41}, {0x4A, 0x5B}, {0x5A, 0x5D}, {0x4F, 0x21}, {0xB0, 0xBD}, {0x51, 0x82}}},
    };
    for (const Case& c : cases) {
        Options options;
        options.ebcdicCodePage = c.ebcdicPage;
        options.asciiCodePage = c.asciiPage;
        const TranslationPair pair = translationPair(options);
        // Each pair of codes is checked in both tables, so a table that is right in one direction
        // only does not pass.
        for (const Mapping& m : c.mappings) {
            EXPECT_EQ(pair.ebcdicToAscii[m.ebcdic], m.ascii)
                << c.ebcdicPage << " " << int(m.ebcdic);
            EXPECT_EQ(pair.asciiToEbcdic[m.ascii], m.ebcdic) << c.asciiPage << " " << int(m.ascii);
        }
        // Going to ASCII and back must return each of the 256 values. No two bytes can then share
        // a translation, so the two tables are exact inverses and no character is lost on the way.
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(pair.asciiToEbcdic[pair.ebcdicToAscii[static_cast<size_t>(b)]], b);
    }
    // A country is a shorthand for a pair of pages: "us" must give the same table as naming 37 and
    // 437.
    Options us;
    us.country = "us";
    Options pages;
    pages.ebcdicCodePage = 37;
    pages.asciiCodePage = 437;
    EXPECT_EQ(translationPair(us).ebcdicToAscii, translationPair(pages).ebcdicToAscii);
}

TEST(LibraryTranslation, AChosenPairTranslatesTheCodingAsTheProgramsSwitches) {
    // The literal is split before the "e" because a hexadecimal escape takes in all hex digits
    // that follow it, and "\xE1e" would be read as one number too large for a char.
    const std::string text =
        "[Gr\x81\xE1"
        "e] | caf\x82\r\n";  // 437: u umlaut, sharp s, e acute
    ScratchDir dir;
    writeFile(dir / "source", text);
    // The switch -lge and the country "ge" in the options below must select the same pair; the
    // bytes compared are the compressed ones, which hold the translated text.
    ASSERT_EQ(runNarvo({"source", "target", "-lge"}, dir.path()).status, 0);
    Options options;
    options.country = "ge";
    EXPECT_EQ(compress(toBytes(text), options).bytes, readFile(dir / "target"));
}

TEST(LibraryTranslation, ReportLinesAreThoseOfTheProgram) {
    Options us;
    us.country = "us";
    // The second argument says whether the coding compresses, which decides the order: ASCII to
    // EBCDIC here, EBCDIC to ASCII for the French case below. Page 37 is written with three
    // digits, as 037.
    EXPECT_EQ(codePageReport(us, true),
              (std::vector<std::string>{"Codepages: From 437 To 037 (ASCII --> EBCDIC).",
                                        "Countries: Australia, New Zealand, South Africa, United "
                                        "States."}));
    Options fr;
    fr.country = "FR";
    EXPECT_EQ(codePageReport(fr, false),
              (std::vector<std::string>{"Codepages: From 297 To 850 (EBCDIC --> ASCII).",
                                        "Country: France."}));
    // A pair of pages chosen by number that no country in the report goes with: the line of
    // countries is left out and not printed empty.
    Options unused;
    unused.ebcdicCodePage = 37;
    unused.asciiCodePage = 852;
    EXPECT_EQ(codePageReport(unused, true),
              (std::vector<std::string>{"Codepages: From 852 To 037 (ASCII --> EBCDIC)."}));
    // With neither pages nor a country chosen there is nothing to report.
    EXPECT_TRUE(codePageReport(Options{}, true).empty());
}

// UTF-8 text (unicode, the program's -u) names its PC side as the program does, also for the
// default page and for the pages of UTF-8 text alone; each row's lines also stand in the
// program's own report of the same switches.
TEST(LibraryTranslation, ReportLinesOfUnicodeTextAreThoseOfTheProgram) {
    struct Case {
        int ebcdicPage;
        const char* country;
        std::vector<std::string> switches;
        bool compressing;
        std::vector<std::string> lines;
    };
    // An ebcdicPage of 0 means that none is named, so the country decides, or 037 if there is
    // none. The switches in a row must say the same as its page and country, since the two are
    // compared.
    const std::vector<Case> cases = {
        {0, "", {"-u"}, true, {"Codepages: From UTF-8 To 037 (Unicode --> EBCDIC)."}},
        {1047, "", {"-u", "-e1047"}, true, {"Codepages: From UTF-8 To 1047 (Unicode --> EBCDIC)."}},
        {1141, "", {"-u", "-e1141"}, true, {"Codepages: From UTF-8 To 1141 (Unicode --> EBCDIC)."}},
        {273, "", {"-u", "-e273"}, true, {"Codepages: From UTF-8 To 273 (Unicode --> EBCDIC)."}},
        {0,
         "gr",
         {"-u", "-lgr"},
         true,
         {"Codepages: From UTF-8 To 875 (Unicode --> EBCDIC).", "Country: Greece."}},
        {1047,
         "",
         {"-u", "-e1047"},
         false,
         {"Codepages: From 1047 To UTF-8 (EBCDIC --> Unicode)."}},
    };
    ScratchDir dir;
    writeFile(dir / "text.txt", "line\n");
    // Prepares the compressed file that the decompressing row reads.
    ASSERT_EQ(runNarvo({"text.txt", "text.spk", "-u", "-q"}, dir.path()).status, 0);
    for (const Case& c : cases) {
        Options options;
        options.unicode = true;
        options.ebcdicCodePage = c.ebcdicPage;
        options.country = c.country;
        EXPECT_EQ(codePageReport(options, c.compressing), c.lines) << c.switches.back();
        // The table's direction picks the input: the text is compressed, the .spk file is
        // decompressed. -q is not added, since the report is looked for in the program's output.
        std::vector<std::string> args = {c.compressing ? "text.txt" : "text.spk", "out"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        // Each row writes to the same name, so the target of the row before is removed first.
        fs::remove(dir / "out");
        const RunResult run = runNarvo(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
}

// A page of UTF-8 text alone has no pair with an ASCII page: asking for one is an error, not
// another page's pair; the pages with a pair give theirs also with unicode.
TEST(LibraryTranslation, PagesOfUnicodeTextAloneHaveNoPair) {
    // These pages serve UTF-8 text only. Since a byte table cannot stand for them,
    // translationPair() has to refuse even though unicode is set.
    for (const int page : {1047, 1140, 1149}) {
        Options options;
        options.unicode = true;
        options.ebcdicCodePage = page;
        EXPECT_THROW(
            {
                try {
                    translationPair(options);
                } catch (const Error& error) {
                    EXPECT_STREQ(error.what(), "Invalid Code Page Pair");
                    // Thrown on so that EXPECT_THROW sees it: the inner handler checks the text,
                    // the outer macro checks that an Error came at all.
                    throw;
                }
            },
            Error)
            << page;
    }
    Options unicode273;
    unicode273.unicode = true;
    unicode273.ebcdicCodePage = 273;
    Options plain273;
    plain273.ebcdicCodePage = 273;
    // Page 273 does have a pair, and setting unicode must not change it.
    EXPECT_EQ(translationPair(unicode273).asciiToEbcdic, translationPair(plain273).asciiToEbcdic);
}

}  // namespace
}  // namespace narvo::test

namespace narvo::test {
namespace {

// Options::unicode is the program's -u: the same bytes both ways, with the EBCDIC page of
// ebcdicCodePage, of the country or 037, and the program's messages for what cannot be coded.
TEST(LibraryUnicode, CodesAsTheProgramsUSwitch) {
    // Characters of two UTF-8 bytes, an empty line and a last line without a line end. The split
    // before "e" again keeps the hex escape from running on into the next letter.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e\ncaf\xC3\xA9 \xC3\xB1\n\nend";
    const struct {
        std::vector<std::string> switches;
        int ebcdicPage;
        std::string country;
    } cases[] = {{{"-u"}, 0, ""}, {{"-u", "-e500"}, 500, ""}, {{"-u", "-lfr"}, 0, "fr"}};
    for (const auto& c : cases) {
        ScratchDir dir;
        writeFile(dir / "source", text);
        // The direction is forced with -c, and with -d further down, to match the library calls
        // compress() and decompress(), which make no choice either.
        std::vector<std::string> args = {"source", "target", "-c"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        ASSERT_EQ(runNarvo(args, dir.path()).status, 0);
        Options options;
        options.unicode = true;
        options.ebcdicCodePage = c.ebcdicPage;
        options.country = c.country;
        const Bytes compressed = compress(toBytes(text), options).bytes;
        EXPECT_EQ(compressed, readFile(dir / "target")) << c.switches.back();
        writeFile(dir / "packed", compressed);
        args = {"packed", "restored", "-d"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        ASSERT_EQ(runNarvo(args, dir.path()).status, 0);
        // Compared with what the program restores and not with the original text, so that both
        // sides are held to the same result.
        EXPECT_EQ(decompress(compressed, options).bytes, readFile(dir / "restored"));
    }
    // A character the page lacks: the program's message.
    ScratchDir dir;
    // The three bytes E2 82 AC are the euro sign, U+20AC, for which page 037 has no code. The
    // message names the character, the line and the page in use.
    writeFile(dir / "euro", std::string("price \xE2\x82\xAC\n"));
    const RunResult run = runNarvo({"euro", "out", "-c", "-u"}, dir.path());
    Options options;
    options.unicode = true;
    try {
        compress(toBytes("price \xE2\x82\xAC\n"), options);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Character U+20AC In Line 1 Not In Code Page 037");
        EXPECT_NE(run.output.find(fatalLine(error.what())), std::string::npos) << run.output;
    }
}

// A reader that claims more bytes than it was asked for has failed: every call that reads
// through one stops with the read failure, in every direction.
TEST(LibraryReader, ClaimingMoreThanAskedIsAReadFailure) {
    class Claiming final : public Reader {
    public:
        std::size_t read(std::uint8_t* data, std::size_t size) override {
            // Fills exactly the space that was offered, so the buffer is not overrun; only the
            // returned count is wrong.
            std::fill_n(data, size, 'a');
            return size + 1;
        }
    };
    // Three directions by three modes, nine calls in all, since a reader may first be used by the
    // header test or directly by a coder.
    for (Direction direction : {Direction::compress, Direction::decompress, Direction::automatic}) {
        for (Mode mode : {Mode::hostText, Mode::hostBinary, Mode::native}) {
            Claiming reader;
            Bytes out;
            BufferWriter writer(out);
            Options options;
            options.mode = mode;
            options.direction = direction;
            try {
                convert(reader, writer, options);
                ADD_FAILURE() << "no error";
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "Error Reading Source File");
            }
        }
    }
}

// The output limit in the Reader/Writer and the C calls: the first maxOutput bytes, then the
// limit's own message; exactly the limit is no failure.
TEST(LibraryLimit, OutputLimitHoldsInEveryCall) {
    const Bytes file = readFile(fixture("report.txt.spk"));
    const Bytes text = readFile(fixture("report.txt.spk.out"));
    // Both limits must lie below the size of the decoded text: the call would not fail otherwise,
    // and the comparison with the start of the text further down would run past its end.
    for (std::uint64_t limit : {std::uint64_t{5}, std::uint64_t{40000}}) {
        Options options;
        options.maxOutput = limit;
        BufferReader reader(file.data(), file.size());
        Bytes out;
        BufferWriter writer(out);
        try {
            decompress(reader, writer, options);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Output Exceeds " + std::to_string(limit) + " Bytes");
        }
        // The output up to the limit has already reached the writer when the error is thrown: with
        // a limit of 5, exactly the first five bytes.
        EXPECT_EQ(out, Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(limit)));

        narvo_options c;
        // Sets every option to its default before one is changed; an uninitialized C struct would
        // hold arbitrary values.
        narvo_options_init(&c);
        c.max_output = limit;
        unsigned char* result = nullptr;
        std::size_t size = 0;
        // The C call reports failure by -1 in place of an exception, and the text is then fetched
        // with narvo_last_error().
        EXPECT_EQ(narvo_decompress(file.data(), file.size(), &c, &result, &size), -1);
        EXPECT_EQ(std::string(narvo_last_error()),
                  "Output Exceeds " + std::to_string(limit) + " Bytes");
        // A limit equal to the full size must succeed, which fixes the boundary: only output
        // beyond the limit is an error.
        c.max_output = text.size();
        // ASSERT stops the test on failure, so that result and size are read only after a
        // successful call.
        ASSERT_EQ(narvo_decompress(file.data(), file.size(), &c, &result, &size), 0);
        EXPECT_EQ(Bytes(result, result + size), text);
        // The buffer was allocated by the library and has to be given back through the library's
        // own function.
        narvo_free(result);
    }
}

}  // namespace
}  // namespace narvo::test
