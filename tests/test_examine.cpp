// Tests of the -x header display: every display form with its labels, widths, suffixes, the
// bare empty line and the verdict, and the failure for files that hold no full header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "driver/console.h"
#include "driver/report_output.h"
#include "driver/run_options.h"
#include "test_support.h"

namespace narvo {
namespace {

using test::Bytes;
using test::ScratchDir;

// The display of a file holding bytes, as written to the console.
std::string examine(const Bytes& bytes, bool quiet = false) {
    // The directory lives as long as this call, so each display reads a file of its own.
    ScratchDir dir;
    test::writeFile(dir / "file", bytes);
    RunOptions options;
    options.quiet = quiet;
    char* text = nullptr;
    size_t size = 0;
    // The memory stream allocates the buffer itself. The pointer and size are dependable only
    // after a flush or close, so they are read after fclose, and the buffer must be released with
    // free.
    std::FILE* out = open_memstream(&text, &size);
    {
        // The inner block ends the console's life before the stream it writes to is closed.
        Console console(out, options);
        examineHeader(console, (dir / "file").string());
    }
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// Field lines centred, the bare empty line, the centred verdict.
std::string display(const std::vector<std::string>& fields, const std::string& verdict) {
    // The empty line is a lone "\n" without the carriage return and blanks that centredLine puts
    // before a text, so it must not be built with centredLine("").
    std::string text;
    for (const auto& field : fields) text += centredLine(field);
    text += "\n";
    text += centredLine(verdict);
    return text;
}

// Numbers are stored high byte first: bytes 2 and 3, 01 00, are the record length 256. Byte 4 is
// zero, which selects the VM form of the lines. The two bytes after the twelve of the header are
// data and appear nowhere in the display.
TEST(ExamineHeader, DefaultHostTextFileShowsTheVmSpackDisplay) {
    EXPECT_EQ(examine({0x05, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x42}),
              display({"Header: Version Label Flag  =      5 (should be 2 or 5)",
                       "Header: Variable Block Flag =      1 (should be 1 or 0)",
                       "Header: Record Length       =    256 (should not be  0)",
                       "Header: VM - Format Flags   =      0 (should be      0)",
                       "Header: VM - Filler One     =      0 (should be      0)",
                       "Header: VM - Filler Two     =      0 (should be      0)",
                       "Header: Conditional Filler  =      0 (should be      0)"},
                      "Header Indicates Compatible VM Host \"(SPACK\" Format"));
}

// The native display shows only bytes 0 to 3, one line each; the nines in bytes 4 to 11 of the
// second case leave no trace. The number in brackets is the fixed target, whatever the file holds.
TEST(ExamineHeader, NativeDisplays) {
    const std::vector<std::string> proper = {"Header: Version Label Flag    =   1 (should be   1)",
                                             "Header: Validation Flag One   = 137 (should be 137)",
                                             "Header: Validation Flag Two   = 105 (should be 105)",
                                             "Header: Validation Flag Three = 165 (should be 165)"};
    EXPECT_EQ(examine({1, 137, 105, 165, 0, 0, 0, 0, 0, 0, 0, 0}),
              display(proper, "Header Indicates Native Univeral Binary Format"));

    // Version 1 is native whatever bytes 1-3 hold; the values stand beside their targets.
    EXPECT_EQ(examine({1, 2, 0, 255, 9, 9, 9, 9, 9, 9, 9, 9}),
              display({"Header: Version Label Flag    =   1 (should be   1)",
                       "Header: Validation Flag One   =   2 (should be 137)",
                       "Header: Validation Flag Two   =   0 (should be 105)",
                       "Header: Validation Flag Three = 255 (should be 165)"},
                      "Header Indicates Native Univeral Binary Format"));

    // Version 7 counts as native only when bytes 1 to 3 hold the full 137, 105, 165. The version
    // line still names 1 as its target, and the verdict carries the older-version note.
    EXPECT_EQ(examine({7, 137, 105, 165, 0, 0, 0, 0, 0, 0, 0, 0}),
              display({"Header: Version Label Flag    =   7 (should be   1)", proper[1], proper[2],
                       proper[3]},
                      "Header Indicates Native Univeral Binary Format (Pre-Version 1.2)"));
}

TEST(ExamineHeader, PackHeaderInMvsFormWithLongRecordLengthShownSigned) {
    // The non-zero byte 4 selects the MVS lines, where byte 5 is the ratio and bytes 6 and 7 the
    // block size: 0x6FE0 is 28640. The short record length is zero, so the length comes from bytes
    // 8 to 11, where FF FF FF FF reads as -1.
    EXPECT_EQ(examine({2, 0, 0, 0, 0x04, 200, 0x6F, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}),
              display({"Header: Version Label Flag  =      2 (should be 2 or 5)",
                       "Header: Variable Block Flag =      0 (should be 1 or 0)",
                       "Header: Long Record Flag    =      0 (should be      0)",
                       "Header: MVS - Format Flags  =      4 (should not be  0)",
                       "Header: MVS - Ratio         =    200 (may be any value)",
                       "Header: MVS - Block Size    =  28640 (may be any value)",
                       "Header: Record Length       =     -1 (should not be  0)"},
                      "Header Indicates Compatible MVS Host \"PACK\" Format"));
}

// For versions 2, 3 and 5, byte 4 decides between VM (zero) and MVS (non-zero). Versions 7 and 9
// are reported as MVS PDS formats even when byte 4 is zero. Versions 2 and 5 are the compatible
// ones and share the target "2 or 5"; the others are shown their own number as target.
TEST(ExamineHeader, VerdictsOfTheHostDisplay) {
    struct Case {
        Bytes header;
        const char* firstLine;
        const char* verdict;
    };
    const std::vector<Case> cases = {
        {{2, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      2 (should be 2 or 5)",
         "Header Indicates Compatible VM Host \"(PACK\" Format"},
        {{5, 1, 0, 80, 0x0C, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      5 (should be 2 or 5)",
         "Header Indicates Compatible MVS Host \"SPACK\" Format"},
        {{3, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      3 (should be      3)",
         "Header Indicates Incompatible VM Host \"(PACK\" Format"},
        {{3, 1, 0, 80, 0x04, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      3 (should be      3)",
         "Header Indicates Incompatible MVS Host \"PACK\" Format"},
        // 7 without the native signature is the PDS format, in either form.
        {{7, 137, 105, 164, 0, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      7 (should be      7)",
         "Header Indicates Incompatible MVS Host PDS \"PACK\" Format"},
        {{7, 1, 0, 80, 0x04, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      7 (should be      7)",
         "Header Indicates Incompatible MVS Host PDS \"PACK\" Format"},
        {{9, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0},
         "Header: Version Label Flag  =      9 (should be      9)",
         "Header Indicates Incompatible MVS Host PDS \"SPACK\" Format"},
    };
    for (const auto& c : cases) {
        std::string text = examine(c.header);
        SCOPED_TRACE(c.verdict);
        // Only the first line and the ending are compared here, since the version and the verdict
        // are what these cases vary.
        EXPECT_EQ(text.substr(0, centredLine(c.firstLine).size()), centredLine(c.firstLine));
        const std::string ending = "\n" + centredLine(c.verdict);
        // Without this check a display shorter than the ending would make the unsigned subtraction
        // below wrap round to a huge offset.
        ASSERT_GE(text.size(), ending.size());
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
        // Seven field lines, the bare line end, the verdict.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    }
}

// The short Record Length field alone decides which record length lines appear: a long length
// beside a non-zero short one is a filler, and a zero short length is the long record flag
// even when the long field holds zero too.
TEST(ExamineHeader, ShortRecordLengthChoosesTheLengthLines) {
    // These lines are the same in all cases, as bytes 4 to 7 are zero throughout; only the third
    // and the last line of the display change.
    const std::string vmLines[] = {"Header: VM - Format Flags   =      0 (should be      0)",
                                   "Header: VM - Filler One     =      0 (should be      0)",
                                   "Header: VM - Filler Two     =      0 (should be      0)"};
    // With a short length of 80, bytes 03 E8 at the end are a filler of 1000. With a short length
    // of zero, the third line becomes the long record flag and the last line the record length. FF
    // FF prints as 65535, so the short field is unsigned, unlike the long one; 00 01 00 00 is
    // 65536.
    struct Case {
        Bytes header;
        std::string lengthLine, lastLine;
    } cases[] = {
        {{5, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0x03, 0xE8},
         "Header: Record Length       =     80 (should not be  0)",
         "Header: Conditional Filler  =   1000 (should be      0)"},
        {{5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Header: Long Record Flag    =      0 (should be      0)",
         "Header: Record Length       =      0 (should not be  0)"},
        {{5, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0},
         "Header: Record Length       =  65535 (should not be  0)",
         "Header: Conditional Filler  =  65536 (should be      0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengthLine);
        EXPECT_EQ(examine(c.header),
                  display({"Header: Version Label Flag  =      5 (should be 2 or 5)",
                           "Header: Variable Block Flag =      1 (should be 1 or 0)", c.lengthLine,
                           vmLines[0], vmLines[1], vmLines[2], c.lastLine},
                          "Header Indicates Compatible VM Host \"(SPACK\" Format"));
    }
}

// With an unknown version no VM or MVS form is chosen, so each field gets a neutral label and its
// stored number: 0x6973 is 26995, 0x20 is 32, and FF FF is 65535. The verdict speaks of the
// version alone.
TEST(ExamineHeader, InvalidVersionShowsEveryFieldAsStored) {
    // "This is text..." : V = 0x54; LR 0x80000001 is below zero as a signed number and wider
    // than the six columns.
    EXPECT_EQ(examine({0x54, 0x68, 0x69, 0x73, 0x20, 0x69, 0xFF, 0xFF, 0x80, 0, 0, 1}),
              display({"Header: Version Label Flag  =     84 (should be 1,3,5,7,9)",
                       "Header: Variable Block Flag =    104 (should be    1 or 0)",
                       "Header: Short Record Length =  26995 (may be any value   )",
                       "Header: MVS/VM Format Flags =     32 (may be any value   )",
                       "Header: MVS Ratio           =    105 (may be any value   )",
                       "Header: MVS Block Size      =  65535 (may be any value   )",
                       "Header: Long Record Length  = -2147483647 (may be any value   )"},
                      "Version Label Flag Is Invalid"));
}

// Of the nine lines of a normal display just the "\n" between fields and verdict is left, because
// that one is written without regard to quiet.
TEST(ExamineHeader, QuietLeavesOnlyTheBareLine) {
    // The driver clears quiet for -x; the console alone would silence every message line.
    EXPECT_EQ(examine({5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true), "\n");
}

// Both names must give the same message: a file that is too short is not told apart from one that
// cannot be opened. The seven bytes carry a valid native signature, yet the display needs twelve.
TEST(ExamineHeader, FilesWithoutTwelveBytesAreFatal) {
    ScratchDir dir;
    test::writeFile(dir / "short", Bytes{1, 137, 105, 165, 0, 0, 0});  // a whole native file
    RunOptions options;
    // Nothing is read back in this test, so the console may write to standard output.
    Console console(stdout, options);
    for (const char* name : {"short", "missing"}) {
        try {
            examineHeader(console, (dir / name).string());
            // Reached only if no exception was thrown; without it a call that returned normally
            // would pass unnoticed.
            ADD_FAILURE() << name << " was displayed";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Unable to read file header");
        }
    }
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// Runs the whole program, where the driver's handling of -x together with -q takes part, unlike
// the direct calls above.
TEST(ExamineRuns, QuietSwitchStillShowsTheWholeDisplay) {
    test::ScratchDir dir;
    test::writeFile(dir / "file.spk", Bytes{5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    test::RunResult run = test::runNarvo({"-x", "-q", "file.spk"}, dir.path());
    // A run that only displays a header ends with status 1 even though the display succeeded.
    EXPECT_EQ(run.status, 1);
    const std::string tail =
        centredLine("Header: Conditional Filler  =      0 (should be      0)") + "\n" +
        centredLine("Header Indicates Compatible VM Host \"(SPACK\" Format");
    // The lines are searched for instead of comparing the whole output, so other lines the program
    // prints around the display do not matter. The tail spans the last field, the bare line and
    // the verdict, which fixes their order.
    EXPECT_NE(
        run.output.find(centredLine("Header: Version Label Flag  =      5 (should be 2 or 5)")),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(tail), std::string::npos) << run.output;
    // The twelve header bytes and two data bytes are still there: the run did not decompress the
    // file in place.
    EXPECT_EQ(test::readFile(dir / "file.spk").size(), 14u);
}

}  // namespace
}  // namespace narvo
