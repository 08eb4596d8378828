// Texts and layout of the banner, the usage screen and the extended help. The code page lists
// and the country rows of the help are drawn from the code page directory and the country
// table, so they cannot drift apart from what the program accepts.
#include "reports/screens.h"

#include <cstdio>

#include "platform/platform.h"
#include "records/code_pages.h"
#include "records/countries.h"
#include "records/host_unicode_pages.h"

namespace narvo {

namespace {

// Builds the banner, usage and help screens as vectors of lines and prints nothing itself. The
// texts carry two layout marks: a leading dot asks for a centred line, a caret splits a line into
// a left and a right part. boxedLine resolves both marks, pads the text and adds frame and
// newline. Usage lines pass through markedUsageLine first, because it searches for the dot that
// boxedLine blanks out. bannerLines, usageLines, helpPartOne and helpPartTwo hand out lines
// without frame or newline, with any marks still in them.
const char* const kDescriptionLine = "Cross-Platform Compression Utility";
const char* const kThirdLine = "For File Exchange with VM and MVS Hosts";

// The switch rows are padded with blanks to 60 characters each. boxedLine centres every row on its
// own, so rows of different length would start in different columns; keep the length when a text
// changes. The characters ".-" are also the search key of markedUsageLine, so they belong only at
// the start of a switch row.
const std::vector<std::string> kUsage = {
    ".Usage:   NARVO sourcefile {targetfile} {switches}",
    "",
    "Some of the more important switches which you may specify are:",
    "",
    ".-b .... binary ........ binary mode (text mode is default) ",
    ".-h .... help .......... display extended help documentation",
    ".-s .... statistics .... display statistical information    ",
    ".-f .... fixed ......... fixed-length records               ",
    ".-e .... ebcdic ........ host ebcdic code page              ",
    ".-a .... ascii ......... pc ascii code page                 ",
    ".-l .... language ...... country code for codepage pair     ",
    ".-u .... unicode ....... utf-8 text with lf line ends       ",
    ".-r .... records ....... binary records with rdw prefixes   ",
    "",
    "The target file is assumed to be the same as the source file unless another",
    "target file is explicitly specified.  The appropriate function (compression",
    "or decompression) will be selected automatically.   The autoselection logic",
    "can also be disabled if necessary.  Read the \"-h\" extended help information",
    "to learn how.   Extended help also discusses file transfer procedures which",
    "you must follow to successfully exchange compressed files with the host.",
};

// Adjacent string literals join in C++, so a forgotten comma merges two lines without an error.
// The closing empty string is the blank line above the code page heading that helpPartOne appends.
// Page numbers quoted here, such as 284 for "-lsp", are typed text and do not follow a change in
// the tables, unlike the lists and country rows.
const std::vector<std::string> kHelpBeforeCodePages = {
    "NARVO is a PC implementation of the data compression algorithm that the",
    "host compression program uses when it is run with its \"(SPACK\" option.",
    "Data can be compressed on a VM or MVS host, sent to the PC in compressed",
    "form and decompressed there, and the reverse: files compressed on the PC",
    "can be sent to the host and decompressed there.  NARVO can also expand",
    "files that the host program compressed with its \"(PACK\" option, but it",
    "does not create such files; every file it compresses is written in the",
    "\"(SPACK\" format or in its own native format.",
    "",
    "When compressed files are uploaded to the host, the file transfer program",
    "must perform a binary transfer into 1024-byte fixed-length records.  For",
    "downloads a simple binary transfer is sufficient.  In either direction the",
    "transfer program must never perform EBCDIC/ASCII or CRLF conversions, or",
    "the compressed data would be damaged beyond repair.",
    "",
    "The following switches override the autoselection, which normally decides",
    "between compression and decompression by examining the special narvoed",
    "file header at the start of the source file:",
    "",
    ".-c .... compress ...... compress the source file          ",
    ".-d .... decompress .... decompress the source file        ",
    "",
    "In rare cases the autoselection may take an uncompressed file for one that",
    "was compressed and try to decompress it.  The \"-c\" switch then forces the",
    "file to be compressed.  In the same way the \"-d\" switch forces a file to",
    "be decompressed when the autoselection has wrongly taken it for a file",
    "that is not compressed.",
    "",
    "The following switch helps when unexpected or inexplicable results occur",
    "while files are being compressed or decompressed:",
    "",
    ".-x .... examine ....... display narvoed file header data   ",
    "",
    "With \"-x\" the autoselection displays the contents of the narvo file",
    "header field by field, and no data is converted.",
    "",
    "To convert a file in place, omit the target file name or give the same",
    "name for the source file and the target file.  The new file then replaces",
    "the old one, but only after the conversion has succeeded: until then the",
    "result is kept in a temporary file next to the target.",
    "",
    "When NARVO runs from a batch file, or wherever its commentary is unwanted,",
    "the \"-q\" switch can be given:",
    "",
    ".-q .... quiet ......... suppress all boilerplate text      ",
    "",
    "The \"-q\" switch is ignored when the \"-s\" switch is also given.",
    "",
    "Compression in host-compatible mode assumes a 256-byte variable-length",
    "record format.  For fixed-length records give the \"-f\" switch followed by",
    "the record length:",
    "",
    ".-f80 .. fixed ......... 80 byte fixed-length (for example) ",
    "",
    "Fixed-length record sizes range from 1 to 65535 bytes.",
    "",
    "Host data sets of variable-length records often hold binary fields, such",
    "as packed decimal numbers, that must travel in binary mode.  \"-b\" keeps",
    "only their bytes, and on the way up cuts them into records of 256 bytes.",
    "The \"-r\" switch keeps each record behind a record descriptor word (RDW),",
    "the four bytes that the host's file transfer programs use for them: the",
    "record length plus 4 as a big-endian halfword, then two zero bytes.",
    "Compression reads such records and sends them to the host as they are;",
    "decompression writes every host record, variable or fixed, behind its",
    "RDW.  \"-r\" implies \"-b\" and cannot be combined with \"-n\", \"-u\" or \"-f\":",
    "",
    ".-r .... records ....... binary records with rdw prefixes   ",
    "",
    "The header of a compressed file records its record format, but not text",
    "or binary mode nor the code pages: a file compressed with \"-b\", \"-r\",",
    "\"-u\" or \"-l\" must be decompressed with the same switches.",
    "",
    "Host compatibility adds some complications to compressing and",
    "decompressing files.  The following switch turns these extensions off",
    "when files are only exchanged between PCs:",
    "",
    ".-n .... native ........ universal native binary mode       ",
    "",
    "Files compressed with \"-n\" are slightly smaller, and processing is a bit",
    "quicker.  With \"-n\" the \"-b\" switch is ignored, since native mode never",
    "converts text.",
    "",
    ".** Host compatibility is lost when the \"-n\" switch is used! **",
    "",
    "The default ASCII/EBCDIC translation tables are those of several popular",
    "software packages.  They translate in a nonstandard way that matches no",
    "standard EBCDIC or ASCII code page, but they are what many host sites",
    "expect.  For a standard translation give an EBCDIC code page, an ASCII",
    "code page, or both, or name a country with the \"-l\" switch to select the",
    "code page pair that is typical there.  Every pair of tables translates",
    "without loss, so a file sent to the host and fetched back is unchanged.",
    "",
    "When the default tables are not used, EBCDIC code page 37 and ASCII code",
    "page 437, the pair common in the United States, are assumed unless the",
    "\"-e\", \"-a\" or \"-l\" switches override them, singly or together.  The \"-e\"",
    "and \"-a\" switches change either default alone, as shown here; a later",
    "switch overrides an earlier one, so \"-lsp -a437\" selects EBCDIC code page",
    "284 with ASCII code page 437:",
    "",
    ".-e37 ... ebcdic ....... host ebcdic code page              ",
    ".-a437 .. ascii  ....... pc ascii code page                 ",
    "",
    "Text on Linux is usually UTF-8 with LF line ends.  The \"-u\" switch reads",
    "and writes such text directly: each character goes straight to its byte",
    "in the EBCDIC code page that \"-e\" or \"-l\" selects (037 by default), and",
    "host records come back as UTF-8 lines ended by LF.  A malformed UTF-8",
    "sequence, a character that the code page lacks, or a host byte without a",
    "character ends the run with a message naming its place; nothing is ever",
    "replaced.  \"-u\" cannot be combined with \"-b\", \"-n\" or \"-a\":",
    "",
    ".-u .... unicode ....... utf-8 text with lf line ends       ",
    "",
};

// The commands with no switch, "-lsp", "-b" and "-r" are padded to 20 characters so that they
// start in one column when centred; the longer "-u -lge" line starts slightly further left. The
// pair quoted for Spain is typed text and must be kept in step with the country table by hand.
const std::vector<std::string> kHelpPartTwo = {
    "A few examples follow.  The defaults were chosen so that no switch at all",
    "is needed to exchange compressed text files with the host; switches are",
    "only needed for binary data and for standard code pages.",
    "",
    "To compress a text file before uploading it to the host, or to decompress",
    "one after downloading it, with the default EBCDIC/ASCII code page",
    "translations, use:",
    "",
    ".NARVO filename     ",
    "",
    "To do the same with the code page translations that are typical for",
    "Spain (EBCDIC code page 284 and ASCII code page 850), use the country",
    "code \"sp\":",
    "",
    ".NARVO filename -lsp",
    "",
    "To decompress a file downloaded from a German host into UTF-8 text with LF",
    "line ends, or to compress such a text for that host, use:",
    "",
    ".NARVO filename -u -lge",
    "",
    "NARVO chooses compression or decompression by itself, and by default it",
    "converts between ASCII/CRLF lines and EBCDIC records.  Where such a",
    "conversion is wrong, for instance for programs or images, use \"-b\":",
    "",
    ".NARVO filename -b  ",
    "",
    "To send a data set of variable records with binary fields to the host,",
    "each record behind its RDW, or to fetch one back in that form, use:",
    "",
    ".NARVO filename -r  ",
};

// Eleven numbers a line, each in five columns, after three blanks; commas between them.
void appendNumberList(std::vector<std::string>& lines, const std::vector<uint16_t>& pages) {
    // A full line has 3 + 11 * 6 = 69 characters including its last comma. The three leading
    // blanks also keep boxedLine from seeing a dot at the front, so the list stays left-aligned.
    std::string line;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i % 11 == 0) line = "   ";
        char item[16];
        // A uint16_t has at most five digits, so the columns cannot overflow.
        std::snprintf(item, sizeof item, "%5u", static_cast<unsigned>(pages[i]));
        line += item;
        // The test looks at the whole list, not the line: a line that is continued ends in a
        // comma, and only the very last number has none.
        if (i + 1 < pages.size()) line += ',';
        // Written out after the eleventh number or the last one: 25 pages give lines of 11, 11 and
        // 3. With exactly 22 both conditions hold at the end, yet the line is pushed once and no
        // empty one follows. An empty list adds nothing.
        if (i % 11 == 10 || i + 1 == pages.size()) lines.push_back(line);
    }
}

