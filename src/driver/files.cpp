// The system-free part of the run's file handling, shared by both implementations of the rest
// (src/platform/posix/files.cpp, src/platform/windows/files.cpp): the null device, the names of
// temporary files, the reading of the source, the update of the temporary file in place and
// the end of its flushing.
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

size_t FileSource::read(uint8_t* data, size_t size) {
    // Straight from the file: the stream is unbuffered, and a failed read must never look like
    // the end of the file.
    size_t got = 0;
    while (got < size) {
        int64_t n = readSourceBytes(stream_, data + got, size - got);
        if (n < 0) raiseFatal(formatNamed("Error Reading Source File \"%s\"", name_));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool TemporaryFileSink::finishFlushing() { return sync_.finish(); }

void TemporaryFileSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
    if (!reopened_) {
        // No flush may be under way on the file that is closed here; a failed one stays noted
        // for finishFlushing.
        sync_.finish();
        std::FILE* stream = options_.temporaryStream;
        options_.temporaryStream = nullptr;
        fatalUnless(stream != nullptr && std::fclose(stream) == 0, "Error Closing Temporary File");
        options_.temporaryStream = reopenTemporary(options_);
        fatalUnless(options_.temporaryStream != nullptr, "Error Reopening Temporary File");
        reopened_ = true;
    }
    updateTemporaryAt(options_.temporaryStream, offset, data, size);
}

}  // namespace narvo
