// Host binary records with descriptor words (-r) inside the codecs: the host records that a
// table of descriptor-word inputs becomes, read off the compressed file's codes with the
// format's phrase rule by a model of this test; the way back; and the faulty inputs with
// their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "rdw_support.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

constexpr uint16_t kRecordMark = 257;  // the code and symbol of EndOfRecord
constexpr size_t kLongest = 65531;     // the longest record a descriptor word counts

CodingSettings rdwSettings() {
    CodingSettings settings = codingFor(Mode::hostBinary);
    settings.rdwRecords = true;
    return settings;
}

// Codes input with -r through codec (spackCompress or spackDecompress).
template <typename Codec>
Bytes codeRdw(const Bytes& input, Codec codec) {
    CodingSettings settings = rdwSettings();
    MemorySource source(input);
    BitReader reader(source, "source");
    MemorySink sink;
    BitWriter writer(&sink);
    codec(settings, reader, writer);
    writer.flush();
    return sink.bytes;
}

Bytes compressRdw(const Bytes& input) { return codeRdw(input, spackCompress); }
Bytes decompressRdw(const Bytes& file) { return codeRdw(file, spackDecompress); }

std::string failureOf(const auto& run) {
    try {
        run();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The format's phrase rule, kept apart from the program's decoder: codes 1 to 256 are bytes
// plus one, 257 the record mark, and every code after the first defines the next phrase as
// the string of the code before it followed by its own string. The inputs below stay short
// enough that no phrase is ever recycled.
class HostFileModel {
public:
    explicit HostFileModel(const Bytes& file) : strings_(4096) { decode(file); }

    // The host records: the symbols between record marks; none for an empty stream.
    std::vector<Record> records() const {
        std::vector<Record> result;
        if (symbols_.empty()) return result;
        result.emplace_back();
        for (uint16_t s : symbols_) {
            if (s == kRecordMark)
                result.emplace_back();
            else
                result.back().push_back(static_cast<uint8_t>(s - 1));
        }
        return result;
    }

private:
    void decode(const Bytes& file) {
        for (uint16_t c = 1; c <= kRecordMark; ++c) strings_[c] = {c};
        // 12-bit codes, most significant bit first, after the 12-byte header.
        uint32_t bits = 0, held = 0;
        uint16_t previous = 0, next = 258;
        for (size_t at = 12; at < file.size(); ++at) {
            bits = bits << 8 | file[at];
            held += 8;
            if (held < 12) continue;
            held -= 12;
            const uint16_t c = static_cast<uint16_t>(bits >> held & 0xFFF);
            bits &= (1u << held) - 1;
            if (c == 0) return;
            ASSERT_FALSE(strings_[c].empty()) << "code " << c << " is not defined";
            if (previous != 0) {
                ASSERT_LT(next, 4096) << "the model holds no recycling";
                std::vector<uint16_t> joined = strings_[previous];
                joined.insert(joined.end(), strings_[c].begin(), strings_[c].end());
                strings_[next++] = std::move(joined);
            }
            symbols_.insert(symbols_.end(), strings_[c].begin(), strings_[c].end());
            previous = c;
        }
        ADD_FAILURE() << "no end code";
    }

    std::vector<std::vector<uint16_t>> strings_;
    std::vector<uint16_t> symbols_;
};

Record run(size_t size, uint32_t period, uint8_t first = 0) {
    Record r(size);
    for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(first + i % period);
    return r;
}

struct RdwCase {
    const char* name;
    std::vector<Record> records;
};

std::vector<RdwCase> rdwCases() {
    Record allBytes = run(256, 256);  // every byte value, FF and 00 among them
    Record oneMore = allBytes;
    oneMore.push_back(0xFF);
    std::vector<Record> many;
    for (uint32_t i = 0; i < 600; ++i)
        many.push_back(run(i % 7, 3, static_cast<uint8_t>(0xFD + i)));
    return {
        {"empty records", {{}, {}, {}}},
        {"empty records around others", {{}, {'a'}, {}, {}, {0xFF, 0xFF}, {}}},
        {"one byte", {{0x42}}},
        {"the escape byte alone", {{0xFF}, {0xFF, 0x00}, {0x00, 0xFF}}},
        {"256 bytes", {allBytes}},
        {"257 bytes", {oneMore}},
        {"256 and 257 bytes", {allBytes, oneMore, allBytes}},
        {"65531 bytes", {run(kLongest, 10, 0xF8)}},
        {"65531 bytes after short ones", {{1, 2, 3}, {}, run(kLongest, 9), {0xFF}}},
        {"many small", many},
    };
}

size_t longestOf(const std::vector<Record>& records) {
    size_t longest = 0;
    for (const Record& r : records) longest = std::max(longest, r.size());
    return longest;
}

TEST(RdwRecords, CompressionWritesExactlyTheRecordsOfTheDescriptorWords) {
    for (const RdwCase& c : rdwCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = compressRdw(withDescriptorWords(c.records));
        ASSERT_GE(file.size(), 12u);
        // Host header: SPACK, variable records, the longest record and at least 256.
        const size_t length = std::max<size_t>(256, longestOf(c.records));
        const Bytes header{5,
                           1,
                           static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF),
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), header);
        EXPECT_EQ(file.size() % 1024, 0u);

        HostFileModel model(file);
        EXPECT_EQ(model.records(), c.records);
    }
}

