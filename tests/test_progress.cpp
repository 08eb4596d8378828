// The percentage on the progress line: its timing rules against a clock the test moves, and
// whole runs on a pseudo-terminal against the same runs on a file, whose output must be the
// terminal's with the percentages taken out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "console_capture.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/run.h"
#include "driver/run_options.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;
using namespace std::chrono_literals;

namespace {

std::string progressShown(const std::string& text) {
    return "\r" + std::string(70, ' ') + "\r" + text;
}

// The source of 1000 bytes read in steps, each at a time the clock shows.
struct Step {
    std::chrono::milliseconds at;
    size_t bytes;
    const char* shown;  // the progress text written by this read, or nullptr
};

TEST(Progress, ShownAfterHalfASecondAtMostTenTimesASecondAndOnlyWhenItChanges) {
    const std::vector<Step> steps = {
        {100ms, 100, nullptr},            // before half a second: nothing
        {499ms, 100, nullptr},            //
        {500ms, 100, "Encoding... 30%"},  // the first, with all read so far
        {599ms, 100, nullptr},            // within a tenth of a second of the last
        {600ms, 0, "Encoding... 40%"},    // a read that brings nothing still shows the change
        {900ms, 0, nullptr},              // unchanged: nothing
        {901ms, 5, nullptr},              // 40.5 % is still 40 %
        {950ms, 394, "Encoding... 79%"},  // long after the last: shown at once
        {960ms, 1, nullptr},
        {2000ms, 300, "Encoding... 100%"},
        {2500ms, 50, nullptr},  // more than the file held when it was opened: still 100 %
        {3000ms, 0, nullptr},
    };
    RunOptions options;
    Capture capture;
    Console console(capture.out, options);
    std::vector<uint8_t> bytes(2000, 'x');
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    const auto start = now;
    ProgressSource source(std::make_unique<MemorySource>(bytes), console, "Encoding...", 1000,
                          [&now] { return now; });
    std::string expected;
    std::vector<uint8_t> buffer(1000);
    size_t total = 0;
    for (const Step& step : steps) {
        now = start + step.at;
        ASSERT_EQ(source.read(buffer.data(), step.bytes), step.bytes);
        total += step.bytes;
        if (step.shown != nullptr) expected += progressShown(step.shown);
        EXPECT_EQ(capture.text(), expected)
            << "at " << step.at.count() << " ms, " << total << " bytes";
    }
}

TEST(Progress, QuietShowsNothingAndOnlyATerminalGetsThePercentage) {
    RunOptions options;
    options.quiet = true;
    Capture capture;
    Console console(capture.out, options);
    std::vector<uint8_t> bytes(100, 'x');
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ProgressSource source(std::make_unique<MemorySource>(bytes), console, "Decoding File...", 100,
                          [&now] { return now; });
    uint8_t buffer[10];
    for (int i = 0; i < 10; ++i) {
        now += 1s;
        ASSERT_EQ(source.read(buffer, 10), 10u);
    }
    EXPECT_EQ(capture.text(), "");

    // A file is no terminal: the source is handed back as it was.
    EXPECT_FALSE(console.isTerminal());
    auto plain = std::make_unique<MemorySource>(bytes);
    ByteSource* const address = plain.get();
    EXPECT_EQ(withProgress(std::move(plain), console, "Encoding...", 100).get(), address);
}

// A pseudo-terminal in raw mode, so that its master reads the bytes written as they were; a
// thread collects them.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
        out = fdopen(slave, "w");
        reader_ = std::thread([this] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(master_, chunk, sizeof chunk)) > 0;) text_.append(chunk, n);
        });
    }
    ~PseudoTerminal() {
        if (out != nullptr) std::fclose(out);
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
    }
    // Everything written, once the terminal is closed.
    std::string finish() {
        std::fclose(out);
        out = nullptr;
        reader_.join();
        return text_;
    }
    std::FILE* out = nullptr;

private:
    int master_ = -1;
    std::thread reader_;
    std::string text_;
};

