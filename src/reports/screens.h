// The banner, the boxed usage screen with its marked switch lines, and the extended help, as
// lines that the program shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace narvo {

inline constexpr size_t kBoxField = 75;

// The four banner lines; the first is the build's version line.
std::vector<std::string> bannerLines(const char* versionLine);

// "+", 77 "-", "+".
std::string boxBorder();
// "| " + the text laid out in the 75-character field + " |\n".
std::string boxedLine(std::string_view text);
// A usage line with the arrow mark when switchErrors names its switch.
std::string markedUsageLine(std::string_view line, std::string_view switchErrors);

const std::vector<std::string>& usageLines();
std::vector<std::string> helpPartOne();
const std::vector<std::string>& helpPartTwo();

// The boxed screens, each piece a whole line with its line end, to be written as they are:
// the usage screen (with the marks of switchErrors) and the extended help.
std::vector<std::string> usageScreen(const char* versionLine, std::string_view switchErrors);
std::vector<std::string> extendedHelpScreen(const char* versionLine, std::string_view switchErrors);

}  // namespace narvo