TEST(RdwRecords, DecompressionGivesTheDescriptorWordsBack) {
    for (const RdwCase& c : rdwCases()) {
        SCOPED_TRACE(c.name);
        const Bytes input = withDescriptorWords(c.records);
        EXPECT_EQ(decompressRdw(compressRdw(input)), input);
    }
}

// Records separated by record marks cannot tell a file with one empty record from an empty
// file: both are the empty stream, which holds no record.
TEST(RdwRecords, AnEmptyFileAndOneEmptyRecordAreTheEmptyStream) {
    const Bytes empty = compressRdw({});
    EXPECT_EQ(compressRdw(withDescriptorWords({{}})), empty);
    EXPECT_EQ(HostFileModel(empty).records(), std::vector<Record>{});
    EXPECT_EQ(decompressRdw(empty), Bytes{});
}

TEST(RdwRecords, FaultyInputEndsTheRunNamingTheDescriptorWordsOffset) {
    const Bytes good = withDescriptorWords({{'a', 'b'}, {'c'}});  // words at 0 and 6
    struct Case {
        const char* name;
        Bytes input;
        std::string message;
    };
    auto appended = [&](Bytes tail) {
        Bytes bytes = good;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const Case cases[] = {
        {"length 3", appended({0x00, 0x03, 0x00, 0x00}),
         "Record Descriptor Word At Byte Offset 11 Gives The Length 3, Below 4"},
        {"length 0",
         {0x00, 0x00, 0x00, 0x00},
         "Record Descriptor Word At Byte Offset 0 Gives The Length 0, Below 4"},
        {"second halfword", appended({0x00, 0x05, 0x00, 0x01, 'x'}),
         "Record Descriptor Word At Byte Offset 11 Has The Non-Zero Second Halfword 0001"},
        {"second halfword high", appended({0x00, 0x05, 0x80, 0x00, 'x'}),
         "Record Descriptor Word At Byte Offset 11 Has The Non-Zero Second Halfword 8000"},
        {"record cut short", appended({0x00, 0x08, 0x00, 0x00, 'x', 'y'}),
         "Record At Byte Offset 11 Is Cut Short By The End Of The File"},
        {"word cut short", appended({0x00, 0x08, 0x00}),
         "Record Descriptor Word At Byte Offset 11 Is Cut Short By The End Of The File"},
        {"text without words", toBytes("hello\n"),
         "Record Descriptor Word At Byte Offset 0 Has The Non-Zero Second Halfword 6C6C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { compressRdw(c.input); }), c.message);
    }
}

// A host record longer than a descriptor word can count, variable or fixed, ends the
// decompression; one of exactly 65531 bytes does not.
TEST(RdwRecords, HostRecordsTooLongForADescriptorWordEndTheDecompression) {
    // Host text keeps a line as one record of any length.
    std::string lines =
        "short\n" + std::string(kLongest, 'x') + "\n" + std::string(kLongest + 1, 'y') + "\n";
    const Bytes text = compressBytes(toBytes(lines), {Mode::hostText}).bytes;
    EXPECT_EQ(failureOf([&] { decompressRdw(text); }),
              "Host Record 3 Is Longer Than 65531 Bytes, Too Long For A Record Descriptor Word");

    const Bytes fixed = compressBytes(run(2 * 65535, 13), {Mode::hostBinary, 65535}).bytes;
    EXPECT_EQ(failureOf([&] { decompressRdw(fixed); }),
              "Host Record 1 Is Longer Than 65531 Bytes, Too Long For A Record Descriptor Word");

    const Bytes fitting =
        compressBytes(run(kLongest + 100, 13), {Mode::hostBinary, kLongest}).bytes;
    const Record all = run(kLongest + 100, 13);
    EXPECT_EQ(decompressRdw(fitting),
              withDescriptorWords({Record(all.begin(), all.begin() + kLongest),
                                   Record(all.begin() + kLongest, all.end())}));
}

// Fixed host records, of host binary or host text files, each get a descriptor word; the
// last one is as long as what is left.
TEST(RdwRecords, FixedRecordsGetADescriptorWordEach) {
    const Record data = run(250, 256, 0xF0);
    const Bytes file = compressBytes(data, {Mode::hostBinary, 100}).bytes;
    EXPECT_EQ(decompressRdw(file),
              withDescriptorWords({Record(data.begin(), data.begin() + 100),
                                   Record(data.begin() + 100, data.begin() + 200),
                                   Record(data.begin() + 200, data.end())}));
    const Bytes exact =
        compressBytes(Record(data.begin(), data.begin() + 200), {Mode::hostBinary, 100}).bytes;
    EXPECT_EQ(decompressRdw(exact),
              withDescriptorWords({Record(data.begin(), data.begin() + 100),
                                   Record(data.begin() + 100, data.begin() + 200)}));
    EXPECT_EQ(decompressRdw(compressBytes({}, {Mode::hostBinary, 100}).bytes), Bytes{});
}

// Variable host binary files of today: records of 256 bytes, each behind its word.
TEST(RdwRecords, VariableHostBinaryFilesGiveTheirRecordsOf256Bytes) {
    const Record data = run(600, 251);
    const Bytes file = compressBytes(data, {Mode::hostBinary}).bytes;
    EXPECT_EQ(decompressRdw(file),
              withDescriptorWords({Record(data.begin(), data.begin() + 256),
                                   Record(data.begin() + 256, data.begin() + 512),
                                   Record(data.begin() + 512, data.end())}));
}

}  // namespace
}  // namespace narvo::test
