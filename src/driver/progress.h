// How far a run is, on a terminal: the progress line that the run shows while it codes
// ("Encoding...", "Decoding File...") gains the percentage of the source read so far. It
// appears only after the run has coded for half a second, changes at most ten times a second
// and only when the percentage does, and is overwritten in place as the progress line is.
// Anywhere but on a terminal the source is read as it is and every text stays as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/byte_stream.h"

namespace narvo {

class Console;

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kProgressDelay{500};
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// "Encoding... 42%"
std::string progressText(const std::string& label, unsigned percentage);

// Counts the bytes read through it and shows the percentage of total on the console's
// progress line under the rules above; the clock starts with the source.
class ProgressSource final : public ByteSource {
public:
    ProgressSource(std::unique_ptr<ByteSource> source, Console& console, std::string label,
                   uint64_t total, ProgressClock clock = std::chrono::steady_clock::now);
    size_t read(uint8_t* data, size_t size) override;

private:
    std::unique_ptr<ByteSource> source_;
    Console& console_;
    std::string label_;
    uint64_t total_;
    uint64_t read_ = 0;
    ProgressClock clock_;
    std::chrono::steady_clock::time_point nextShow_;
    unsigned shown_ = 101;  // no percentage shown yet
};

// The source wrapped in a ProgressSource when the console is a terminal and the total is known,
// else the source itself.
std::unique_ptr<ByteSource> withProgress(std::unique_ptr<ByteSource> source, Console& console,
                                         const std::string& label, uint64_t total);

}  // namespace narvo