// Filters the directory by kind, keeping its order; helpPartOne asks for 'E' and 'A'.
void appendCodePageList(std::vector<std::string>& lines, char kind) {
    std::vector<uint16_t> pages;
    for (const CodePageInfo& row : codePageDirectory())
        if (row.kind == kind) pages.push_back(row.codePage);
    appendNumberList(lines, pages);
}

// The pages that only UTF-8 text reaches, laid out as the directory's lists.
void appendUnicodeOnlyPageList(std::vector<std::string>& lines) {
    // This is the table that isUnicodeOnlyCodePage searches, so a page added there appears in the
    // help too.
    std::vector<uint16_t> pages;
    for (const UnicodePage& page : kHostUnicodePages) pages.push_back(page.codePage);
    appendNumberList(lines, pages);
}

// Lays a country out under the heading in helpPartOne. With the name Spain, code sp and pages 284
// and 850, twelve dots fill the name to 17 and the row ends in "sp....0284...0850". A two-letter
// code and four-digit pages make 38 characters, the width of the heading.
std::string countryRow(const CountryEntry& country) {
    std::string name = country.name;
    // The test is needed because 17 - size is unsigned: for a longer name it would wrap to a huge
    // count. Such a name stays whole and pushes the code to the right.
    if (name.size() < 17) name.append(17 - name.size(), '.');
    char pages[32];
    std::snprintf(pages, sizeof pages, "....%04u...%04u",
                  static_cast<unsigned>(country.ebcdicCodePage),
                  static_cast<unsigned>(country.asciiCodePage));
    return "    " + name + country.code + pages;
}

