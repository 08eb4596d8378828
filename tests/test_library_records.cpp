// Records behind descriptor words (Records::rdw, NARVO_RECORDS_RDW) and the pages of UTF-8
// text alone through the library: the golden host files give their known records, the
// program's -r and the library agree byte for byte, the resumable coder gives the bytes of the
// whole-buffer call however the input and output are cut, and the options it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"
#include "rdw_support.h"
#include "test_support.h"

namespace narvo::test {
namespace {

Options rdwOptions() {
    Options options;
    options.mode = Mode::hostBinary;
    options.records = Records::rdw;
    return options;
}

std::string failureOf(const auto& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Records of many lengths, the longest beyond the 256 of the header, with every byte value.
Bytes sampleRecords() {
    std::vector<Record> records;
    for (size_t i = 0; i < 200; ++i) {
        Record r((i * 37) % 700);
        for (size_t j = 0; j < r.size(); ++j) r[j] = static_cast<uint8_t>(i * 7 + j * 13);
        records.push_back(r);
    }
    records.push_back(Record(40000, 0xFF));
    records.emplace_back();
    return withDescriptorWords(records);
}

TEST(LibraryRecords, GoldenHostFilesGiveTheirRecords) {
    const Bytes data = readFile(fixture("data.bin"));
    const std::pair<const char*, size_t> cases[] = {{"data.bin.spk", 256},
                                                    {"data.bin.f80.spk", 80},
                                                    {"data.bin.pack", 256},
                                                    {"data.bin.f80.pack", 80}};
    for (const auto& [file, length] : cases) {
        SCOPED_TRACE(file);
        const Bytes expected = withDescriptorWords(cutRecords(data, length));
        const Result result = decompress(readFile(fixture(file)), rdwOptions());
        EXPECT_EQ(result.bytes, expected);
        EXPECT_EQ(result.outcome.recordLength, length);

        narvo_options c;
        narvo_options_init(&c);
        c.mode = NARVO_HOST_BINARY;
        c.records = NARVO_RECORDS_RDW;
        const Bytes input = readFile(fixture(file));
        unsigned char* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(narvo_decompress(input.data(), input.size(), &c, &out, &size), 0)
            << narvo_last_error();
        EXPECT_EQ(Bytes(out, out + size), expected);
        narvo_free(out);
    }
}

// The library and the program code the same records into the same file.
TEST(LibraryRecords, CompressionAgreesWithTheProgram) {
    ScratchDir dir;
    const Bytes input = sampleRecords();
    writeFile(dir / "in.rdw", input);
    RunResult r = runNarvo({"in.rdw", "out.spk", "-r", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const Result result = compress(input, rdwOptions());
    EXPECT_EQ(result.bytes, readFile(dir / "out.spk"));
    EXPECT_EQ(result.outcome.recordLength, 40000u);
    EXPECT_EQ(decompress(result.bytes, rdwOptions()).bytes, input);

    // Through a writer that rewrites the record length in the header, and through C.
    std::vector<uint8_t> written;
    BufferReader reader(input.data(), input.size());
    BufferWriter writer(written);
    compress(reader, writer, rdwOptions());
    EXPECT_EQ(written, result.bytes);
    narvo_options c;
    narvo_options_init(&c);
    c.mode = NARVO_HOST_BINARY;
    c.records = NARVO_RECORDS_RDW;
    unsigned char* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(narvo_compress(input.data(), input.size(), &c, &out, &size), 0) << narvo_last_error();
    EXPECT_EQ(Bytes(out, out + size), result.bytes);
    narvo_free(out);
}

// Steps a coder over the input in pieces of `piece` bytes into output space of `room` bytes.
Bytes stepped(Coder& coder, const Bytes& input, size_t piece, size_t room) {
    Bytes output;
    Bytes space(room);
    InBuffer in{input.data(), 0, 0};
    for (int guard = 0; guard < 10000000; ++guard) {
        OutBuffer out{space.data(), space.size(), 0};
        const bool last = in.size == input.size();
        const Status status = coder.step(in, out, last);
        output.insert(output.end(), space.begin(), space.begin() + out.pos);
        if (status == Status::done) break;
        if (status == Status::needsInput) in.size = std::min(input.size(), in.size + piece);
    }
    const HeaderPatch& patch = coder.headerPatch();
    if (patch.size != 0 && patch.offset + patch.size <= output.size())
        std::copy_n(patch.bytes.begin(), patch.size, output.begin() + patch.offset);
    return output;
}

TEST(LibraryRecords, TheResumableCoderGivesTheBytesOfTheWholeBufferCall) {
    const Bytes input = sampleRecords();
    const Bytes packed = compress(input, rdwOptions()).bytes;
    // Fixed records too, and long variable ones, which the output holds back whole.
    Options binary;
    binary.mode = Mode::hostBinary;
    binary.fixedRecordLength = 65531;
    const Bytes fixed = compress(Bytes(3 * 65531 + 17, 0x5A), binary).bytes;
    for (const auto& [piece, room] :
         {std::pair<size_t, size_t>{1, 1}, {3, 13}, {7, 4096}, {4093, 1}, {65536, 65536}}) {
        SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(room));
        Encoder encoder(rdwOptions());
        EXPECT_EQ(stepped(encoder, input, piece, room), packed);
        Decoder decoder(rdwOptions());
        EXPECT_EQ(stepped(decoder, packed, piece, room), input);
        Decoder fixedDecoder(rdwOptions());
        EXPECT_EQ(stepped(fixedDecoder, fixed, piece, room),
                  withDescriptorWords(cutRecords(Bytes(3 * 65531 + 17, 0x5A), 65531)));
        // A faulty word, and a record cut short, named at their offsets however cut.
        for (const Bytes& tail : {Bytes{0x00, 0x09, 0x00, 0x02, 1, 2, 3, 4, 5},
                                  Bytes{0x00, 0x09, 0x00, 0x00, 1, 2, 3}}) {
            Bytes faulty = input;
            faulty.insert(faulty.end(), tail.begin(), tail.end());
            const std::string expected = failureOf([&] { compress(faulty, rdwOptions()); });
            EXPECT_NE(expected, "(no error)");
            Encoder failing(rdwOptions());
            EXPECT_EQ(failureOf([&] { stepped(failing, faulty, piece, room); }), expected);
        }
    }
}

TEST(LibraryRecords, RefusedOptionsAndFaultyRecords) {
    Options text = rdwOptions();
    text.mode = Mode::hostText;
    EXPECT_EQ(failureOf([&] { compress(Bytes{}, text); }),
              "Invalid Mode For Record Descriptor Words");
    Options native = rdwOptions();
    native.mode = Mode::native;
    EXPECT_EQ(failureOf([&] { decompress(Bytes{}, native); }),
              "Invalid Mode For Record Descriptor Words");
    Options fixed = rdwOptions();
    fixed.fixedRecordLength = 80;
    EXPECT_EQ(failureOf([&] { Encoder encoder(fixed); }),
              "Invalid Fixed Record Length For Record Descriptor Words");
    EXPECT_EQ(failureOf([&] { compress(toBytes("text\n"), rdwOptions()); }),
              "Record Descriptor Word At Byte Offset 0 Has The Non-Zero Second Halfword 7874");

    narvo_options c;
    narvo_options_init(&c);
    EXPECT_EQ(c.records, NARVO_RECORDS_PLAIN);
    c.mode = NARVO_HOST_BINARY;
    c.records = 7;
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(narvo_compress(nullptr, 0, &c, &out, &size), -1);
    EXPECT_STREQ(narvo_last_error(), "Invalid Record Form");
    // A structure of the size before the field knows nothing of it.
    c.size = offsetof(narvo_options, records);
    ASSERT_EQ(narvo_compress(reinterpret_cast<const unsigned char*>("ab"), 2, &c, &out, &size), 0);
    Options binary;
    binary.mode = Mode::hostBinary;
    const Result plain = compress(Bytes{'a', 'b'}, binary);
    EXPECT_EQ(Bytes(out, out + size), plain.bytes);
    narvo_free(out);
}

TEST(LibraryRecords, PagesOfUtf8TextAloneNeedUnicode) {
    Options options;
    options.unicode = true;
    options.ebcdicCodePage = 1047;
    const Result result = compress(toBytes("{}[]\n"), options);
    Options binary;
    binary.mode = Mode::hostBinary;
    EXPECT_EQ(decompress(result.bytes, binary).bytes, (Bytes{0xC0, 0xD0, 0xAD, 0xBD}));
    EXPECT_EQ(decompress(result.bytes, options).bytes, toBytes("{}[]\n"));
    options.ebcdicCodePage = 1142;
    EXPECT_EQ(decompress(compress(toBytes("\xE2\x82\xAC\n"), options).bytes, binary).bytes,
              Bytes{0x5A});
    options.unicode = false;
    EXPECT_EQ(failureOf([&] { compress(toBytes("a\n"), options); }), "Invalid EBCDIC Code Page");
}

}  // namespace
}  // namespace narvo::test
