// Console lines: centring, the progress line, the fatal banner and the quiet switch.
#include <gtest/gtest.h>

#include <cstdio>

#include "console_capture.h"
#include "driver/console.h"
#include "driver/run_options.h"

using namespace narvo;
using narvo::test::Capture;

TEST(Console, CentringRule) {
    const std::vector<std::pair<size_t, size_t>> lengthToBlanks = {
        {0, 40}, {1, 39}, {2, 39}, {76, 2}, {77, 1}, {78, 1}, {79, 1}, {200, 1}};
    for (auto [length, blanks] : lengthToBlanks) {
        std::string text(length, 'x');
        EXPECT_EQ(centredLine(text), "\r" + std::string(blanks, ' ') + text + "\n") << length;
    }
}

TEST(Console, ProgressAndQuiet) {
    RunOptions options;
    Capture capture;
    Console console(capture.out, options);
    console.showProgress("Reading...");
    console.showMessage3("a", "b", "c");
    EXPECT_EQ(capture.text(), "\r" + std::string(70, ' ') + "\rReading..." + centredLine("abc"));

    options.quiet = true;
    Capture quiet;
    Console silent(quiet.out, options);
    silent.showBlankLine();
    silent.showMessage("hidden");
    silent.showProgress("hidden");
    silent.write("\n");  // direct output ignores quiet
    // In quiet mode a fatal error prints exactly its one line, with no blanked progress line.
    silent.showFatal("Source file \"x\" does not exist");
    EXPECT_EQ(quiet.text(),
              "\n" + centredLine("*** Source file \"x\" does not exist, use \"-h\" for help ***"));
    EXPECT_FALSE(options.quiet);
}
