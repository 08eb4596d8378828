// Runs the bash completion (completion/narvo.bash) in bash and checks its answers: the switch
// list, and value lists of -e, -a and -l that are those of the extended help, which prints the
// program's own code page directory and country table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "help_screen.h"
#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {
namespace {

fs::path completionScript() { return fs::path(NARVO_SOURCE_DIR) / "completion" / "narvo.bash"; }

// The words the completion offers for the last word of a command line, one per line as bash
// holds them in COMPREPLY.
std::vector<std::string> complete(const std::string& bash, const std::vector<std::string>& words) {
    const std::string script =
        "source \"$1\" || exit 3; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
        "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _narvo; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> args{"--norc", "--noprofile", "-c",
                                  script,   "bash",        completionScript().string()};
    args.insert(args.end(), words.begin(), words.end());
    ScratchDir dir;
    const RunResult run = runProgram(bash, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    std::vector<std::string> offered;
    for (const std::string& line : lines(run.output))
        if (!line.empty()) offered.push_back(line);
    return offered;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

template <typename Values>
std::vector<std::string> withPrefix(const std::string& prefix, const Values& values) {
    std::vector<std::string> result;
    for (const auto& value : values) {
        std::string text;
        if constexpr (std::is_same_v<typename Values::value_type, int>) {
            text = std::to_string(value);
        } else {
            text = value;
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        result.push_back(prefix + text);
    }
    return sorted(result);
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        bash = findOnPath("bash");
        if (bash.empty()) GTEST_SKIP() << notInstalled("bash");
    }
    std::string bash;
};

// The switch list is the help's, so a switch added to the program and not to the completion
// fails here.
TEST_F(Completion, SwitchesAreThoseOfTheExtendedHelp) {
    ScratchDir dir;
    const RunResult help = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(help.status, 1);
    const std::set<std::string> switches = switchesOnScreen(help.output);
    // The help describes fourteen switches, -u and -r among them.
    ASSERT_EQ(switches.size(), 14u) << help.output;
    ASSERT_EQ(switches.count("-u"), 1u) << help.output;
    ASSERT_EQ(switches.count("-r"), 1u) << help.output;
    EXPECT_EQ(sorted(complete(bash, {"narvo", "-"})),
              std::vector<std::string>(switches.begin(), switches.end()));
}

// With -u the program takes every EBCDIC page of the help and refuses -a: the completion
// offers those pages after -e and none after -a.
TEST_F(Completion, PagesWithUnicodeTextAreThoseTheProgramTakes) {
    ScratchDir dir;
    const RunResult help = runNarvo({"-h"}, dir.path());
    std::set<int> ebcdic = codePagesOnScreen(help.output, "EBCDIC code pages are supported");
    ASSERT_EQ(ebcdic.size(), 22u) << help.output;
    // And the eleven that only -u takes.
    const std::set<int> unicodeOnly = codePagesOnScreen(help.output, "supported as well");
    ASSERT_EQ(unicodeOnly.size(), 11u) << help.output;
    ebcdic.insert(unicodeOnly.begin(), unicodeOnly.end());
    writeFile(dir.path() / "a.txt", "2026\n");  // digits: every page holds them
    std::set<int> taken;
    for (int page : ebcdic) {
        const RunResult run =
            runNarvo({"a.txt", "a.spk", "-u", "-q", "-e" + std::to_string(page)}, dir.path());
        if (run.status == 0) taken.insert(page);
    }
    EXPECT_EQ(sorted(complete(bash, {"narvo", "a.txt", "-u", "-e"})), withPrefix("-e", taken));
    EXPECT_EQ(sorted(complete(bash, {"narvo", "-U", "a.txt", "-e2"})),
              withPrefix("-e", std::vector<std::string>{"273", "277", "278", "280", "284", "285",
                                                        "290", "297"}));
    EXPECT_NE(runNarvo({"a.txt", "a.spk", "-u", "-a437"}, dir.path()).status, 0);
    EXPECT_EQ(complete(bash, {"narvo", "a.txt", "-u", "-a"}), std::vector<std::string>{});
    EXPECT_EQ(complete(bash, {"narvo", "-u", "-a8"}), std::vector<std::string>{});
}

// The value lists follow the extended help, so a code page or country added to the program's
// tables and not to the completion fails here.
TEST_F(Completion, ValueListsAreThoseOfTheExtendedHelp) {
    ScratchDir dir;
    const RunResult help = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(help.status, 1);
    const std::set<int> ebcdic = codePagesOnScreen(help.output, "EBCDIC code pages are supported");
    const std::set<int> ascii = codePagesOnScreen(help.output, "ASCII code pages are supported");
    const std::set<std::string> countries = countryCodesOnScreen(help.output);
    // The help's own counts: 22 EBCDIC and 15 ASCII pages, 40 country rows of 38 codes.
    ASSERT_EQ(ebcdic.size(), 22u) << help.output;
    ASSERT_EQ(ascii.size(), 15u) << help.output;
    ASSERT_EQ(countries.size(), 38u) << help.output;

    EXPECT_EQ(sorted(complete(bash, {"narvo", "-e"})), withPrefix("-e", ebcdic));
    EXPECT_EQ(sorted(complete(bash, {"narvo16", "-a"})), withPrefix("-a", ascii));
    EXPECT_EQ(sorted(complete(bash, {"narvo", "report.txt", "-l"})), withPrefix("-l", countries));
}

TEST_F(Completion, AnswersForPartialWords) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;  // sorted
    };
    const std::vector<Case> cases{
        // Every switch of the program, and nothing else.
        {{"narvo", "-"},
         {"-a", "-b", "-c", "-d", "-e", "-f", "-h", "-l", "-n", "-q", "-r", "-s", "-u", "-x"}},
        {{"narvo", "-U"}, {"-u"}},
        // -u refuses -b, -n and -a, in either order and in either switch form; an absolute
        // path is a file name, not a switch.
        {{"narvo", "-u", "-"}, {"-c", "-d", "-e", "-f", "-h", "-l", "-q", "-s", "-u", "-x"}},
        // -r refuses -n, -u and -f likewise; -b goes with it.
        {{"narvo", "-r", "-"}, {"-a", "-b", "-c", "-d", "-e", "-h", "-l", "-q", "-r", "-s", "-x"}},
        {{"narvo", "-f80", "-r"}, {}},
        {{"narvo", "/N", "-R"}, {}},
        {{"narvo", "-R", "-u"}, {}},
        {{"narvo", "-b", "-r"}, {"-r"}},
        // The pages of UTF-8 text alone after -u only.
        {{"narvo", "-u", "-e10"}, {"-e1025", "-e1026", "-e1027", "-e1047"}},
        {{"narvo", "-e11"}, {}},
        {{"narvo", "-e114", "-u"}, {"-u"}},
        {{"narvo", "/u", "-E114"},
         {"-E1140", "-E1141", "-E1142", "-E1143", "-E1144", "-E1145", "-E1146", "-E1147", "-E1148",
          "-E1149"}},
        {{"narvo", "a.txt", "/U", "-"},
         {"-c", "-d", "-e", "-f", "-h", "-l", "-q", "-s", "-u", "-x"}},
        {{"narvo", "-b", "-"},
         {"-a", "-b", "-c", "-d", "-e", "-f", "-h", "-l", "-n", "-q", "-r", "-s", "-x"}},
        {{"narvo", "-a850", "-u"}, {}},
        {{"narvo", "/n", "-U"}, {}},
        {{"narvo", "/usr/lib", "-u"}, {"-u"}},
        {{"narvo", "-u", "-n"}, {}},
        {{"narvo", "-u", "-lg"}, {"-lge", "-lgr"}},
        {{"narvo", "a.txt", "-x"}, {"-x"}},
        {{"narvo", "-Q"}, {"-q"}},
        {{"narvo", "-f"}, {"-f"}},
        {{"narvo", "-e10"}, {"-e1025", "-e1026", "-e1027"}},
        {{"narvo", "-E2"},
         {"-E273", "-E277", "-E278", "-E280", "-E284", "-E285", "-E290", "-E297"}},
        {{"narvo", "-a104"}, {"-a1040", "-a1041", "-a1042", "-a1043"}},
        {{"narvo", "-a86"}, {"-a862", "-a864", "-a866", "-a868", "-a869"}},
        {{"narvo", "-lS"}, {"-lsa", "-lse", "-lsi", "-lsp"}},
        {{"narvo", "-Lu"}, {"-Luk", "-Lus"}},
        {{"narvo", "-e9999"}, {}},
        // File names are left to bash's own completion.
        {{"narvo", "rep"}, {}},
        {{"narvo", "/usr/"}, {}},
        {{"narvo", ""}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(complete(bash, c.words)), c.offered)
            << "completing \"" << c.words.back() << "\"";
    }
}

TEST_F(Completion, IsRegisteredForBothProgramsWithFileNamesAsTheDefault) {
    ScratchDir dir;
    const RunResult run =
        runProgram(bash,
                   {"--norc", "--noprofile", "-c", "source \"$1\" && complete -p narvo narvo16",
                    "bash", completionScript().string()},
                   dir.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "complete -o default -F _narvo narvo\ncomplete -o default -F _narvo narvo16\n");
}

}  // namespace
}  // namespace narvo::test
