// The programs end to end: whole standard output and exit status of runs in a scratch
// directory, for the screens, switch errors, fatal errors and the quiet and statistics forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/console.h"
#include "screen_texts.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;

namespace {

std::string banner() { return kPlainBanner32; }

// The blanked progress line, which stands between the banner and the message when a run ends in a
// fatal error.
const std::string kProgressBlank = progressLine(" ");

// Lines of the usage screen that carry the arrow.
std::vector<std::string> markedLines(const std::string& output) {
    std::vector<std::string> marked;
    size_t at = 0;
    // The arrow with its blank is five characters long, so the two characters after it are the
    // switch, such as \"-f\". Moving on by five keeps the search from finding the same arrow
    // again.
    while ((at = output.find("---> ", at)) != std::string::npos) {
        marked.push_back(output.substr(at + 5, 2));
        at += 5;
    }
    return marked;
}

}  // namespace

TEST(Cli, NoArgumentsShowsTheUsageScreen) {
    ScratchDir dir;
    RunResult r = runNarvo({}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, usageScreenText(""));
    // The 16-bit program must show the same screen, with only its own banner put in.
    EXPECT_EQ(runNarvo16({}, dir.path()).output, usageScreenText("", kBoxedBanner16));
    EXPECT_EQ(r.output.find("--->"), std::string::npos);
    EXPECT_EQ(r.errors, "");
    // Every line of the screen is 79 columns wide.
    size_t start = 1;
    // The scan begins at index 1, past the first character of the output, and measures each line
    // up to its newline without counting it.
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        EXPECT_EQ(end - start, 79u);
        start = end + 1;
    }
}