// The border line, the two banner lines boxed, and the boxed usage lines.
std::string borderLine() { return boxBorder() + "\n"; }

// The caret makes boxedLine set the second text against the right edge. The split happens at the
// first caret, so versionLine must not contain one, nor start with a dot, which would centre the
// line and leave the caret visible.
void appendBoxedBanner(std::vector<std::string>& screen, const char* versionLine) {
    screen.push_back(boxedLine(std::string(versionLine) + "^" + kThirdLine));
    screen.push_back(boxedLine(std::string(kDescriptionLine) + "^" + platform::editionLine()));
}

// Marking has to come before boxing, since boxedLine replaces the leading dot that the search key
// starts with.
void appendUsage(std::vector<std::string>& screen, std::string_view switchErrors) {
    for (const std::string& line : kUsage)
        screen.push_back(boxedLine(markedUsageLine(line, switchErrors)));
}

}  // namespace

// The unboxed banner: the same four texts as appendBoxedBanner, but one to a line and without
// carets.
std::vector<std::string> bannerLines(const char* versionLine) {
    return {versionLine, kDescriptionLine, kThirdLine, platform::editionLine()};
}

// The border is 79 characters wide and has no newline; borderLine adds it for the screens.
// boxedLine puts four frame characters around its field, so the two line up when kBoxField is 75.
std::string boxBorder() { return "+" + std::string(77, '-') + "+"; }

