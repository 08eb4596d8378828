// The directory of the 37 supported code pages, lookups in it and in the character-number
// table, and the reading of the -e and -a values.
#include "records/code_pages.h"

#include <array>

namespace narvo {

namespace {

// Directory order: the ASCII pages, then the EBCDIC pages. Each start is the sum of the code
// counts before it, so the slices lie back to back in the character-number table.
// clang-format off
constexpr std::array<CodePageInfo, 37> kDirectory{{
    {437, 0, 7, 249, 'A'},
    {850, 249, 7, 249, 'A'},
    {852, 498, 7, 249, 'A'},
    {855, 747, 7, 249, 'A'},
    {857, 996, 7, 249, 'A'},
    {862, 1245, 7, 249, 'A'},
    {864, 1494, 20, 234, 'A'},
    {866, 1728, 7, 249, 'A'},
    {868, 1977, 7, 249, 'A'},
    {869, 2226, 7, 249, 'A'},
    {874, 2475, 32, 224, 'A'},
    {1040, 2699, 32, 224, 'A'},
    {1041, 2923, 32, 224, 'A'},
    {1042, 3147, 32, 224, 'A'},
    {1043, 3371, 32, 223, 'A'},
    {37, 3594, 64, 191, 'E'},
    {273, 3785, 64, 191, 'E'},
    {277, 3976, 64, 191, 'E'},
    {278, 4167, 64, 191, 'E'},
    {280, 4358, 64, 191, 'E'},
    {284, 4549, 64, 191, 'E'},
    {285, 4740, 64, 191, 'E'},
    {290, 4931, 64, 186, 'E'},
    {297, 5117, 64, 191, 'E'},
    {420, 5308, 64, 191, 'E'},
    {424, 5499, 64, 187, 'E'},
    {500, 5686, 64, 191, 'E'},
    {833, 5877, 64, 186, 'E'},
    {836, 6063, 64, 186, 'E'},
    {838, 6249, 64, 191, 'E'},
    {870, 6440, 64, 191, 'E'},
    {871, 6631, 64, 191, 'E'},
    {875, 6822, 64, 191, 'E'},
    {918, 7013, 64, 191, 'E'},
    {1025, 7204, 64, 191, 'E'},
    {1026, 7395, 64, 191, 'E'},
    {1027, 7586, 64, 186, 'E'},
}};
// clang-format on

constexpr bool slicesAreBackToBack() {
    uint32_t next = 0;
    for (const CodePageInfo& row : kDirectory) {
        if (row.start != next) return false;
        if (row.codeCount == 0 || row.firstCode + row.codeCount > 256) return false;
        next += row.codeCount;
    }
    return next == kCharacterNumberCount;
}
static_assert(slicesAreBackToBack(), "directory slices must tile the character-number table");

}  // namespace

// Unsigned arithmetic wraps instead of overflowing on long digit strings.
uint16_t readCodePageNumber(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    uint32_t number = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
        ++i;
    }
    if (negative) number = 0u - number;
    return static_cast<uint16_t>(number & 0xFFFFu);
}

bool isCodePageOfKind(uint16_t codePage, char kind) {
    for (const CodePageInfo& row : kDirectory) {
        if (row.codePage == codePage && row.kind == kind) return true;
    }
    return false;
}

std::span<const CodePageInfo> codePageDirectory() { return kDirectory; }

std::span<const int16_t> characterNumbers() { return kCharacterNumberTable; }

const CodePageInfo* findCodePage(uint16_t codePage) {
    for (const CodePageInfo& row : kDirectory) {
        if (row.codePage == codePage) return &row;
    }
    return nullptr;
}

}  // namespace narvo
