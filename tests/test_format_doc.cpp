// Keeps the worked examples of docs/format.md true: every example block there names a command
// line and the bytes that go in and come out, and the built program must produce exactly those
// bytes. A compression example must also decompress back to its source. The document's default
// translation tables must be the ones the program translates host text with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "records/translation_tables.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// One example block: "narvo <in> <out> switches...", then "Source:", "File:", "Then:" (the
// padding, "20 up to 1024 bytes") and "Result:" lines.
struct Example {
    std::string title;  // the section heading above the block, for failure messages
    std::vector<std::string> switches;
    bool compresses = false;
    bool hasSource = false, hasFile = false, hasResult = false;
    Bytes source, file, result;
};

Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        if (!std::regex_match(token, std::regex("[0-9A-Fa-f]{2}")))
            throw std::runtime_error("not a hex byte: " + token);
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// "20 up to 1024 bytes": the byte repeated until the file has that size.
void pad(Bytes& file, const std::string& text) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(R"(\s*([0-9A-Fa-f]{2}) up to (\d+) bytes\s*)")))
        throw std::runtime_error("unreadable padding line: " + text);
    const uint8_t byte = static_cast<uint8_t>(std::stoul(m[1], nullptr, 16));
    const size_t size = std::stoul(m[2]);
    if (file.size() > size) throw std::runtime_error("padding shorter than the file");
    file.resize(size, byte);
}

std::vector<Example> examplesIn(const std::string& document) {
    std::vector<Example> examples;
    std::istringstream in(document);
    std::string line, title;
    bool inBlock = false;
    Example* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            current = nullptr;
            continue;
        }
        if (!inBlock) {
            if (line.rfind("#", 0) == 0) title = line;
            continue;
        }
        if (current == nullptr) {
            if (line.rfind("narvo ", 0) != 0) continue;  // a block that is no example
            examples.push_back(Example{});
            current = &examples.back();
            current->title = title;
            std::istringstream words(line.substr(6));
            std::string word;
            words >> word >> word;  // the two file name placeholders
            while (words >> word) {
                current->switches.push_back(word);
                if (word == "-c") current->compresses = true;
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("unreadable line: " + line);
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (key == "Source") {
            current->source = hexBytes(value);
            current->hasSource = true;
        } else if (key == "File") {
            current->file = hexBytes(value);
            current->hasFile = true;
        } else if (key == "Then") {
            pad(current->file, value);
        } else if (key == "Result") {
            current->result = hexBytes(value);
            current->hasResult = true;
        } else {
            throw std::runtime_error("unknown line: " + line);
        }
    }
    return examples;
}

std::vector<Example> documentExamples() {
    const Bytes text = readFile(fs::path(NARVO_SOURCE_DIR) / "docs" / "format.md");
    return examplesIn(std::string(text.begin(), text.end()));
}

Bytes run(const ScratchDir& dir, const Bytes& input, std::vector<std::string> switches) {
    writeFile(dir / "in", input);
    std::vector<std::string> args{"in", "out", "-q"};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = runNarvo(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    return fs::exists(dir / "out") ? readFile(dir / "out") : Bytes{};
}

TEST(FormatDocument, HoldsCompressionAndDecompressionExamplesOfEachFormat) {
    const std::vector<Example> examples = documentExamples();
    bool nativeCompressed = false, hostCompressed = false, packDecompressed = false;
    for (const Example& e : examples) {
        if (e.compresses && !e.file.empty() && e.file[0] == 1) nativeCompressed = true;
        if (e.compresses && !e.file.empty() && e.file[0] == 5) hostCompressed = true;
        if (!e.compresses && !e.file.empty() && e.file[0] == 2) packDecompressed = true;
    }
    EXPECT_TRUE(nativeCompressed);
    EXPECT_TRUE(hostCompressed);
    EXPECT_TRUE(packDecompressed);
}

// The table of 16 rows of 16 hex bytes that follows the caption line in the document
// ("| 0   | 00 | 01 | ... |"), as 256 bytes.
std::vector<int> tableAfter(const std::string& document, const std::string& caption) {
    std::vector<int> table;
    const size_t at = document.find("\n" + caption + "\n");
    if (at == std::string::npos) return table;
    std::istringstream in(document.substr(at + caption.size() + 2));
    static const std::regex row(R"(^\|\s*([0-9A-F])\s*((\|\s*[0-9A-F]{2}\s*){16})\|\s*$)");
    int expectedRow = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() && table.empty()) continue;
        if (line.empty() || line[0] != '|') break;
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;  // the heading and rule lines
        EXPECT_EQ(std::stoi(match[1], nullptr, 16), expectedRow++) << line;
        std::string cells = match[2];
        for (char& c : cells)
            if (c == '|') c = ' ';
        for (uint8_t b : hexBytes(cells)) table.push_back(b);
    }
    return table;
}