TEST(Cli, SwitchErrorsMarkTheirLines) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("hello\r\n"));
    struct Case {
        std::vector<std::string> args;
        std::string marked;  // letters of the marked switch lines
    };
    // Values on both sides of 1 to 65535 are refused for -f. -e437 names an ASCII page where an
    // EBCDIC one is wanted, and -a37 the reverse. Contradicting switches, a third name, a wildcard
    // and -? bring up the screen with no line marked, and two bad switches in one run are both
    // marked.
    const std::vector<Case> cases = {
        {{"a.txt", "-f0"}, "f"},
        {{"a.txt", "-f65536", "-q"}, "f"},  // the screen appears even with -q
        {{"a.txt", "-e437"}, "e"},
        {{"a.txt", "-a37"}, "a"},
        {{"a.txt", "-lxx"}, "l"},
        {{"a.txt", "-c", "-d"}, ""},
        {{"a.txt", "b.txt", "c.txt"}, ""},
        {{"*.txt"}, ""},
        {{"-?"}, ""},
        {{"a.txt", "-f", "-lu"}, "fl"},
    };
    for (const Case& c : cases) {
        RunResult r = runNarvo(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.output, usageScreenText(c.marked)) << c.args.back();
    }
    // The switches are judged before any file is touched: the source keeps its bytes, and neither
    // a target nor a temporary file appears.
    EXPECT_EQ(readFile(dir / "a.txt"), toBytes("hello\r\n"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

TEST(Cli, ExtendedHelpWinsOverErrors) {
    ScratchDir dir;
    RunResult plain = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(plain.status, 1);
    // The third name and -f0 are both errors, yet the help is shown, also for a capital H and
    // despite -q. Only -f is marked, since a surplus name has no switch line of its own.
    RunResult withError = runNarvo({"-q", "x", "y", "z", "-f0", "-H"}, dir.path());
    EXPECT_EQ(withError.status, 1);
    EXPECT_EQ(markedLines(withError.output), std::vector<std::string>{"-f"});
    // The screen opens with the banner and the usage section, line for line.
    const std::string helpStart = helpStartText("");
    EXPECT_EQ(plain.output.substr(0, helpStart.size()), helpStart);
    const std::string markedStart = helpStartText("f");
    EXPECT_EQ(withError.output.substr(0, markedStart.size()), markedStart);
    // Behind the opening section the two screens must agree to the last byte, so an arrow may
    // change nothing but the usage lines.
    EXPECT_EQ(withError.output.substr(markedStart.size()), plain.output.substr(helpStart.size()));
    EXPECT_NE(plain.output.find("|     Albania..........AL....0870...0852"), std::string::npos);
    EXPECT_NE(plain.output.find("-n .... native ........ universal native binary mode"),
              std::string::npos);
    // Five borders; every line 79 columns.
    size_t borders = 0, start = 0;
    // Unlike the usage screen, this one is measured from its very first character.
    while (start < plain.output.size()) {
        size_t end = plain.output.find('\n', start);
        std::string line = plain.output.substr(start, end - start);
        EXPECT_EQ(line.size(), 79u) << line;
        if (line == kBorderLine) ++borders;
        start = end + 1;
    }
    EXPECT_EQ(borders, 5u);
    // The sum is 236 lines of 79 columns and a newline, 18880 bytes in all. A row added to or
    // taken from the help text has to be matched here.
    EXPECT_EQ(plain.output.size(), (79u + 1) * (5 + 2 + 1 + 20 + 1 + 1 + 172 + 1 + 1 + 31 + 1));
}

TEST(Cli, MissingSourceAndDirectories) {
    ScratchDir dir;
    RunResult r = runNarvo({"nothing.txt"}, dir.path());
    // The run fails before any file is announced, so nothing but the banner and the blanked
    // progress line comes before the message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner() + kProgressBlank + fatalLine("Source file \"nothing.txt\" does not exist"));
    // The same with -x, and in quiet mode just the one line.
    EXPECT_EQ(runNarvo({"-x", "-q", "nothing.txt"}, dir.path()).output, r.output);
    EXPECT_EQ(runNarvo({"-q", "nothing.txt"}, dir.path()).output,
              fatalLine("Source file \"nothing.txt\" does not exist"));

    fs::create_directory(dir / "sub");
    r = runNarvo({"sub"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner() + kProgressBlank + fatalLine("Source file \"sub\" is a directory"));

    writeFile(dir / "a.txt", std::string("line\r\n"));
    // A directory given as target is refused; it is not taken as a place to put the output under
    // the source's name.
    r = runNarvo({"a.txt", "sub"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner() + kProgressBlank + fatalLine("Target file \"sub\" is not a regular file"));
    // The failed run leaves no temporary file, neither beside the source nor inside the directory.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(Cli, ReadOnlyTargetIsRefusedAlsoForRoot) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("line\r\n"));
    // The mode becomes 0440. Root may open such a file for writing all the same, so when the test
    // runs as root the refusal can come only from the permission bits. With one name given, the
    // source is the target as well.
    fs::permissions(dir / "a.txt", fs::perms::owner_read | fs::perms::group_read);
    RunResult r = runNarvo({"a.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner() + kProgressBlank + fatalLine("Target file \"a.txt\" is read-only"));
    EXPECT_EQ(readFile(dir / "a.txt"), toBytes("line\r\n"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

TEST(Cli, CompressionRunShowsEveryLine) {
    ScratchDir dir;
    writeFile(dir / "Report.TXT", std::string("AB\r\nXY\r\n"));
    RunResult r = runNarvo({"Report.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // The output is compared as a whole, so the order of the lines counts too: files, mode,
    // progress steps, then the result. The percentage is relative to the plain size: (8 - 1024) /
    // 8 is -127, shown as -12700.00%.
    std::string expected =
        banner() + centredLine("Input from source file \"Report.TXT\".") +
        centredLine("Output to target file \"Report.TXT\".") + "\n" +
        centredLine("Host Text File Compatibility Mode") + "\n" + progressLine("Reading...") +
        progressLine("Encoding...") + progressLine("Writing...") + progressLine(" ") +
        centredLine("Encoded 8 bytes into 1024 bytes.  -12700.00% Compression.") + "\n";
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(readFile(dir / "Report.TXT").size(), 1024u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Report.TXT"});

    // The arguments are the same as before and only the contents of the file have changed, so the
    // direction is chosen from the file itself.
    r = runNarvo({"Report.TXT"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.output.find(progressLine("Decoding File...")), std::string::npos);
    // Of the 1024 bytes only 21 are counted as decoded. The percentage again uses the plain size:
    // (8 - 21) / 8 is -1.625.
    EXPECT_NE(r.output.find(centredLine("Decoded 21 bytes into 8 bytes.  -162.50% Expansion.")),
              std::string::npos);
    EXPECT_EQ(readFile(dir / "Report.TXT"), toBytes("AB\r\nXY\r\n"));
}

TEST(Cli, QuietAndStatistics) {
    ScratchDir dir;
    writeFile(dir / "a.bin", std::string("AAAA"));
    RunResult quiet = runNarvo({"-q", "-n", "a.bin"}, dir.path());
    EXPECT_EQ(quiet.status, 0);
    // A quiet run that succeeds prints a single newline and nothing else.
    EXPECT_EQ(quiet.output, "\n");
    // Behind the first four bytes come the 12-bit codes 0x042, 0x042, 0x102 and 0. The letter A,
    // 65, is stored as 66; two of them go out singly, code 258 stands for the other two together,
    // and 0 ends the data. Four codes fill six bytes exactly, so no padding is needed.
    EXPECT_EQ(readFile(dir / "a.bin"),
              (Bytes{0x01, 0x89, 0x69, 0xA5, 0x04, 0x20, 0x42, 0x10, 0x20, 0x00}));

    // -s without a target writes nothing but reports what it would have written; -q is void.
    writeFile(dir / "b.bin", std::string("AA"));
    // Four bytes before the codes and 36 bits of codes make eight and a half bytes. (2 - 8) / 2
    // then gives the -300.00% expected below.
    RunResult stats = runNarvo({"-q", "-s", "-n", "b.bin"}, dir.path());
    EXPECT_EQ(stats.status, 0);
    EXPECT_EQ(readFile(dir / "b.bin"), toBytes("AA"));
    EXPECT_NE(stats.output.find(centredLine("No Output Will Be Generated.")), std::string::npos);
    // Codes 66, 66, 0 end in a partial byte, which is never flushed without output: 8 bytes,
    // where the file would have 9.
    EXPECT_NE(
        stats.output.find(centredLine("Encoded 2 bytes into 8 bytes.  -300.00% Compression.")),
        std::string::npos);
    // Throughput and time differ from run to run, so only the fixed beginnings of these lines are
    // looked for.
    EXPECT_NE(stats.output.find("Source throughput was "), std::string::npos);
    EXPECT_NE(stats.output.find("Elapsed time was "), std::string::npos);
    EXPECT_EQ(stats.output.substr(stats.output.size() - 2), "\n\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST(Cli, NullDeviceTargetDiscardsOutput) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("data\r\n"));
    // Both spellings mean the null device, and the listing of the directory shows that no file
    // called NUL is created. The sizes are still reported as if the output had been kept.
    for (const std::string target : {"NUL", "/dev/null"}) {
        RunResult r = runNarvo({"a.txt", target}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Encoded 6 bytes into 1024 bytes."), std::string::npos);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(readFile(dir / "a.txt"), toBytes("data\r\n"));
    }
}

TEST(Cli, BothProgramsDifferOnlyInTheVersionLine) {
    ScratchDir dir;
    // The three argument lists reach three different screens: usage, extended help and a fatal
    // error.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"missing"}}) {
        std::string out32 = runNarvo(args, dir.path()).output;
        std::string out16 = runNarvo16(args, dir.path()).output;
        // Without this check the comparison could pass on screens that name no version at all.
        ASSERT_NE(out32.find("32-bit"), std::string::npos);
        size_t at;
        while ((at = out16.find("16-bit")) != std::string::npos) out16.replace(at, 6, "32-bit");
        // Both version texts are six characters long, so replacing one by the other keeps the line
        // widths and the screens can be compared byte for byte.
        EXPECT_EQ(out32, out16);
    }
}
