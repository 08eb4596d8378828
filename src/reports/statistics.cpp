// Result, throughput and elapsed-time texts. The 32-bit build divides values reduced to their
// 24 most significant bits, the 16-bit build the exact values.
#include "reports/statistics.h"

#include <bit>
#include <cstdio>
#include <ctime>

namespace narvo {

namespace {

double operand(uint64_t value, bool exact) {
    return static_cast<double>(exact ? value : truncateTo24Bits(value));
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void RunTimer::startTimer() { startTime = static_cast<int64_t>(std::time(nullptr)); }

void RunTimer::stopTimer() { stopTime = static_cast<int64_t>(std::time(nullptr)); }

int64_t RunTimer::elapsedSeconds() {
    if (stopTime == startTime) ++stopTime;
    return stopTime - startTime;
}

uint64_t truncateTo24Bits(uint64_t value) {
    int width = std::bit_width(value);
    if (width <= 24) return value;
    int dropped = width - 24;
    return value >> dropped << dropped;
}

std::string formatRatio(uint64_t sourceCount, uint64_t targetCount, bool compressing, bool exact) {
    // The share of the uncompressed size that the compressed size saves. With nothing
    // uncompressed there is nothing to save: 0.00.
    uint64_t compressed = compressing ? targetCount : sourceCount;
    uint64_t uncompressed = compressing ? sourceCount : targetCount;
    double percentage = 0.0;
    if (uncompressed != 0)
        percentage = (1.0 - operand(compressed, exact) / operand(uncompressed, exact)) * 100.0;
    return std::to_string(sourceCount) + " bytes into " + std::to_string(targetCount) +
           " bytes.  " + printed("%1.2f", percentage) + "% ";
}

std::string formatThroughput(RunTimer& timer, uint64_t count, bool exact) {
    double seconds = static_cast<double>(timer.elapsedSeconds());
    double rate = operand(count, exact) / operand(static_cast<uint64_t>(seconds), exact);
    return printed("%1.2f", rate) + " bytes per second.";
}

std::string formatElapsed(RunTimer& timer) {
    return std::to_string(timer.elapsedSeconds()) + " seconds.";
}

}  // namespace narvo