TEST(FormatDocument, DefaultTranslationPairIsTheProgramsPair) {
    const Bytes text = readFile(fs::path(NARVO_SOURCE_DIR) / "docs" / "format.md");
    const std::string document(text.begin(), text.end());
    const std::vector<int> toAscii = tableAfter(document, "EBCDIC to ASCII (decompressing):");
    const std::vector<int> toEbcdic = tableAfter(document, "ASCII to EBCDIC (compressing):");
    ASSERT_EQ(toAscii.size(), 256u);
    ASSERT_EQ(toEbcdic.size(), 256u);
    // As the document says: inverse permutations.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(toAscii[toEbcdic[b]], b) << b;

    // The program's own tables, entry for entry.
    const TranslationTables& pair = defaultTranslationTables();
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(pair.ebcdicToAscii[b], toAscii[b]) << "EBCDIC " << b;
        EXPECT_EQ(pair.asciiToEbcdic[b], toEbcdic[b]) << "ASCII " << b;
    }

    // And through the program: the 256 EBCDIC bytes as one fixed host record, decompressed
    // as text, become their ASCII bytes and a line end.
    ScratchDir dir;
    Bytes ebcdic(256);
    for (int b = 0; b < 256; ++b) ebcdic[b] = static_cast<uint8_t>(b);
    const Bytes record = run(dir, run(dir, ebcdic, {"-c", "-b", "-f256"}), {"-d"});
    ASSERT_EQ(record.size(), 258u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(record[b], toAscii[b]) << "EBCDIC " << b;
    EXPECT_EQ(record[256], 0x0D);
    EXPECT_EQ(record[257], 0x0A);
    // Every ASCII byte but LF and CR as one line, compressed as text and decompressed as
    // binary, gives its EBCDIC bytes.
    Bytes line;
    for (int b = 0; b < 256; ++b)
        if (b != 0x0A && b != 0x0D) line.push_back(static_cast<uint8_t>(b));
    const Bytes sent = run(dir, run(dir, line, {"-c"}), {"-d", "-b"});
    ASSERT_EQ(sent.size(), line.size());
    for (size_t i = 0; i < line.size(); ++i)
        EXPECT_EQ(sent[i], toEbcdic[line[i]]) << "ASCII " << int(line[i]);
}

TEST(FormatDocument, WorkedExamplesAreTheProgramsBytes) {
    for (const Example& e : documentExamples()) {
        SCOPED_TRACE(e.title);
        ScratchDir dir;
        ASSERT_TRUE(e.hasFile);
        if (e.compresses) {
            ASSERT_TRUE(e.hasSource);
            EXPECT_EQ(run(dir, e.source, e.switches), e.file);
            // And back: the same mode switches, the other direction.
            std::vector<std::string> back = e.switches;
            for (std::string& s : back)
                if (s == "-c") s = "-d";
            EXPECT_EQ(run(dir, e.file, back), e.source);
        } else {
            ASSERT_TRUE(e.hasResult);
            EXPECT_EQ(run(dir, e.file, e.switches), e.result);
        }
    }
}

}  // namespace
}  // namespace narvo::test
