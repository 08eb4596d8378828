// The system-free part of the run's file handling, shared by both implementations of the rest
// (src/platform/posix/files.cpp, src/platform/windows/files.cpp): the null device, the names of
// temporary files, the update of the temporary file in place, the end of its flushing.
#include "driver/files.h"

#include <climits>
#include <cstdio>

#include "common/fatal.h"
#include "driver/run_options.h"

namespace narvo {

namespace {

std::string lowerCased(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

}  // namespace

bool isNullDevice(const std::string& name) {
    return lowerCased(name) == "nul" || name == "/dev/null";
}

bool discardsOutput(const RunOptions& options) {
    return options.hasTarget && !options.targetIsSource && isNullDevice(options.targetName);
}

std::string temporaryNameFor(unsigned long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08lX", value & 0xFFFFFFFFul);
    return std::string(digits) + ".$$$";
}

void updateTemporaryAt(std::FILE* stream, uint64_t offset, const uint8_t* data, size_t size) {
    fatalUnless(offset <= LONG_MAX && std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0,
                "Seek Error In Temporary File");
    fatalUnless(std::fwrite(data, 1, size, stream) == size, "Error Updating Temporary File");
    // Anything written later goes to the end again, never over the data.
    fatalUnless(std::fseek(stream, 0, SEEK_END) == 0, "Seek Error In Temporary File");
}

bool TemporaryFileSink::finishFlushing() { return sync_.finish(); }

}  // namespace narvo
