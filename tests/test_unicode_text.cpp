// UTF-8 text conversion inside the codecs' ends: the generated page table against its generator,
// the look-ups against the table, the symbol source over every buffer size, and the sink's
// units split at every point.
#include <gtest/gtest.h>

#include <vector>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/coding_settings.h"
#include "common/fatal.h"
#include "records/symbol_sink.h"
#include "records/symbol_source.h"
#include "records/unicode_pages.h"
#include "records/unicode_text.h"
#include "test_support.h"

namespace narvo {
namespace {

// The committed table is the generator's output for the code page definitions, when they and a
// Python interpreter are at hand.
TEST(UnicodePages, CommittedSourceIsTheGeneratorsOutput) {
    namespace fs = std::filesystem;
    const fs::path definitions = fs::path(NARVO_SOURCE_DIR) / ".." / "shared" / "codepages";
    if (!fs::exists(definitions / "cp0037.txt") || !fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "code page definitions or python3 not available";
    test::ScratchDir scratch;
    const fs::path generated = scratch / "unicode_pages.cpp";
    test::RunResult run =
        test::runProgram("/usr/bin/python3",
                         {(fs::path(NARVO_SOURCE_DIR) / "tools" / "gen_unicode_pages.py").string(),
                          definitions.string(), generated.string()},
                         scratch.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(test::readFile(generated),
              test::readFile(fs::path(NARVO_SOURCE_DIR) / "src" / "records" / "unicode_pages.cpp"));
}

TEST(UnicodePages, LookUpsHoldEveryCharacterOfEveryPage) {
    for (const UnicodePage& page : kUnicodePages) {
        SCOPED_TRACE(page.codePage);
        const UnicodeTextInput input(page.codePage);
        unsigned held = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t c = page.characters[b];
            if (c == kNoCharacter || page.isDecodeOnly(static_cast<uint8_t>(b))) continue;
            EXPECT_EQ(input.symbolOf(c), byteSymbol(static_cast<uint8_t>(b))) << std::hex << c;
            ++held;
        }
        // Nothing else: the count of scalars with a symbol is the count of characters.
        unsigned found = 0;
        for (uint32_t s = 0; s < 0x11000; ++s) found += input.symbolOf(s) != kEndSymbol;
        EXPECT_EQ(found, held);
        EXPECT_EQ(input.symbolOf(0x20), byteSymbol(0x40));
    }
    EXPECT_EQ(findUnicodePage(437), nullptr);
    EXPECT_THROW(UnicodeTextInput(850), Error);
}

CodingSettings unicodeOptions(uint16_t page) {
    CodingSettings options;
    options.unicodeCodePage = page;
    return options;
}

std::vector<Symbol> hostSymbols(std::initializer_list<int> items) {
    std::vector<Symbol> symbols;
    for (int item : items)
        symbols.push_back(item < 0 ? static_cast<Symbol>(-item)
                                   : byteSymbol(static_cast<uint8_t>(item)));
    return symbols;
}
constexpr int kRecordEnd = -static_cast<int>(kEndOfRecord);

// Symbols of a text, read in blocks of blockSize through a reader with a buffer of bufferSize.
std::vector<Symbol> readSymbols(const std::string& text, uint16_t page, uint32_t bufferSize,
                                uint32_t blockSize) {
    CodingSettings options = unicodeOptions(page);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    MemorySource source(bytes);
    BitReader reader(source, "source", bufferSize);
    SymbolSource symbolSource(options, reader);
    std::vector<Symbol> symbols;
    std::vector<Symbol> block(blockSize);
    for (;;) {
        if (blockSize == 1) {
            block[0] = symbolSource.readSourceSymbol();
        } else {
            symbolSource.readSourceSymbols(block.data(), blockSize);
        }
        for (Symbol s : block) {
            if (s == kEndSymbol) return symbols;
            symbols.push_back(s);
        }
    }
}

TEST(UnicodeTextInput, EveryBufferAndBlockSizeGivesTheSameSymbols) {
    // "Grüße", CR LF, an empty line, a Ctrl-Z after the line end (dropped), "Ä", a Ctrl-Z inside
    // the line (kept), a CR in the line (dropped), Cyrillic in page 1025 below.
    const std::string german =
        "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
        "e\r\n\n\x1a\xC3\x84\x1a\r!\n";
    const std::vector<Symbol> german273 =
        hostSymbols({0xC7, 0x99, 0xD0, 0xA1, 0x85, kRecordEnd, 0x40, kRecordEnd, 0x4A, 0x3F, 0x4F});
    // "Мир №1": three-byte U+2116 is 58 in page 1025.
    const std::string russian =
        "\xD0\x9C\xD0\xB8\xD1\x80 \xE2\x84\x96"
        "1";
    const std::vector<Symbol> russian1025 = hostSymbols({0xCF, 0x8F, 0xAA, 0x40, 0x58, 0xF1});
    for (uint32_t buffer : {1u, 2u, 3u, 5u, 8u, 32000u}) {
        for (uint32_t block : {1u, 2u, 7u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", block " << block);
            EXPECT_EQ(readSymbols(german, 273, buffer, block), german273);
            EXPECT_EQ(readSymbols(russian, 1025, buffer, block), russian1025);
        }
    }
}

// What a sink writes for symbols, one by one, or as the spelled units in two calls cut at `cut`.
std::string sinkOutput(uint16_t page, uint32_t fixedLength, const std::vector<Symbol>& symbols,
                       int cut) {
    CodingSettings options = unicodeOptions(page);
    if (fixedLength != 0) {
        options.variableRecords = false;
        options.recordLength = fixedLength;
    }
    MemorySink memory;
    {
        BitWriter writer(&memory);
        SymbolSink sink(options, writer);
        if (cut < 0) {
            for (Symbol s : symbols) sink.writeTargetSymbol(s);
        } else {
            std::vector<uint8_t> units;
            for (Symbol s : symbols) {
                const SymbolSink::Spelling& spelled = sink.spelling(s);
                units.insert(units.end(), spelled.bytes, spelled.bytes + spelled.count);
            }
            const uint32_t first =
                std::min<uint32_t>(static_cast<uint32_t>(cut), static_cast<uint32_t>(units.size()));
            sink.writeTargetBytes(units.data(), first);
            sink.writeTargetBytes(units.data() + first,
                                  static_cast<uint32_t>(units.size() - first));
        }
        writer.flush();
    }
    return std::string(memory.bytes.begin(), memory.bytes.end());
}

TEST(UnicodeTextOutput, UnitsCutAnywhereWriteWhatTheSymbolsWrite) {
    // Page 37: C1 "A", 4A "¢" (U+00A2), FF U+009F, whose unit is the escape itself.
    const std::vector<Symbol> symbols =
        hostSymbols({0xC1, 0xFF, kRecordEnd, 0x4A, 0xFF, 0xFF, kRecordEnd, 0xC1});
    const std::string variable = "A\xC2\x9F\n\xC2\xA2\xC2\x9F\xC2\x9F\nA";
    const std::string fixed =
        "A\xC2\x9F\n\xC2\xA2\xC2\x9F\n\xC2\x9F"
        "A\n";
    EXPECT_EQ(sinkOutput(37, 0, symbols, -1), variable);
    EXPECT_EQ(sinkOutput(37, 2, symbols, -1), fixed);
    for (int cut = 0; cut <= 14; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(sinkOutput(37, 0, symbols, cut), variable);
        EXPECT_EQ(sinkOutput(37, 2, symbols, cut), fixed);
    }
}

TEST(UnicodeTextOutput, ByteWithoutCharacterIsFatal) {
    // Page 424 has no character at 70; the record count starts at 1, and the line feed
    // character (25) inside a record does not end it.
    const std::vector<Symbol> symbols = hostSymbols({0xC1, kRecordEnd, 0xC1, 0x25, 0xC1, 0x70});
    for (int cut : {-1, 0, 3, 4, 6}) {
        try {
            sinkOutput(424, 0, symbols, cut);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Byte 0x70 In Record 2 Not In Code Page 424");
        }
    }
}

}  // namespace
}  // namespace narvo
