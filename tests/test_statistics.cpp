// Result and statistics texts, and the 24-bit truncation of the 32-bit build.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "fault_support.h"
#include "reports/statistics.h"

using namespace narvo;
using namespace narvo::test;

TEST(Statistics, RatioTexts) {
    EXPECT_EQ(formatRatio(500, 200, true, false), "500 bytes into 200 bytes.  60.00% ");
    EXPECT_EQ(formatRatio(200, 500, false, true), "200 bytes into 500 bytes.  60.00% ");
    EXPECT_EQ(formatRatio(1, 1024, true, false), "1 bytes into 1024 bytes.  -102300.00% ");
    // Nothing uncompressed: nothing saved, and no division by zero.
    EXPECT_EQ(formatRatio(0, 1024, true, false), "0 bytes into 1024 bytes.  0.00% ");
    EXPECT_EQ(formatRatio(7, 0, false, true), "7 bytes into 0 bytes.  0.00% ");
    // Counts of 4 GiB and more are printed whole.
    EXPECT_EQ(formatRatio(5000000000ull, 2500000000ull, true, true).substr(0, 38),
              "5000000000 bytes into 2500000000 bytes");
}

TEST(Statistics, TruncationAndThroughput) {
    EXPECT_EQ(truncateTo24Bits((1u << 24) - 1), (1u << 24) - 1);
    EXPECT_EQ(truncateTo24Bits((1u << 24) + 1), 1u << 24);
    EXPECT_EQ(truncateTo24Bits(0xFFFFFFFFu), 0xFFFFFF00u);

    RunTimer timer;
    timer.startTime = timer.stopTime = 1000;  // within one second
    EXPECT_EQ(formatThroughput(timer, (1u << 24) + 1, false), "16777216.00 bytes per second.");
    EXPECT_EQ(formatThroughput(timer, (1u << 24) + 1, true), "16777217.00 bytes per second.");
    EXPECT_EQ(formatElapsed(timer), "1 seconds.");
    timer.startTime = 0;
    timer.stopTime = 4;
    EXPECT_EQ(formatThroughput(timer, 10, true), "2.50 bytes per second.");
    EXPECT_EQ(formatElapsed(timer), "4 seconds.");
}

