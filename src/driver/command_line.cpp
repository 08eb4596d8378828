// The command line: file names and one-letter switches anywhere among them. Switch letters and
// values are case-insensitive; file names keep their case, as Linux file systems need.
#include "driver/command_line.h"

#include <cctype>
#include <limits>
#include <string>

#include "driver/run_options.h"
#include "records/code_pages.h"
#include "records/countries.h"
#include "records/host_unicode_pages.h"
#include "records/translation_tables.h"

namespace narvo {

namespace {

std::string lowerCased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// "-x" and "/x" are switches, except that an absolute path ("/" with a second "/") is a name.
bool isSwitch(std::string_view argument) {
    if (argument.front() == '-') return true;
    return argument.front() == '/' && argument.find('/', 1) == std::string_view::npos;
}

void applySwitch(RunOptions& options, std::string_view argument) {
    std::string text = lowerCased(argument.substr(1));
    if (text.empty()) return;
    std::string_view value = std::string_view(text).substr(1);
    switch (text.front()) {
        case 'a': parseAsciiCodePage(options, value); break;
        case 'b': options.textMode = false; break;
        case 'c': options.compress = true; break;
        case 'd': options.decompress = true; break;
        case 'e': parseEbcdicCodePage(options, value); break;
        case 'f': parseFixedLength(options, value); break;
        case 'h': options.help = true; break;
        case 'l': parseCountryCode(options, value); break;
        case 'n': options.hostCompatible = false; break;
        case 'q': options.quiet = true; break;
        case 'r': options.rdwRequested = true; break;
        case 's': options.statistics = true; break;
        case 'u': options.unicodeText = true; break;
        case 'x': options.examine = true; break;
        default: break;  // unknown letters are ignored without a message
    }
}

// Sets field to the number when the directory lists it with the given kind, else to 0 and
// appends the tag.
void parseCodePage(RunOptions& options, std::string_view value, char kind, uint16_t& field,
                   const char* tag) {
    const uint16_t number = readCodePageNumber(value);
    options.useDefaultTables = false;
    field = isCodePageOfKind(number, kind) ? number : 0;
    if (field == 0) options.switchErrors += tag;
}

void addFileName(RunOptions& options, std::string_view name) {
    if (name.find_first_of("?*") != std::string_view::npos) {
        options.switchErrors.assign(1, '?');  // a wildcard or a third name
    } else if (!options.hasSource) {
        options.hasSource = true;
        options.sourceName = name;
    } else if (options.hasTarget) {
        options.switchErrors.assign(1, '?');  // a wildcard or a third name
    } else {
        options.hasTarget = true;
        options.targetName = name;
    }
}

}  // namespace

int64_t parseLeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 10 - 10;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < limit) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

void parseFixedLength(RunOptions& options, std::string_view value) {
    options.fixedRequested = true;
    int64_t length = parseLeadingNumber(value);
    options.recordLength = static_cast<uint32_t>(length);
    if (length < 1 || length > 65535) options.switchErrors += "-f";
}

void parseEbcdicCodePage(RunOptions& options, std::string_view value) {
    // The pages that only UTF-8 text reaches are taken here and refused at the end of the
    // command line unless -u was given.
    const uint16_t number = readCodePageNumber(value);
    if (isUnicodeOnlyCodePage(number)) {
        options.useDefaultTables = false;
        options.ebcdicCodePage = number;
        options.unicodeOnlyPageGiven = true;
        return;
    }
    parseCodePage(options, value, 'E', options.ebcdicCodePage, "-e");
}

void parseAsciiCodePage(RunOptions& options, std::string_view value) {
    parseCodePage(options, value, 'A', options.asciiCodePage, "-a");
}

void parseCountryCode(RunOptions& options, std::string_view value) {
    const CountryEntry* row = findCountry(value);
    options.ebcdicCodePage = row != nullptr ? row->ebcdicCodePage : 0;
    options.asciiCodePage = row != nullptr ? row->asciiCodePage : 0;
    options.useDefaultTables = false;
    if (options.asciiCodePage == 0) options.switchErrors += "-l";
}

void setUpTranslationTables(RunOptions& options) {
    if (options.useDefaultTables) {
        options.tables = defaultTranslationTables();
        return;
    }
    // A page that only UTF-8 text reaches has no pair of its own; the pair of 037 serves for
    // the blank that the PACK dictionary starts with.
    const uint16_t pairPage =
        isUnicodeOnlyCodePage(options.ebcdicCodePage) ? uint16_t{37} : options.ebcdicCodePage;
    if (const char* tag = buildTranslationPair(pairPage, options.asciiCodePage, options.tables))
        options.switchErrors += tag;
}

void parseCommandLine(int argc, const char* const* argv, RunOptions& options) {
    bool asciiPageGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.empty()) continue;
        if (isSwitch(argument)) {
            applySwitch(options, argument);
            if (argument.size() > 1 && (argument[1] == 'a' || argument[1] == 'A'))
                asciiPageGiven = true;
        } else {
            addFileName(options, argument);
        }
    }
    if (options.hasTarget && options.targetName == "=") {
        options.targetName = options.sourceName;
        options.targetIsSource = true;
    }
    // UTF-8 text is host text mode, and its PC side is Unicode: no ASCII page applies.
    if (options.unicodeText) {
        if (!options.textMode) options.switchErrors += "-u-b";
        if (!options.hostCompatible) options.switchErrors += "-u-n";
        if (asciiPageGiven) options.switchErrors += "-u-a";
    } else if (options.unicodeOnlyPageGiven) {
        options.switchErrors += "-e";
    }
    // Host binary records with descriptor words: host binary mode, variable records.
    if (options.rdwRequested) {
        options.textMode = false;
        options.rdwRecords = true;
        if (!options.hostCompatible) options.switchErrors += "-r-n";
        if (options.unicodeText) options.switchErrors += "-r-u";
        if (options.fixedRequested) options.switchErrors += "-r-f";
    }
}

}  // namespace narvo
