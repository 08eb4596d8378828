// The run clock and the texts of the result and statistics lines.
#pragma once

#include <cstdint>
#include <string>

namespace narvo {

class RunTimer {
public:
    void startTimer();
    void stopTimer();
    // Seconds between start and stop; a run within one second counts as one second (the stop
    // time is raised once, as the first throughput is formatted).
    int64_t elapsedSeconds();

    int64_t startTime = 0;
    int64_t stopTime = 0;
};

// For a value of 2^24 or more, clears the bits below its 24 most significant ones.
uint64_t truncateTo24Bits(uint64_t value);

// "<source> bytes into <target> bytes.  <percentage>% "
std::string formatRatio(uint64_t sourceCount, uint64_t targetCount, bool compressing, bool exact);
// "<count per second> bytes per second."
std::string formatThroughput(RunTimer& timer, uint64_t count, bool exact);
// "<seconds> seconds."
std::string formatElapsed(RunTimer& timer);

}  // namespace narvo
