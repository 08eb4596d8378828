// make_pack: writes a host PACK file from a PC file with the test encoder, so that benchmarks
// and tests have PACK input of any size (the program itself only reads PACK).
//   make_pack [-b] [-f N] input output
// Host text with the default translation pair and variable records by default; -b host
// binary; -f N fixed records of N bytes in host binary (in host text N is the starting record
// length, as for compression).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/fatal.h"
#include "driver/run_options.h"
#include "pack_test_encoder.h"
#include "records/symbol_source.h"
#include "records/translation_tables.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: make_pack [-b] [-f N] input output\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool binary = false;
    bool fixed = false;
    uint32_t fixedLength = 0;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-b") {
            binary = true;
        } else if (arg == "-f" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 65535) return usage();
            fixed = true;
            fixedLength = static_cast<uint32_t>(n);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() != 2) return usage();

    std::ifstream in(names[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_pack: cannot read %s\n", names[0].c_str());
        return 1;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};

    try {
        narvo::RunOptions options;
        options.tables = narvo::defaultTranslationTables();
        options.hostCompatible = true;
        options.textMode = !binary;
        options.variableRecords = !binary || !fixed;
        if (fixed) options.recordLength = fixedLength;

        narvo::MemorySource source(data);
        auto reader = std::make_unique<narvo::BitReader>(source, names[0]);
        std::vector<narvo::Symbol> symbols;
        symbols.reserve(data.size() + data.size() / 16);
        narvo::SymbolSource symbolSource(options, *reader);
        for (narvo::Symbol s = symbolSource.readSourceSymbol(); s != narvo::kEndSymbol;
             s = symbolSource.readSourceSymbol())
            symbols.push_back(s);

        const auto blank = static_cast<narvo::Symbol>(options.tables.asciiToEbcdic[32] + 1);
        narvo::test::PackLayout layout;
        layout.variableRecords = options.variableRecords;
        layout.recordLength = options.recordLength;  // raised to the longest line in host text
        const std::vector<uint8_t> file =
            narvo::test::packFile(narvo::test::PackTestEncoder(blank).encode(symbols), layout);

        std::ofstream out(names[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "make_pack: cannot write %s\n", names[1].c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_pack: %s\n", error.what());
        return 1;
    }
    return 0;
}
