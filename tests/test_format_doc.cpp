// Keeps the worked examples of docs/format.md true: every example block there names a command
// line and the bytes that go in and come out, and the built program must produce exactly those
// bytes. A compression example must also decompress back to its source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
