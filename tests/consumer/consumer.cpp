// A C++17 program that uses the installed library: compresses report.txt of the fixture
// directory given as argument and decompresses the result, comparing both with the golden
// files, and checks that damage raises narvo::Error with the program's message.
#include <narvo/narvo.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int fail(const char* what) {
    std::fprintf(stderr, "consumer_cpp: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: consumer_cpp FIXTURE_DIRECTORY");
    const std::string dir = argv[1];
    const narvo::Result compressed = narvo::compress(readFile(dir + "/report.txt"));
    if (compressed.bytes != readFile(dir + "/report.txt.spk")) return fail("compression differs");
    const narvo::Result restored = narvo::convert(compressed.bytes);
    if (restored.outcome.direction != narvo::Direction::decompress) return fail("no decompression");
    if (restored.bytes != readFile(dir + "/report.txt.spk.out")) return fail("result differs");
    try {
        narvo::decompress(
            std::vector<std::uint8_t>(compressed.bytes.begin(), compressed.bytes.begin() + 40));
        return fail("damage not detected");
    } catch (const narvo::Error& error) {
        if (std::string(error.what()) != "Input File \"source\" Incomplete")
            return fail(error.what());
    }
    std::printf("consumer_cpp: narvo %s works\n", narvo::version());
    return 0;
}