// Reads the source a little at a time, with a pause before each read: a run that lasts.
class SlowSource final : public ByteSource {
public:
    static constexpr size_t kStep = 2000;
    static constexpr auto kPause = 15ms;
    explicit SlowSource(std::FILE* stream) : stream_(stream) {}
    size_t read(uint8_t* data, size_t size) override {
        std::this_thread::sleep_for(kPause);
        return std::fread(data, 1, std::min<size_t>(size, kStep), stream_);
    }

private:
    std::FILE* stream_;
};

void runOn(std::FILE* out, const std::vector<std::string>& args, bool slow) {
    std::vector<const char*> argv{"narvo"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    const BuildSettings settings{"NARVO", 32000, 2048, false};
    SourceFactory factory = nullptr;
    if (slow)
        factory = [](std::FILE* stream, const std::string&) {
            return std::make_unique<SlowSource>(stream);
        };
    EXPECT_EQ(runNarvo(static_cast<int>(argv.size()), argv.data(), settings, out, factory), 0);
}

std::string runToFile(const std::vector<std::string>& args, bool slow) {
    Capture capture;
    runOn(capture.out, args, slow);
    return capture.text();
}

TEST(Progress, OnATerminalTheRunShowsPercentagesAndOtherwiseTheSameText) {
    ScratchDir dir;
    std::mt19937 random(5);
    std::string text;
    while (text.size() < 200000) {
        std::string line(10 + random() % 60, ' ');
        for (char& c : line) c = static_cast<char>('a' + random() % 26);
        text += line + "\r\n";
    }
    writeFile(dir / "a.txt", text);
    const std::string source = (dir / "a.txt").string();
    const std::string packed = (dir / "a.spk").string();
    const std::string unpacked = (dir / "b.txt").string();
    static const std::regex update("\r {70}\r(Encoding\\.\\.\\.|Decoding File\\.\\.\\.) (\\d+)%");

    struct Case {
        std::vector<std::string> args;
        const char* label;
        bool slowOnFile;  // the run on a file reads slowly too
    };
    for (const Case& c : {Case{{source, packed}, "Encoding...", true},
                          Case{{packed, unpacked}, "Decoding File...", false}}) {
        SCOPED_TRACE(c.label);
        // Enough reads that the run lasts well over half a second, however fast the machine.
        ASSERT_GE(fs::file_size(c.args[0]) / SlowSource::kStep * SlowSource::kPause, 750ms);
        PseudoTerminal terminal;
        if (terminal.out == nullptr) GTEST_SKIP() << "this system gives no pseudo-terminal";
        const auto start = std::chrono::steady_clock::now();
        runOn(terminal.out, c.args, true);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const std::string shown = terminal.finish();

        std::vector<int> percentages;
        std::string rest;
        auto from = shown.cbegin();
        for (std::sregex_iterator it(shown.begin(), shown.end(), update), end; it != end; ++it) {
            EXPECT_EQ((*it)[1].str(), c.label);
            percentages.push_back(std::stoi((*it)[2].str()));
            rest.append(from, (*it)[0].first);
            from = (*it)[0].second;
        }
        rest.append(from, shown.cend());
        // The run read slowly for well over half a second: at least one percentage, rising,
        // at most 100, and no more than ten a second.
        ASSERT_FALSE(percentages.empty()) << shown;
        for (size_t i = 1; i < percentages.size(); ++i)
            EXPECT_LT(percentages[i - 1], percentages[i]);
        EXPECT_LE(percentages.back(), 100);
        EXPECT_LE(percentages.size(), 1 + static_cast<size_t>(elapsed / 100ms));
        // Without them the terminal saw what a file gets, even from a run as slow.
        const std::string onFile = runToFile(c.args, c.slowOnFile);
        EXPECT_EQ(rest, onFile);
    }
    EXPECT_EQ(readFile(dir / "b.txt"), readFile(dir / "a.txt"));
}

}  // namespace
