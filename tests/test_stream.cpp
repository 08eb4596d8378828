// The resumable coders against the whole-buffer calls: every golden file and a set of made
// inputs, in every mode and both directions, fed in pieces of 1, 2, 3, 7, 4093 and random
// sizes and drained through output space of 1, 13 and random sizes, must give the bytes of the
// whole-buffer call (the header patch applied), and damaged input the same message after the
// same output. Also: the decoder's output arrives while its input does, everything decoded
// before a failure reaches the caller, the output limit, the header patch and the C coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"
#include "test_support.h"

namespace narvo::test {
namespace {

Options optionsOf(narvo::Mode mode, uint32_t fixedLength = 0, bool unicode = false,
                  int ebcdicPage = 0) {
    Options options;
    options.mode = mode;
    options.fixedRecordLength = fixedLength;
    options.unicode = unicode;
    options.ebcdicCodePage = ebcdicPage;
    options.sourceName = "in.dat";
    return options;
}

// What a coding gave: its bytes (the patch applied), and the message when it failed.
struct Coded {
    Bytes bytes;
    std::optional<std::string> error;
};

bool operator==(const Coded& a, const Coded& b) { return a.bytes == b.bytes && a.error == b.error; }

void PrintTo(const Coded& c, std::ostream* out) {
    *out << c.bytes.size() << " bytes, " << (c.error ? *c.error : std::string("no error"));
}

Coded wholeBuffer(const Bytes& input, const Options& options, Direction direction) {
    Coded coded;
    try {
        Options o = options;
        o.direction = direction;
        coded.bytes = convert(input, o).bytes;
    } catch (const Error& error) {
        coded.error = error.what();
    }
    return coded;
}

// Piece sizes: a fixed size, or random sizes from 1 to 600 (0 = random).
struct Pieces {
    explicit Pieces(size_t fixed, uint32_t seed) : fixed_(fixed), random_(seed) {}
    size_t next() { return fixed_ != 0 ? fixed_ : 1 + random_() % 600; }

private:
    size_t fixed_;
    std::mt19937 random_;
};

void applyPatch(Bytes& bytes, const HeaderPatch& patch) {
    if (patch.size == 0) return;
    ASSERT_LE(patch.offset + patch.size, bytes.size());
    std::copy_n(patch.bytes.begin(), patch.size,
                bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
}

// Steps a coder over the input in pieces and drains it into output space of the given sizes.
// A step that neither consumes nor produces may happen once in a row (when it reports
// completion or a need the caller then meets), never twice.
Coded stepped(Coder& coder, const Bytes& input, Pieces in, Pieces out, size_t* consumed = nullptr) {
    Coded coded;
    InBuffer ib{input.data(), 0, 0};
    Bytes room;
    unsigned idle = 0;
    for (;;) {
        const size_t roomSize = out.next();
        if (room.size() != roomSize) room.resize(roomSize);
        OutBuffer ob{room.data(), roomSize, 0};
        const bool last = ib.size == input.size();
        const size_t before = ib.pos;
        Status status;
        try {
            status = coder.step(ib, ob, last);
        } catch (const Error& error) {
            coded.bytes.insert(coded.bytes.end(), room.begin(), room.begin() + ob.pos);
            coded.error = error.what();
            // The failure stays: the next step raises the same message.
            InBuffer none{};
            OutBuffer more{room.data(), room.size(), 0};
            try {
                coder.step(none, more, true);
                ADD_FAILURE() << "a failed coder stepped on";
            } catch (const Error& again) {
                EXPECT_EQ(std::string(again.what()), *coded.error);
            }
            break;
        }
        EXPECT_LE(ib.pos, ib.size);
        EXPECT_LE(ob.pos, roomSize);
        coded.bytes.insert(coded.bytes.end(), room.begin(), room.begin() + ob.pos);
        if (status == Status::done) {
            applyPatch(coded.bytes, coder.headerPatch());
            break;
        }
        if (status == Status::needsInput) {
            EXPECT_EQ(ib.pos, ib.size) << "needs input with input left";
            if (last) {
                ADD_FAILURE() << "needs input after the last piece";
                break;
            }
            ib.size = std::min(input.size(), ib.size + in.next());
        }
        idle = ob.pos == 0 && ib.pos == before ? idle + 1 : 0;
        if (idle > 2) {
            ADD_FAILURE() << "no progress";
            break;
        }
    }
    if (consumed != nullptr) *consumed = ib.pos;
    return coded;
}

struct Case {
    std::string name;
    Bytes input;
    Options options;
    Direction direction;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Lines of every length from 0 to 40 ended in turn by each way a PC file ends a line or hides
// a control byte, so that with pieces of 1, 2, 3 and 7 bytes every control byte meets every
// piece boundary.
Bytes controlText() {
    const char* ends[] = {"\r\n", "\n", "\r", "\x1a", "\n\r", "\n\x1a\r", "\r\r\n", "\n\n"};
    std::string text;
    for (int i = 0; i < 400; ++i) {
        for (int j = 0; j < i % 41; ++j) text += static_cast<char>('A' + (i + j) % 26);
        text += ends[i % 8];
    }
    text += "last line \x1a";
    return toBytes(text);
}

// Lines longer than the header's 256 bytes, one beyond 65535: the record length is patched.
Bytes longLines() {
    std::string text;
    for (int i = 1; i < 30; ++i) text += std::string(static_cast<size_t>(i) * 37, 'x') + "\r\n";
    text += std::string(70000, 'y') + "\r\n";
    text += "short\r\n";
    return toBytes(text);
}

// UTF-8 text: a byte-order mark, characters of two and three bytes of page 037, LF ends.
Bytes unicodeText() {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 300; ++i) {
        text +=
            "Gr\xC3\xBC\xC3\x9F"
            "e " +
            std::to_string(i) + " caf\xC3\xA9 \xC2\xA2";
        text += std::string(static_cast<size_t>(i % 11), '-') + "\xC3\xB1\n";
    }
    return toBytes(text);
}

// Many distinct short strings: the match trie's node pool runs dry and phrases are recycled.
Bytes poolExhaustion() {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < 120000) {
        text += static_cast<char>('a' + random() % 2);
        if (random() % 60 == 0) text += "\r\n";
    }
    return toBytes(text);
}

Bytes longRuns() {
    Bytes bytes(70000, 'a');
    bytes.insert(bytes.end(), 5000, ' ');
    bytes.insert(bytes.end(), 3, 'b');
    bytes.insert(bytes.end(), 9000, 0);
    return bytes;
}

std::vector<Case> allCases() {
    using M = narvo::Mode;
    struct Source {
        std::string name;
        Bytes bytes;
        std::vector<std::pair<std::string, Options>> modes;
    };
    const Options text = optionsOf(M::hostText);
    const Options text300 = optionsOf(M::hostText, 300);
    const Options binary = optionsOf(M::hostBinary);
    const Options binary80 = optionsOf(M::hostBinary, 80);
    const Options native = optionsOf(M::native);
    const Options unicode = optionsOf(M::hostText, 0, true);
    const Options unicode500 = optionsOf(M::hostText, 0, true, 500);
    const std::vector<std::pair<std::string, Options>> everyMode = {
        {"text", text},           {"text_f300", text300}, {"binary", binary},
        {"binary_f80", binary80}, {"native", native},     {"unicode", unicode}};
    std::vector<Source> sources = {
        {"report", readFile(fixture("report.txt")), everyMode},
        {"data",
         readFile(fixture("data.bin")),
         {{"text", text}, {"binary", binary}, {"binary_f80", binary80}, {"native", native}}},
        {"ab", readFile(fixture("ab.bin")), {{"native", native}, {"binary", binary}}},
        {"runs", readFile(fixture("runs.bin")), {{"native", native}, {"text", text}}},
        {"runs2047", readFile(fixture("runs2047.bin")), {{"native", native}}},
        {"controls", controlText(), everyMode},
        {"long_lines", longLines(), {{"text", text}, {"unicode", unicode}, {"binary", binary}}},
        {"utf8", unicodeText(), {{"unicode", unicode}, {"unicode500", unicode500}, {"text", text}}},
        {"pool", poolExhaustion(), {{"text", text}, {"native", native}}},
        {"long_runs", longRuns(), {{"native", native}, {"binary_f80", binary80}, {"text", text}}},
        {"empty", {}, everyMode},
        {"bad_utf8", toBytes("fine\n\xC3\x28 broken\n"), {{"unicode", unicode}}},
        {"missing_char", toBytes("euro \xE2\x82\xAC\n"), {{"unicode", unicode}}},
    };
    std::vector<Case> cases;
    for (const Source& source : sources) {
        for (const auto& [modeName, options] : source.modes) {
            cases.push_back({source.name + "_" + modeName + "_compress", source.bytes, options,
                             Direction::compress});
            const Coded compressed = wholeBuffer(source.bytes, options, Direction::compress);
            if (compressed.error) continue;
            cases.push_back({source.name + "_" + modeName + "_decompress", compressed.bytes,
                             options, Direction::decompress});
        }
    }
    // The golden files and the modes they are read in, with a text and a UTF-8 reading of
    // fixed binary records beside them.
    const std::vector<std::tuple<std::string, std::string, Options>> golden = {
        {"report_spk", "report.txt.spk", text},
        {"report_spk_unicode", "report.txt.spk", unicode},
        {"report_f500_spk", "report.txt.f500.spk", text},
        {"data_spk", "data.bin.spk", binary},
        {"data_f80_spk", "data.bin.f80.spk", binary},
        {"data_f80_spk_text", "data.bin.f80.spk", text},
        {"data_f80_spk_unicode", "data.bin.f80.spk", unicode},
        {"data_n_spk", "data.bin.n.spk", native},
        {"ab_n_spk", "ab.bin.n.spk", native},
        {"runs_n_spk", "runs.bin.n.spk", native},
        {"runs2047_n_spk", "runs2047.bin.n.spk", native},
        {"report_pack", "report.txt.pack", text},
        {"report_pack_unicode", "report.txt.pack", unicode},
        {"data_f80_pack", "data.bin.f80.pack", binary},
        {"data_f80_pack_text", "data.bin.f80.pack", text},
    };
    for (const auto& [name, file, options] : golden) {
        const Bytes bytes = readFile(fixture(file));
        cases.push_back({name, bytes, options, Direction::decompress});
        cases.push_back({name + "_automatic", bytes, options, Direction::automatic});
        // Damaged: cut short at several places, and single bytes changed.
        for (size_t cut : {size_t{3}, size_t{12}, size_t{13}, size_t{14}, size_t{100},
                           bytes.size() / 2, bytes.size() - 1000}) {
            if (cut >= bytes.size()) continue;
            cases.push_back({name + "_cut" + std::to_string(cut),
                             Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                             options, Direction::decompress});
        }
        for (size_t at : {size_t{1}, size_t{13}, size_t{200}, bytes.size() / 3}) {
            if (at >= bytes.size()) continue;
            Bytes damaged = bytes;
            damaged[at] ^= 0xFF;
            cases.push_back(
                {name + "_flip" + std::to_string(at), damaged, options, Direction::decompress});
        }
    }
    for (const Source& source : sources)
        cases.push_back({source.name + "_automatic", source.bytes, text, Direction::automatic});
    cases.push_back({"native_abc_then_invalid",
                     {0x01, 0x89, 0x69, 0xA5, 0x04, 0x20, 0x43, 0x04, 0x4B, 0xB8, 0x00, 0x00},
                     native,
                     Direction::decompress});
    for (Case& c : cases)
        for (char& ch : c.name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return cases;
}

class StreamSplit : public ::testing::TestWithParam<Case> {};

TEST_P(StreamSplit, EverySplitGivesTheWholeBufferResult) {
    const Case& c = GetParam();
    const Coded whole = wholeBuffer(c.input, c.options, c.direction);
    // The reference for the bytes before a failure: one step over all of it.
    Options options = c.options;
    options.direction = c.direction;
    Coder single(options);
    const Coded once = stepped(single, c.input, Pieces(c.input.size() + 1, 0), Pieces(4 << 20, 0));
    ASSERT_EQ(once.error, whole.error);
    if (!whole.error) {
        ASSERT_EQ(once.bytes, whole.bytes);
    }

    uint32_t seed = 1;
    for (size_t inSize : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4093}, size_t{0}}) {
        for (size_t outSize : {size_t{1}, size_t{13}, size_t{0}}) {
            // A byte at a time both ways only on the smaller inputs, to keep the run short.
            if (inSize == 1 && outSize == 1 && c.input.size() > 40000) continue;
            SCOPED_TRACE("pieces " + std::to_string(inSize) + ", output room " +
                         std::to_string(outSize));
            Coder coder(options);
            EXPECT_EQ(stepped(coder, c.input, Pieces(inSize, seed), Pieces(outSize, seed + 1)),
                      once);
            seed += 2;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Split, StreamSplit, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

TEST(Stream, ReusedCoderGivesTheSameResultAfterReset) {
    const Bytes text = readFile(fixture("report.txt"));
    Encoder encoder;
    const Coded first = stepped(encoder, text, Pieces(999, 0), Pieces(77, 0));
    encoder.reset();
    EXPECT_EQ(stepped(encoder, text, Pieces(0, 3), Pieces(0, 4)), first);
    EXPECT_EQ(first.bytes, readFile(fixture("report.txt.spk")));

    Decoder decoder;
    Bytes damaged = readFile(fixture("report.txt.spk"));
    damaged.resize(5000);
    EXPECT_TRUE(stepped(decoder, damaged, Pieces(100, 0), Pieces(100, 0)).error);
    decoder.reset();
    EXPECT_EQ(
        stepped(decoder, readFile(fixture("report.txt.spk")), Pieces(100, 0), Pieces(100, 0)).bytes,
        readFile(fixture("report.txt.spk.out")));
}

// The example of a damaged native file: three symbols, then a code naming an entry not yet
// defined; everything decoded before the failure reaches the caller first.
TEST(Stream, OutputDecodedBeforeAFailureArrivesBeforeTheError) {
    const Bytes file{0x01, 0x89, 0x69, 0xA5, 0x04, 0x20, 0x43, 0x04, 0x4B, 0xB8, 0x00, 0x00};
    Decoder decoder(optionsOf(narvo::Mode::native));
    const Coded coded = stepped(decoder, file, Pieces(1, 0), Pieces(1, 0));
    EXPECT_EQ(coded.bytes, toBytes("ABC"));
    EXPECT_EQ(coded.error, std::optional<std::string>("Invalid Code In Compressed Data"));
}

// Bytes after the end code's last byte stay in the caller's input.
TEST(Stream, DecoderLeavesTheBytesAfterTheEndUnconsumed) {
    Bytes file = readFile(fixture("ab.bin.n.spk"));
    const size_t size = file.size();
    file.insert(file.end(), {'t', 'a', 'i', 'l'});
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}, size + 4}) {
        Decoder decoder(optionsOf(narvo::Mode::native));
        size_t consumed = 0;
        const Coded coded = stepped(decoder, file, Pieces(piece, 0), Pieces(4096, 0), &consumed);
        EXPECT_FALSE(coded.error);
        EXPECT_EQ(coded.bytes, readFile(fixture("ab.bin")));
        EXPECT_EQ(consumed, size) << "pieces of " << piece;
        EXPECT_EQ(decoder.outcome().bytesRead, size);
    }
}

// The decoder hands out its output while its input arrives: after the first half of a file of
// more than 4 MiB, most of the first half of its output is out, and the rest follows.
TEST(Stream, DecoderOutputArrivesWithItsInput) {
    const Bytes original = randomBytes(3u << 20, 11);
    const Bytes file = compress(original, optionsOf(narvo::Mode::native)).bytes;
    ASSERT_GT(file.size(), 4u << 20);
    Decoder decoder(optionsOf(narvo::Mode::native));
    Bytes out;
    Bytes room(1 << 16);
    InBuffer in{file.data(), 0, 0};
    auto feedUpTo = [&](size_t limit, bool last) {
        for (;;) {
            if (in.pos == in.size && in.size < limit)
                in.size = std::min(limit, in.size + (1 << 16));
            OutBuffer o{room.data(), room.size(), 0};
            const Status status = decoder.step(in, o, last && in.size == limit);
            out.insert(out.end(), room.begin(), room.begin() + o.pos);
            if (status == Status::done) return;
            if (status == Status::needsInput && in.size == limit) return;
        }
    };
    feedUpTo(file.size() / 2, false);
    // Half the codes stand for about half the bytes of random data; a decoder that held its
    // output back would have given none of it.
    EXPECT_GE(out.size(), original.size() / 2 * 9 / 10);
    EXPECT_LE(out.size(), original.size() / 2 * 11 / 10);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), original.begin()));
    feedUpTo(file.size(), true);
    EXPECT_EQ(out, original);
}