// The leading dot is tested first and wins over a caret; text with neither mark is left-aligned.
// Text longer than kBoxField is not cut, so it pushes the right border out of line. Empty text
// gives a blank boxed row.
std::string boxedLine(std::string_view text) {
    std::string line(text);
    size_t caret = line.find('^');
    if (!line.empty() && line.front() == '.') {
        line.front() = ' ';
        // Blanks are added in turn, right then left. The second size test stops the line from
        // growing one past the field when a single blank is missing, so an odd blank ends up on
        // the right: 15 missing blanks become 8 right and 7 left.
        while (line.size() < kBoxField) {
            line.push_back(' ');
            if (line.size() < kBoxField) line.insert(line.begin(), ' ');
        }
    } else if (caret != std::string::npos) {
        // The blanks go in before the caret and push the right part to the edge.
        if (line.size() < kBoxField) line.insert(caret, kBoxField - line.size(), ' ');
        // The caret has moved by the number of blanks inserted, so its position is looked up
        // again. Turning it into a blank keeps the two parts at least one column apart, even when
        // no padding was added.
        line[line.find('^')] = ' ';
    } else if (line.size() < kBoxField) {
        line.append(kBoxField - line.size(), ' ');
    }
    return "| " + line + " |\n";
}

// Flags a usage row when its switch letter follows any '-' in switchErrors: "-e-a" flags both the
// "-e" and the "-a" row. Letters must match in case, and a switch without a usage row, such as
// "-q", flags nothing. With no errors the line comes back unchanged.
std::string markedUsageLine(std::string_view line, std::string_view switchErrors) {
    for (size_t i = 0; i < switchErrors.size(); ++i) {
        if (switchErrors[i] != '-') continue;
        std::string key = ".-";
        if (i + 1 < switchErrors.size()) key.push_back(switchErrors[i + 1]);
        // A '-' at the very end yields a key of two characters, which would match every switch
        // row; the size test rules that out.
        if (key.size() == 3 && line.find(key) != std::string_view::npos)
            return ".---> " + std::string(line.substr(1)) + "     ";
    }
    return std::string(line);
}

