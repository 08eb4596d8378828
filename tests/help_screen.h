// Reading the extended help (narvo -h) as a user sees it: the code page lists and the country
// rows, for the tests that keep the manual page and the bash completion in step with it.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace narvo::test {

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

inline std::set<int> numbersIn(const std::string& text) {
    std::set<int> result;
    static const std::regex number(R"(\d+)");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
        result.insert(std::stoi(it->str()));
    return result;
}

// The code page numbers the help lists after a heading line, up to the next line that is
// not a list of numbers (empty boxed lines are skipped).
inline std::set<int> codePagesOnScreen(const std::string& screen, const std::string& heading) {
    static const std::regex numberLine(R"(^\|\s*\d[\d, ]*\|$)");
    static const std::regex emptyLine(R"(^\|\s*\|$)");
    std::set<int> result;
    bool inList = false;
    for (const std::string& line : lines(screen)) {
        if (line.find(heading) != std::string::npos) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        if (std::regex_match(line, numberLine)) {
            std::set<int> found = numbersIn(line);
            result.insert(found.begin(), found.end());
        } else if (!std::regex_match(line, emptyLine) || !result.empty()) {
            break;
        }
    }
    return result;
}

// The two-letter codes of the help's country rows ("    Albania..........AL....0870...0852").
inline std::set<std::string> countryCodesOnScreen(const std::string& screen) {
    static const std::regex row(R"(^\|\s+[A-Z][A-Za-z ]*?\.+([A-Z]{2})\.{4}\d{4}\.{3}\d{4})");
    std::set<std::string> result;
    for (const std::string& line : lines(screen)) {
        std::smatch match;
        if (std::regex_search(line, match, row)) result.insert(match[1]);
    }
    return result;
}

// The switches the help describes, each on its own line as "-x .... name ...... text".
inline std::set<std::string> switchesOnScreen(const std::string& screen) {
    static const std::regex row(R"(^\|\s+(-[a-z]) \.{4} [a-z]+ \.+ )");
    std::set<std::string> result;
    for (const std::string& line : lines(screen)) {
        std::smatch match;
        if (std::regex_search(line, match, row)) result.insert(match[1]);
    }
    return result;
}

}  // namespace narvo::test
