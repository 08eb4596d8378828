// The command line: names, switches, values and the switch error tags.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "driver/run_options.h"

using namespace narvo;

namespace {

// Puts a program name in front, as parsing expects the real arguments from index 1. The pointers
// in argv refer to the strings in args, which live until the function returns.
RunOptions parsed(std::vector<std::string> args) {
    std::vector<const char*> argv{"narvo"};
    for (const auto& a : args) argv.push_back(a.c_str());
    RunOptions options;
    parseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
    return options;
}

}  // namespace

// An equals sign or the source name repeated makes the target the source itself. A slash may begin
// a switch, as /q does below, yet a full path must stay a name.
TEST(CommandLine, NamesKeepTheirCaseAndInPlaceForms) {
    auto o = parsed({"Report.TXT"});
    EXPECT_TRUE(o.hasSource);
    EXPECT_FALSE(o.hasTarget);
    EXPECT_EQ(o.sourceName, "Report.TXT");
    o = parsed({"a.txt", "="});
    EXPECT_EQ(o.targetName, "a.txt");
    o = parsed({"a.txt", "a.txt"});
    EXPECT_EQ(o.targetName, "a.txt");
    o = parsed({"/home/user/a.txt", "/tmp/b"});  // absolute paths are names
    EXPECT_EQ(o.sourceName, "/home/user/a.txt");
    EXPECT_EQ(o.targetName, "/tmp/b");
    EXPECT_TRUE(o.switchErrors.empty());
}

TEST(CommandLine, Switches) {
    // The first letter decides, in either case and after either sign. Unknown switches, a lone
    // dash and "-?" leave no error tag.
    auto o = parsed({"-B", "/q", "-statistics", "-x", "-N", "-c", "-D", "-h", "-z", "-7", "-", "-?",
                     "/s", "file"});
    EXPECT_FALSE(o.textMode);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.statistics);
    EXPECT_TRUE(o.examine);
    EXPECT_FALSE(o.hostCompatible);
    EXPECT_TRUE(o.compress && o.decompress && o.help);
    EXPECT_EQ(o.sourceName, "file");
    EXPECT_TRUE(o.switchErrors.empty());
    o = parsed({"-qs", "f"});  // one switch per argument
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.statistics);
}

TEST(CommandLine, FixedLengthValues) {
    // Lengths run from 1 to 65535. Unlike the code page values, 65536 and longer numbers are
    // rejected, not cut to 16 bits. The length of a row marked false is not compared.
    const std::vector<std::tuple<std::string, uint32_t, bool>> cases = {
        {"-f80", 80, true},  {"-F80x", 80, true},       {"-f 80", 80, true},
        {"-f+12", 12, true}, {"-f65535", 65535, true},  {"-f1", 1, true},
        {"-f0", 0, false},   {"-f65536", 65536, false}, {"-f", 0, false},
        {"-f-5", 0, false},  {"-fabc", 0, false},       {"-f99999999999999999999999", 0, false},
    };
    for (const auto& [arg, length, ok] : cases) {
        auto o = parsed({arg, "file"});
        // A rejected value still counts as a request for fixed length.
        EXPECT_TRUE(o.fixedRequested) << arg;
        EXPECT_EQ(o.switchErrors.empty(), ok) << arg;
        if (ok) {
            EXPECT_EQ(o.recordLength, length) << arg;
        } else {
            EXPECT_EQ(o.switchErrors, "-f") << arg;
        }
    }
    // "-f 80" as two arguments: a bad -f, and 80 becomes the source.
    auto o = parsed({"-f", "80"});
    EXPECT_EQ(o.switchErrors, "-f");
    EXPECT_EQ(o.sourceName, "80");
}

TEST(CommandLine, WildcardsAndThirdName) {
    auto o = parsed({"*.txt"});
    EXPECT_EQ(o.switchErrors, "?");
    EXPECT_FALSE(o.hasSource);
    o = parsed({"a", "b", "c"});
    EXPECT_EQ(o.switchErrors, "?");
    // Traced: -f0 leaves "-f", the wildcard name replaces it with "?", and -fx then appends "-f".
    o = parsed({"-f0", "a?", "-fx"});  // "?" replaces the text, later tags follow it
    EXPECT_EQ(o.switchErrors, "?-f");
    std::string longName(5000, 'n');  // no length limit on names
    o = parsed({longName});
    EXPECT_EQ(o.sourceName, longName);
}