// Refers to the stored texts, unmarked and with their layout dots; helpPartTwo works the same way,
// while helpPartOne builds a new vector on each call.
const std::vector<std::string>& usageLines() { return kUsage; }

// Works on a copy of the fixed text, then appends the page lists and country rows from the tables.
// The headings and blank lines are part of the order and have to be pushed around each list.
std::vector<std::string> helpPartOne() {
    std::vector<std::string> lines = kHelpBeforeCodePages;
    lines.push_back("The following EBCDIC code pages are supported:");
    lines.push_back("");
    appendCodePageList(lines, 'E');
    lines.push_back("");
    lines.push_back("With \"-u\" these EBCDIC code pages are supported as well:");
    lines.push_back("");
    appendUnicodeOnlyPageList(lines);
    lines.push_back("");
    lines.push_back("The following ASCII code pages are supported:");
    lines.push_back("");
    appendCodePageList(lines, 'A');
    lines.push_back("");
    lines.push_back("The following EBCDIC/ASCII code page pairs are typical for the countries");
    lines.push_back("named.  The associated \"Code\" value selects a pair with the \"-l\" switch,");
    lines.push_back("for example \"-lsp\" for Spain:");
    lines.push_back("");
    lines.push_back("    Country        Code  EBCDIC  ASCII");
    lines.push_back("    ----------------------------------");
    for (const CountryEntry& country : countryTable()) lines.push_back(countryRow(country));
    return lines;
}

const std::vector<std::string>& helpPartTwo() { return kHelpPartTwo; }

// An empty switchErrors gives the plain usage screen. Each element already ends in a newline.
std::vector<std::string> usageScreen(const char* versionLine, std::string_view switchErrors) {
    std::vector<std::string> screen = {borderLine()};
    appendBoxedBanner(screen, versionLine);
    screen.push_back(boxedLine(""));
    appendUsage(screen, switchErrors);
    screen.push_back(borderLine());
    return screen;
}

// Repeats the usage rows, flagged as in usageScreen, above the two help parts. Borders separate
// the four sections, with a blank row inside each edge except around the banner.
std::vector<std::string> extendedHelpScreen(const char* versionLine,
                                            std::string_view switchErrors) {
    std::vector<std::string> screen = {borderLine()};
    appendBoxedBanner(screen, versionLine);
    screen.push_back(borderLine());
    screen.push_back(boxedLine(""));
    appendUsage(screen, switchErrors);
    screen.push_back(boxedLine(""));
    screen.push_back(borderLine());
    screen.push_back(boxedLine(""));
    // Help lines skip markedUsageLine, so a wrong switch is flagged only in the usage section. The
    // temporary vector lives until the loop ends.
    for (const std::string& line : helpPartOne()) screen.push_back(boxedLine(line));
    screen.push_back(boxedLine(""));
    screen.push_back(borderLine());
    screen.push_back(boxedLine(""));
    for (const std::string& line : kHelpPartTwo) screen.push_back(boxedLine(line));
    screen.push_back(boxedLine(""));
    screen.push_back(borderLine());
    return screen;
}

}  // namespace narvo
