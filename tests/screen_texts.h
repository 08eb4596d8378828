// The screens as the user sees them, written out literally, line by line: the plain banner,
// the boxed banner, the usage screen with the arrow marks of its switch lines, and the first
// lines of the extended help. Tests compare the programs' output with these texts, never with
// texts built by the functions that draw the screens.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace narvo::test {

inline const std::string kBorderLine =
    "+-----------------------------------------------------------------------------+";
inline const std::string kEmptyBoxedLine =
    "|                                                                             |";

// The two boxed banner lines of each build.
inline const std::vector<std::string> kBoxedBanner32 = {
    "| NARVO 2.1d (OS/2, 32-bit)           For File Exchange with VM and MVS Hosts |",
    "| Cross-Platform Compression Utility                    Linux Console Edition |",
};
inline const std::vector<std::string> kBoxedBanner16 = {
    "| NARVO 2.1d (OS/2, 16-bit)           For File Exchange with VM and MVS Hosts |",
    "| Cross-Platform Compression Utility                    Linux Console Edition |",
};

// The start of a run: a blank line, the four banner lines centred on 80 columns, a blank line.
inline const std::string kPlainBanner32 =
    "\n"
    "\r                           NARVO 2.1d (OS/2, 32-bit)\n"
    "\r                       Cross-Platform Compression Utility\n"
    "\r                    For File Exchange with VM and MVS Hosts\n"
    "\r                             Linux Console Edition\n"
    "\n";

// The twenty usage lines in the box, unmarked.
inline const std::vector<std::string> kBoxedUsage = {
    "|              Usage:   NARVO sourcefile {targetfile} {switches}              |",
    "|                                                                             |",
    "| Some of the more important switches which you may specify are:              |",
    "|                                                                             |",
    "|         -b .... binary ........ binary mode (text mode is default)          |",
    "|         -h .... help .......... display extended help documentation         |",
    "|         -s .... statistics .... display statistical information             |",
    "|         -f .... fixed ......... fixed-length records                        |",
    "|         -e .... ebcdic ........ host ebcdic code page                       |",
    "|         -a .... ascii ......... pc ascii code page                          |",
    "|         -l .... language ...... country code for codepage pair              |",
    "|         -u .... unicode ....... utf-8 text with lf line ends                |",
    "|         -r .... records ....... binary records with rdw prefixes            |",
    "|                                                                             |",
    "| The target file is assumed to be the same as the source file unless another |",
    "| target file is explicitly specified.  The appropriate function (compression |",
    "| or decompression) will be selected automatically.   The autoselection logic |",
    "| can also be disabled if necessary.  Read the \"-h\" extended help information |",
    "| to learn how.   Extended help also discusses file transfer procedures which |",
    "| you must follow to successfully exchange compressed files with the host.    |",
};

// The marked form of the switch lines that switch errors can name, by usage line index.
inline const std::map<char, std::pair<size_t, std::string>> kMarkedUsage = {
    {'b', {4, "|    ---> -b .... binary ........ binary mode (text mode is default)          |"}},
    {'f', {7, "|    ---> -f .... fixed ......... fixed-length records                        |"}},
    {'e', {8, "|    ---> -e .... ebcdic ........ host ebcdic code page                       |"}},
    {'a', {9, "|    ---> -a .... ascii ......... pc ascii code page                          |"}},
    {'l', {10, "|    ---> -l .... language ...... country code for codepage pair              |"}},
    {'u', {11, "|    ---> -u .... unicode ....... utf-8 text with lf line ends                |"}},
    {'r', {12, "|    ---> -r .... records ....... binary records with rdw prefixes            |"}},
};

// The usage lines with the switches named (by letter) marked.
inline std::vector<std::string> boxedUsage(const std::string& markedSwitches) {
    std::vector<std::string> usage = kBoxedUsage;
    for (char name : markedSwitches) {
        const auto& [index, line] = kMarkedUsage.at(name);
        usage[index] = line;
    }
    return usage;
}

// Lines joined with line ends.
inline std::string screenText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The usage screen as the run shows it: a line end, the border, the boxed banner, an empty
// boxed line, the usage lines with the named switches marked, the border.
inline std::string usageScreenText(const std::string& markedSwitches,
                                   const std::vector<std::string>& boxedBanner = kBoxedBanner32) {
    const std::vector<std::string> usage = boxedUsage(markedSwitches);
    std::vector<std::string> lines{kBorderLine};
    lines.insert(lines.end(), boxedBanner.begin(), boxedBanner.end());
    lines.push_back(kEmptyBoxedLine);
    lines.insert(lines.end(), usage.begin(), usage.end());
    lines.push_back(kBorderLine);
    return "\n" + screenText(lines);
}

// The extended help up to its first prose line: the border, the boxed banner, the border, the
// usage section between empty lines, the border and an empty line.
inline std::string helpStartText(const std::string& markedSwitches) {
    const std::vector<std::string> usage = boxedUsage(markedSwitches);
    std::vector<std::string> lines{kBorderLine};
    lines.insert(lines.end(), kBoxedBanner32.begin(), kBoxedBanner32.end());
    lines.push_back(kBorderLine);
    lines.push_back(kEmptyBoxedLine);
    lines.insert(lines.end(), usage.begin(), usage.end());
    lines.push_back(kEmptyBoxedLine);
    lines.push_back(kBorderLine);
    lines.push_back(kEmptyBoxedLine);
    return screenText(lines);
}

}  // namespace narvo::test
