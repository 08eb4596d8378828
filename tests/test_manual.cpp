// Keeps the manual page in step with the program: every switch that the usage screen and the
// extended help list, the supported code pages and the country table must appear in
// docs/narvo.1, and the page must format without warnings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_screen.h"
#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// The bytes are copied one for one, with no newline or character set conversion, so the roff
// escapes reach the searches exactly as the file holds them.
std::string readText(const fs::path& path) {
    Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

fs::path manualPath() { return fs::path(NARVO_SOURCE_DIR) / "docs" / "narvo.1"; }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement is not scanned again. An empty
    // search string would match at each position and never finish.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Roff source reduced to the text a reader sees: escapes for hyphens, quotes and fonts removed.
std::string plainRoff(std::string text) {
    // Font changes go first, so that "\fB\-b\fR" is left as "\-b" and the next step makes it "-b".
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    replaceAll(text, "\\-", "-");
    replaceAll(text, "\\(dq", "\"");
    replaceAll(text, "\\(bu", "*");
    replaceAll(text, "\\&", "");
    // This has to come last: done first, it would turn "\e-" into "\-", and the hyphen step would
    // then swallow the backslash the reader is meant to see.
    replaceAll(text, "\\e", "\\");
    return text;
}

// The switches of the boxed switch lines ("-b .... binary ...", "-f80 .. fixed ...") and of the
// example command lines ("NARVO filename -lsp").
std::set<std::string> switchesOnScreen(const std::string& screen) {
    static const std::regex switchLine(R"(^\|\s+(?:---> )?(-[A-Za-z][A-Za-z0-9]*)\s+\.\.)");
    // The outer group takes the whole run of switches, because a repeated group keeps only its
    // last repetition. For "NARVO filename -b -lsp" it holds " -b -lsp", which the token pattern
    // then splits.
    static const std::regex exampleLine(R"(NARVO filename((?:\s+-[A-Za-z][A-Za-z0-9]*)+))");
    static const std::regex token(R"(-[A-Za-z][A-Za-z0-9]*)");
    std::set<std::string> result;
    for (const std::string& line : lines(screen)) {
        std::smatch match;
        if (std::regex_search(line, match, switchLine)) result.insert(match[1]);
        if (std::regex_search(line, match, exampleLine)) {
            const std::string tail = match[1];
            // The iterator points into the string it walks, so the tail is kept in a named
            // variable that outlives the loop.
            for (std::sregex_iterator it(tail.begin(), tail.end(), token), end; it != end; ++it)
                result.insert(it->str());
        }
    }
    return result;
}

// A hit counts only when no letter or digit touches it on either side: "-b" is found in "use -b,"
// but not in "-bin".
bool containsWord(const std::string& text, const std::string& word) {
    // The cast matters for bytes above 127, such as UTF-8 text, since isalnum is undefined for
    // negative values.
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const size_t after = at + word.size();
        const bool endOk = after == text.size() || !isWordChar(text[after]);
        if (startOk && endOk) return true;
    }
    return false;
}

// True when the page has a tagged paragraph (.TP) whose tag is the switch letter, with or
// without a value placeholder after it.
bool hasOptionEntry(const std::vector<std::string>& roffLines, char letter) {
    // The letter goes into the pattern unescaped, so it must not be a regex metacharacter. What
    // follows it must be a space, a quote or the line's end: ".BI \-f n" matches for f, ".B \-fx"
    // does not.
    const std::regex tag("^\\.B[IR]?\\s+\"?-" + std::string(1, letter) + "(\\s|\"|$)");
    // Writing the bound as i + 1 keeps the look at the next line in range and avoids the
    // wraparound that size() - 1 would give on an empty page.
    for (size_t i = 0; i + 1 < roffLines.size(); ++i)
        if (roffLines[i] == ".TP" && std::regex_search(plainRoff(roffLines[i + 1]), tag))
            return true;
    return false;
}

// The numbers the manual page lists between a heading and the end of its indented block.
std::set<int> codePagesInManual(const std::string& roff, const std::string& heading) {
    const size_t start = roff.find(heading);
    // A missing heading gives an empty set, which the caller's comparison reports because it has
    // already asserted that the set from the screen is not empty.
    if (start == std::string::npos) return {};
    const size_t end = roff.find(".RE", start);
    // The text starts behind the heading so that digits in it, like the 8 of "UTF-8", are not
    // taken for a code page. Without a closing .RE the length is huge and substr stops at the end
    // of the page.
    return numbersIn(roff.substr(start + heading.size(), end - start - heading.size()));
}

