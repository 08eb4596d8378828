// Result and statistics texts, and the 24-bit truncation of the 32-bit build.
#include <gtest/gtest.h>

#include "reports/statistics.h"

using namespace narvo;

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