namespace {

// numerator ÷ denominator with two decimals, rounded to the nearest hundredth in exact integer
// arithmetic, a tie to the even hundredth as the conversion of an exactly representable value
// does.
std::string exactHundredths(int64_t numerator, int64_t denominator) {
    const bool negative = numerator < 0;
    const uint64_t magnitude = static_cast<uint64_t>(negative ? -numerator : numerator) * 100;
    const uint64_t whole = static_cast<uint64_t>(denominator);
    uint64_t hundredths = magnitude / whole;
    const uint64_t rest = magnitude % whole;
    if (2 * rest > whole || (2 * rest == whole && hundredths % 2 == 1)) ++hundredths;
    char text[64];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", negative && hundredths != 0 ? "-" : "",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

// The share saved, in percent: saved ÷ whole × 100.
std::string exactPercentage(int64_t saved, int64_t whole) {
    return exactHundredths(saved * 100, whole);
}

}  // namespace

// The percentage is worked out in double precision and rounded once, by the two-decimal
// conversion: neither cut off after two decimals nor computed in single precision.
TEST(Statistics, PercentagesRoundedOnlyByTheConversion) {
    // Literal results first, then counts whose expected text is worked out in exact arithmetic.
    EXPECT_EQ(formatRatio(3, 1, true, false), "3 bytes into 1 bytes.  66.67% ");
    EXPECT_EQ(formatRatio(3, 988, true, false), "3 bytes into 988 bytes.  -32833.33% ");
    EXPECT_EQ(formatRatio(1, 3, false, false), "1 bytes into 3 bytes.  66.67% ");
    EXPECT_EQ(formatRatio(988, 3, false, true), "988 bytes into 3 bytes.  -32833.33% ");
    struct Case {
        uint64_t source, target;
        bool compressing;
    } cases[] = {
        {3, 1, true},         {3, 988, true},       {7, 3, true},         {9, 1024, true},
        {43327, 9216, true},  {30000, 28672, true}, {1000, 999, true},    {999983, 3, true},
        {1, 3, false},        {988, 3, false},      {9216, 43453, false}, {21, 8, false},
        {7, 15000001, false}, {16777213, 7, true},
    };
    for (const Case& c : cases) {
        const uint64_t uncompressed = c.compressing ? c.source : c.target;
        const uint64_t compressed = c.compressing ? c.target : c.source;
        const std::string expected =
            std::to_string(c.source) + " bytes into " + std::to_string(c.target) + " bytes.  " +
            exactPercentage(static_cast<int64_t>(uncompressed) - static_cast<int64_t>(compressed),
                            static_cast<int64_t>(uncompressed)) +
            "% ";
        // Both builds agree for counts below 2^24.
        for (bool exact : {false, true})
            EXPECT_EQ(formatRatio(c.source, c.target, c.compressing, exact), expected)
                << c.source << " into " << c.target << (exact ? " exact" : "");
    }
}

// Whole runs with -s: each throughput line is its own count divided by the elapsed seconds,
// the result line's percentage is that of its own counts, and a run within one second counts
// as one second. The clock is the fault library's, whose seconds pass at chosen calls (the
// temporary file's name, the start and the stop of the coding each read it once), or the
// real one, whose elapsed time the run prints.
TEST(Statistics, LinesOfRealRunsAgreeWithTheirCounts) {
    struct Case {
        const char* what;
        const char* source;
        std::string clock;  // empty: the real clock
        std::vector<std::string> args;
        int64_t elapsed;  // 0: as printed
    } cases[] = {
        {"within one second", "report.txt", "NARVO_SHIM_CLOCK=1000000:0", {"s", "-s", "="}, 1},
        {"three seconds, to a target",
         "report.txt",
         "NARVO_SHIM_CLOCK=1000000:3",
         {"s", "t", "-s", "-q"},
         3},
        {"seven seconds, no output",
         "report.txt.spk",
         "NARVO_SHIM_CLOCK=1000000:7",
         {"s", "-s"},
         7},
        {"binary, five seconds",
         "data.bin",
         "NARVO_SHIM_CLOCK=1000000:5",
         {"s", "-s", "-b", "="},
         5},
        {"the real clock", "data.bin.n.spk", "", {"s", "-s", "="}, 0},
    };
    const std::regex result("(En|De)coded ([0-9]+) bytes into ([0-9]+) bytes\\.  (-?[0-9.]+)% ");
    const std::regex elapsedLine("Elapsed time was ([0-9]+) seconds\\.\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "s", readFile(fixture(c.source)));
        RunResult r = c.clock.empty() ? runNarvo(c.args, dir.path())
                                      : runWithShim({c.clock}, c.args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        std::smatch counts, elapsed;
        ASSERT_TRUE(std::regex_search(r.output, counts, result)) << r.output;
        ASSERT_TRUE(std::regex_search(r.output, elapsed, elapsedLine)) << r.output;
        const int64_t source = std::stoll(counts[2]), target = std::stoll(counts[3]);
        const int64_t seconds = c.elapsed != 0 ? c.elapsed : std::stoll(elapsed[1]);
        EXPECT_EQ(std::stoll(elapsed[1]), seconds);
        const bool compressing = counts[1] == "En";
        const int64_t uncompressed = compressing ? source : target;
        const int64_t compressed = compressing ? target : source;
        EXPECT_EQ(counts[4].str(), exactPercentage(uncompressed - compressed, uncompressed));
        EXPECT_NE(r.output.find("Source throughput was " + exactHundredths(source, seconds) +
                                " bytes per second.\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("Target throughput was " + exactHundredths(target, seconds) +
                                " bytes per second.\n"),
                  std::string::npos)
            << r.output;
    }
}