// Each test gets the page in three forms: raw for finding headings, plain for wording and table
// rows, and split into raw lines for recognising macros.
class ManualPage : public ::testing::Test {
protected:
    void SetUp() override {
        roff = readText(manualPath());
        plain = plainRoff(roff);
        roffLines = lines(roff);
    }
    ScratchDir dir;
    std::string roff;
    std::string plain;
    std::vector<std::string> roffLines;
};

TEST_F(ManualPage, DocumentsEverySwitchOfTheUsageScreenAndTheExtendedHelp) {
    const RunResult usage = runNarvo({}, dir.path());
    EXPECT_EQ(usage.status, 1);
    const RunResult help = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(help.status, 1);

    const std::set<std::string> usageSwitches = switchesOnScreen(usage.output);
    const std::set<std::string> helpSwitches = switchesOnScreen(help.output);
    // Without these two checks a changed screen layout would yield no switches, and the loop below
    // would pass without testing anything.
    ASSERT_FALSE(usageSwitches.empty()) << "no switch lines found on the usage screen:\n"
                                        << usage.output;
    ASSERT_FALSE(helpSwitches.empty()) << "no switch lines found in the extended help:\n"
                                       << help.output;

    std::set<std::string> all = usageSwitches;
    all.insert(helpSwitches.begin(), helpSwitches.end());
    for (const std::string& shown : all) {
        std::string token = shown;
        // The manual is searched for the lower-case spelling, so a switch shown as "-F80" must
        // appear there as "-f80".
        for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(containsWord(plain, token)) << token << " is not mentioned in the manual page";
        // Only the first letter needs an entry of its own: "-f80" asks for -f, and a combined
        // "-lsp" asks for -l.
        EXPECT_TRUE(hasOptionEntry(roffLines, token[1]))
            << "-" << token[1] << " has no entry under OPTIONS";
    }
}

TEST_F(ManualPage, ListsTheCodePagesAndCountriesOfTheExtendedHelp) {
    const RunResult help = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(help.status, 1);

    const std::set<int> ebcdic = codePagesOnScreen(help.output, "EBCDIC code pages are supported");
    const std::set<int> ascii = codePagesOnScreen(help.output, "ASCII code pages are supported");
    ASSERT_FALSE(ebcdic.empty()) << help.output;
    ASSERT_FALSE(ascii.empty()) << help.output;
    EXPECT_EQ(codePagesInManual(roff, "Supported EBCDIC code pages:"), ebcdic);
    EXPECT_EQ(codePagesInManual(roff, "Supported ASCII code pages:"), ascii);
    const std::set<int> unicodeOnly = codePagesOnScreen(help.output, "supported as well");
    ASSERT_FALSE(unicodeOnly.empty()) << help.output;
    EXPECT_EQ(codePagesInManual(roff, "EBCDIC code pages for UTF-8 text only"), unicodeOnly);

    // Help rows: "    Albania..........AL....0870...0852"; manual rows: "Albania  AL  870  852".
    static const std::regex helpRow(
        R"(^\|\s+([A-Z][A-Za-z ]*?)\.+([A-Z]{2})\.{4}(\d{4})\.{3}(\d{4}))");
    int rows = 0;
    for (const std::string& line : lines(help.output)) {
        std::smatch match;
        if (!std::regex_search(line, match, helpRow)) continue;
        ++rows;
        const std::string name = match[1];
        // The number conversion drops leading zeros, so the row for Albania is sought as
        // "Albania", "AL", "870", "852" with any white space between. The name can be used
        // unescaped because the row pattern admits only letters and blanks in it.
        const std::string manualRow = "(^|\\n)" + name + "\\s+" + std::string(match[2]) + "\\s+" +
                                      std::to_string(std::stoi(match[3])) + "\\s+" +
                                      std::to_string(std::stoi(match[4])) + "\\s*\\n";
        EXPECT_TRUE(std::regex_search(plain, std::regex(manualRow)))
            << "country row missing from the manual page: " << line;
    }
    // Rows that do not match are skipped silently, so this count is what notices a country table
    // whose layout no longer fits the pattern.
    EXPECT_GT(rows, 0) << "no country rows found in the extended help:\n" << help.output;
}

TEST_F(ManualPage, FormatsWithoutWarnings) {
    if (findOnPath("groff").empty()) GTEST_SKIP() << notInstalled("groff");
    const fs::path warnings = dir / "warnings.txt";
    // The -ww option turns on all warnings and -z suppresses the formatted page, leaving only the
    // diagnostics, which go to the scratch file.
    const std::string command =
        "groff -man -Tutf8 -ww -z '" + manualPath().string() + "' 2>'" + warnings.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The exit status alone is not enough, since groff can warn and still return 0.
    EXPECT_EQ(readText(warnings), "");
}

}  // namespace
}  // namespace narvo::test
