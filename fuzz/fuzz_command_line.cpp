// Fuzzes the command line: the input is split at NUL bytes into arguments, which are parsed
// as the program parses them; the code page and country values build their tables, and the
// usage or help screen is printed as the run would print it. No file is touched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/report_output.h"
#include "fuzz_support.h"
#include "records/countries.h"

using namespace narvo;
using namespace narvo::fuzz;

namespace {

std::FILE* nullOutput() {
    static std::FILE* out = std::fopen("/dev/null", "w");
    return out;
}

bool isPermutationPair(const TranslationTables& tables) {
    for (int b = 0; b < 256; ++b)
        if (tables.ebcdicToAscii[tables.asciiToEbcdic[b]] != b) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments{"narvo"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    RunOptions options;
    options.settings = buildSettings(false);
    options.streamBufferSize = options.settings.streamBufferSize;
    options.expansionStackSize = options.settings.expansionStackSize;
    Console console(nullOutput(), options);
    try {
        parseCommandLine(static_cast<int>(arguments.size()), argv.data(), options);
        expect(options.hasSource || !options.hasTarget, "a target without a source");
        if (options.help) {
            printExtendedHelp(console, options);
            return 0;
        }
        if (options.switchErrors.empty()) {
            setUpTranslationTables(options);
            if (options.switchErrors.empty()) {
                expect(isPermutationPair(options.tables),
                       "translation tables are not inverse permutations");
                if (!options.useDefaultTables) reportCodePages(console, options);
            }
        }
        if (!options.hasSource) options.switchErrors += "1";
        printUsageScreen(console, options);
        printBanner(console, options);
    } catch (const Error&) {
        // Parsing collects its problems in switchErrors; it never ends the run by itself.
        finding("command-line handling raised a fatal error");
    }
    return 0;
}
