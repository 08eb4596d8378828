// File headers: what compression writes, how decompression validates (each message, in its
// order), the record length update, and the raw read used by autoselection.
#include <gtest/gtest.h>

#include "common/bit_stream.h"
#include "common/fatal.h"
#include "driver/files.h"
#include "driver/run_options.h"
#include "header/file_header.h"
#include "test_support.h"

using namespace narvo;
using narvo::test::Bytes;

namespace {

// Runs the header writer against a memory sink and returns what reached it. The flush comes before
// the bytes are read, because the writer may still hold bits that have not reached the sink.
Bytes headerOf(RunOptions options) {
    MemorySink sink;
    BitWriter writer(&sink);
    writeFileHeader(writer, options);
    writer.flush();
    return sink.bytes;
}

// The message of the fatal error that checking these bytes raises, or "" when they pass.
std::string checkMessage(const Bytes& bytes, RunOptions& options, uint8_t expected,
                         HeaderForm form) {
    MemorySource source(bytes);
    // The name given here is the one quoted in the "Incomplete" messages that the short-input rows
    // expect.
    BitReader reader(source, "in.spk");
    try {
        checkFileHeader(reader, options, expected, form);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

}  // namespace

// The defaults are the text case: byte 1 is 1 for variable records, and bytes 2-3 hold the length
// high byte first, so 256 is 1, 0. The fixed binary case puts 0 in byte 1 and 80 in byte 3. The
// native header is four bytes and carries no record settings.
TEST(FileHeader, WrittenPerMode) {
    RunOptions native;
    native.hostCompatible = false;
    EXPECT_EQ(headerOf(native), (Bytes{0x01, 0x89, 0x69, 0xA5}));
    RunOptions text;
    EXPECT_EQ(headerOf(text), (Bytes{5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    RunOptions fixed;
    fixed.textMode = false;
    fixed.variableRecords = false;
    fixed.recordLength = 80;
    EXPECT_EQ(headerOf(fixed), (Bytes{5, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FileHeader, HostChecksInOrder) {
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // An empty message means the header is accepted. A row with two faults pins the order of the
    // checks: 5, 2, 0, 0 has a bad block flag and a zero length, and the flag is reported.
    const std::vector<Case> cases = {
        {{5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Narvo Version Flag"},
        {{7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Narvo Version Flag"},
        // The block flag is judged before the record lengths.
        {{5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Fixed/Variable Block Flag"},
        {{5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Zero Record Length"},
        {{5, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0, 1}, "Invalid File Header: Ambiguous Record Length"},
        {{5, 1, 0, 80, 0x01, 0, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Non-Zero Filler 1"},
        {{5, 1, 0, 80, 0, 7, 0, 0, 0, 0, 0, 0}, "Invalid File Header: Non-Zero Filler 1"},
        {{5, 1, 0, 80, 0, 0, 0, 9, 0, 0, 0, 0}, "Invalid File Header: Non-Zero Filler 2"},
        // The MVS form carries any ratio and block size.
        {{5, 0, 0, 80, 0x04, 0xFF, 0x12, 0x34, 0, 0, 0, 0}, ""},
        {{5, 1, 1}, "Input File \"in.spk\" Incomplete"},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, since a successful check writes record settings into them.
        RunOptions options;
        EXPECT_EQ(checkMessage(c.bytes, options, kSpackVersion, HeaderForm::host), c.message)
            << "header byte 0 = " << int(c.bytes[0]);
    }
}

TEST(FileHeader, HostCheckSetsRecordSettings) {
    RunOptions options;
    // Bytes 8-11 hold 0x00010000, which is 65536, while bytes 2-3 are zero, so the length comes
    // from the long field.
    ASSERT_EQ(
        checkMessage({2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, options, kPackVersion, HeaderForm::host),
        "");
    EXPECT_FALSE(options.variableRecords);
    EXPECT_EQ(options.recordLength, 65536u);
    // The same options are reused on purpose: the second header must replace both settings left by
    // the first. 0x012C is 300.
    ASSERT_EQ(checkMessage({5, 1, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0}, options, kSpackVersion,
                           HeaderForm::host),
              "");
    EXPECT_TRUE(options.variableRecords);
    EXPECT_EQ(options.recordLength, 300u);
}

TEST(FileHeader, NativeChecksInOrder) {
    // Version bytes 1 and 7 pass and 5 fails although kSpackVersion is passed in, so the native
    // form does not accept by that argument. Rows with several wrong bytes report the first one.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{1, 137, 105, 165}, ""},
        {{7, 137, 105, 165}, ""},
        {{5, 137, 105, 165}, "Invalid File Header: Narvo Version Flag"},
        {{1, 136, 0, 0}, "Invalid File Header: Validation Flag One"},
        {{1, 137, 104, 0}, "Invalid File Header: Validation Flag Two"},
        {{1, 137, 105, 164}, "Invalid File Header: Validation Flag Three"},
        {{1, 137, 105}, "Input File \"in.spk\" Incomplete"},
    };
    for (const auto& [bytes, message] : cases) {
        RunOptions options;
        options.hostCompatible = false;
        EXPECT_EQ(checkMessage(bytes, options, kSpackVersion, HeaderForm::native), message);
        EXPECT_EQ(options.recordLength, 256u);  // the native form changes nothing
    }
}

TEST(FileHeader, RecordLengthUpdate) {
    struct Case {
        uint32_t length;
        Bytes expected;  // bytes 2-3 and 8-11
    };
    // Lengths up to 65535 go in bytes 2-3 and larger ones in bytes 8-11, with the other field
    // zero; a header with both set is rejected as ambiguous. For example 65836 is 0x0001012C,
    // stored as 0, 1, 1, 0x2C.
    const std::vector<Case> cases = {
        {256, {0x01, 0x00, 0, 0, 0, 0}},
        {300, {0x01, 0x2C, 0, 0, 0, 0}},
        {65535, {0xFF, 0xFF, 0, 0, 0, 0}},
        {65536, {0, 0, 0x00, 0x01, 0x00, 0x00}},
        {65536 + 300, {0, 0, 0x00, 0x01, 0x01, 0x2C}},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.hasTarget = true;
        MemorySink sink;
        BitWriter writer(&sink);
        // Written with the default length 256, so byte 2 starts as 1 and the update must clear it
        // for lengths above 65535.
        writeFileHeader(writer, options);
        // Twelve bits leave 0x04 as a whole byte and four bits pending; flushed, they make two
        // bytes after the twelve of the header, hence 14.
        writer.writeBitsStrict(12, 0x041);  // some code stream after the header
        options.recordLength = c.length;
        updateRecordLength(options, writer);
        ASSERT_EQ(sink.bytes.size(), 14u);  // the pending partial byte was flushed first
        Bytes got{sink.bytes[2], sink.bytes[3],  sink.bytes[8],
                  sink.bytes[9], sink.bytes[10], sink.bytes[11]};
        EXPECT_EQ(got, c.expected) << c.length;
        // The first code byte is unchanged, so patching the header did not disturb the stream
        // behind it.
        EXPECT_EQ(sink.bytes[12], 0x04);
    }
    // Without output nothing is updated.
    RunOptions options;
    options.recordLength = 300;
    BitWriter writer(nullptr);
    updateRecordLength(options, writer);
    EXPECT_EQ(writer.byteCount(), 0u);
}

TEST(FileHeader, RawReadAndAutoselectionRules) {
    narvo::test::ScratchDir dir;
    FileHeader header;
    EXPECT_FALSE(readRawFileHeader((dir / "missing").string(), header));
    // Seven bytes are too few for the raw read, even though the first four form a valid native
    // header.
    narvo::test::writeFile(dir / "short", Bytes{1, 137, 105, 165, 0, 0, 0});
    EXPECT_FALSE(readRawFileHeader((dir / "short").string(), header));
    // Thirteen bytes: data after the twelve header bytes does not make the read fail.
    narvo::test::writeFile(dir / "host", Bytes{5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20});
    ASSERT_TRUE(readRawFileHeader((dir / "host").string(), header));
    EXPECT_TRUE(isWellFormedHostHeader(header));
    EXPECT_FALSE(hasNativeSignature(header));
    header.bytes[4] = 0x04;  // MVS form: ratio and block size may be anything
    header.bytes[5] = 0x33;
    EXPECT_TRUE(isWellFormedHostHeader(header));
    // Byte 5 still holds 0x33, so this header differs from the one just accepted in byte 4 alone.
    header.bytes[4] = 0x01;  // VM form with a non-zero flags byte
    EXPECT_FALSE(isWellFormedHostHeader(header));
}