TEST(Stream, OutputLimitEndsTheCodingAfterTheLimit) {
    const Bytes file = readFile(fixture("report.txt.spk"));
    const Bytes text = readFile(fixture("report.txt.spk.out"));
    Options options;
    options.maxOutput = text.size();
    EXPECT_EQ(decompress(file, options).bytes, text);
    options.maxOutput = text.size() - 1;
    try {
        decompress(file, options);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     ("Output Exceeds " + std::to_string(text.size() - 1) + " Bytes").c_str());
    }
    for (uint64_t limit : {uint64_t{1}, uint64_t{1000}, uint64_t{text.size() - 1}}) {
        options.maxOutput = limit;
        Decoder decoder(options);
        const Coded coded = stepped(decoder, file, Pieces(0, 5), Pieces(0, 6));
        EXPECT_EQ(coded.error, "Output Exceeds " + std::to_string(limit) + " Bytes");
        EXPECT_EQ(coded.bytes,
                  Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
}

TEST(Stream, HeaderPatchHoldsTheRecordLengthLearnedAtTheEnd) {
    // Every line at most 256 bytes: nothing to patch.
    Encoder plain;
    stepped(plain, controlText(), Pieces(500, 0), Pieces(500, 0));
    EXPECT_EQ(plain.headerPatch().size, 0u);

    // A line of 70000 bytes: bytes 2-3 become 0 and bytes 8-11 hold the length.
    Encoder encoder;
    Bytes bytes;
    const Bytes text = longLines();
    InBuffer in{text.data(), text.size(), 0};
    Bytes room(100000);
    for (;;) {
        OutBuffer out{room.data(), room.size(), 0};
        const Status status = encoder.step(in, out, true);
        bytes.insert(bytes.end(), room.begin(), room.begin() + out.pos);
        if (status == Status::done) break;
    }
    const HeaderPatch& patch = encoder.headerPatch();
    ASSERT_GE(patch.size, 2u);
    Bytes patched = bytes;
    applyPatch(patched, patch);
    EXPECT_EQ(patch.offset, 2u);
    EXPECT_EQ(Bytes(patched.begin() + 2, patched.begin() + 4), (Bytes{0, 0}));
    EXPECT_EQ(Bytes(patched.begin() + 8, patched.begin() + 12), (Bytes{0, 1, 0x11, 0x70}));
    EXPECT_EQ(patched, compress(text).bytes);
    EXPECT_EQ(encoder.outcome().recordLength, 70000u);

    // Stated up front, the length needs no patch.
    Encoder stated(optionsOf(narvo::Mode::hostText, 65535));
    stepped(stated, toBytes("a\r\n"), Pieces(1, 0), Pieces(1, 0));
    EXPECT_EQ(stated.headerPatch().size, 0u);
}

TEST(Stream, AutomaticDirectionWaitsForTwelveBytes) {
    const Bytes file = readFile(fixture("report.txt.spk"));
    Coder coder;
    InBuffer in{file.data(), 11, 0};
    Bytes room(64);
    OutBuffer out{room.data(), room.size(), 0};
    EXPECT_EQ(coder.step(in, out, false), Status::needsInput);
    EXPECT_FALSE(coder.decided());
    EXPECT_EQ(out.pos, 0u);
    const Coded coded =
        stepped(coder, Bytes(file.begin() + 11, file.end()), Pieces(0, 9), Pieces(0, 10));
    EXPECT_EQ(coded, wholeBuffer(file, Options{}, Direction::decompress));
    EXPECT_EQ(coder.outcome().direction, Direction::decompress);
    EXPECT_TRUE(coder.decided());

    // Input that ends before 12 bytes is compressed.
    Coder shortInput;
    EXPECT_EQ(stepped(shortInput, toBytes("\x05\x01"), Pieces(1, 0), Pieces(1, 0)),
              wholeBuffer(toBytes("\x05\x01"), Options{}, Direction::automatic));
    EXPECT_EQ(shortInput.outcome().direction, Direction::compress);
}

TEST(Stream, InvalidOptionsFailWhenTheCoderIsMade) {
    Options binaryUnicode = optionsOf(narvo::Mode::hostBinary, 0, true);
    EXPECT_THROW(Encoder{binaryUnicode}, Error);
    Options asciiUnicode = optionsOf(narvo::Mode::hostText, 0, true);
    asciiUnicode.asciiCodePage = 850;
    EXPECT_THROW(Decoder{asciiUnicode}, Error);
    try {
        Encoder{optionsOf(narvo::Mode::hostText, 0, true, 1150)};
        ADD_FAILURE() << "page 1150 is no EBCDIC page";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Invalid EBCDIC Code Page");
    }
    try {
        Encoder{optionsOf(narvo::Mode::hostText, 0, true, 273)};
    } catch (const Error&) {
        ADD_FAILURE() << "page 273 has a Unicode table";
    }
}

// The C coder over buffers of one byte against the whole-buffer C call.
TEST(StreamC, OneByteBuffersGiveTheBufferCallsBytes) {
    const Bytes text = readFile(fixture("report.txt"));
    for (int direction : {NARVO_DIRECTION_COMPRESS, NARVO_DIRECTION_DECOMPRESS}) {
        const Bytes input =
            direction == NARVO_DIRECTION_COMPRESS ? text : readFile(fixture("report.txt.spk"));
        narvo_options options;
        narvo_options_init(&options);
        narvo_coder* coder = narvo_coder_create(&options, direction);
        ASSERT_NE(coder, nullptr);
        Bytes bytes;
        narvo_in_buffer in{input.data(), 0, 0};
        int status;
        do {
            unsigned char byte = 0;
            narvo_out_buffer out{&byte, 1, 0};
            if (in.pos == in.size && in.size < input.size()) ++in.size;
            status = narvo_coder_step(coder, &in, &out, in.size == input.size());
            ASSERT_GE(status, 0) << narvo_last_error();
            if (out.pos == 1) bytes.push_back(byte);
        } while (status != NARVO_DONE);
        unsigned long long offset = 1;
        unsigned char patch[12];
        size_t size = 1;
        EXPECT_EQ(narvo_coder_patch(coder, &offset, patch, &size), 0);
        // report.txt has lines of up to 300 bytes: the compressed header is patched.
        EXPECT_EQ(size, direction == NARVO_DIRECTION_COMPRESS ? 2u : 0u);
        if (size != 0) {
            ASSERT_EQ(offset, 2u);
            std::copy_n(patch, size, bytes.begin() + 2);
        }
        EXPECT_EQ(bytes,
                  readFile(fixture(direction == NARVO_DIRECTION_COMPRESS ? "report.txt.spk"
                                                                         : "report.txt.spk.out")));
        EXPECT_EQ(narvo_coder_direction(coder),
                  direction == NARVO_DIRECTION_COMPRESS ? NARVO_COMPRESSED : NARVO_DECOMPRESSED);
        narvo_coder_free(coder);
    }
}

TEST(StreamC, FailuresAreStickyAndCarryTheMessage) {
    narvo_options options;
    narvo_options_init(&options);
    options.mode = 7;
    EXPECT_EQ(narvo_coder_create(&options, NARVO_DIRECTION_COMPRESS), nullptr);
    EXPECT_STREQ(narvo_last_error(), "Invalid Mode");

    narvo_options_init(&options);
    options.mode = NARVO_NATIVE;
    narvo_coder* coder = narvo_coder_create(&options, NARVO_DIRECTION_DECOMPRESS);
    ASSERT_NE(coder, nullptr);
    const unsigned char file[] = {0x01, 0x89, 0x69, 0xA5, 0x04, 0x20,
                                  0x43, 0x04, 0x4B, 0xB8, 0x00, 0x00};
    narvo_in_buffer in{file, sizeof file, 0};
    unsigned char room[64];
    narvo_out_buffer out{room, sizeof room, 0};
    // The step that gives the output decoded before the failure succeeds; the next fails.
    EXPECT_EQ(narvo_coder_step(coder, &in, &out, 1), NARVO_OUTPUT_FULL);
    EXPECT_EQ(Bytes(room, room + out.pos), toBytes("ABC"));
    EXPECT_EQ(narvo_coder_step(coder, &in, &out, 1), -1);
    EXPECT_STREQ(narvo_last_error(), "Invalid Code In Compressed Data");
    EXPECT_EQ(out.pos, 3u);
    EXPECT_EQ(narvo_coder_end(coder, &out), -1);
    EXPECT_STREQ(narvo_last_error(), "Invalid Code In Compressed Data");
    narvo_coder_reset(coder);
    in.pos = 0;
    out.pos = 0;
    EXPECT_EQ(narvo_coder_step(coder, &in, &out, 1), NARVO_OUTPUT_FULL);
    EXPECT_EQ(narvo_coder_step(coder, &in, &out, 1), -1);
    EXPECT_EQ(Bytes(room, room + out.pos), toBytes("ABC"));
    narvo_coder_free(coder);

    // A structure that states a size without the later fields gets their defaults.
    narvo_options_init(&options);
    options.size = offsetof(narvo_options, unicode);
    options.unicode = 1;
    options.mode = NARVO_HOST_BINARY;
    coder = narvo_coder_create(&options, NARVO_DIRECTION_COMPRESS);
    EXPECT_NE(coder, nullptr) << narvo_last_error();
    narvo_coder_free(coder);
}

}  // namespace
}  // namespace narvo::test
