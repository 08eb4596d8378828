// Raising the one error type.
#include "common/fatal.h"

namespace narvo {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

void raiseFatal(std::string_view message) { throw Error(std::string(message)); }

std::string formatNamed(std::string_view format, std::string_view name) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, printableName(name));
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when none begins there.
size_t utf8Length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // The second byte's range depends on the lead (no overlong forms, surrogates or values
    // past U+10FFFF); the others are plain continuation bytes.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string printableName(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c < 0x80) {
            text.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++at;
            continue;
        }
        size_t length = utf8Length(name, at);
        // U+0080 to U+009F in UTF-8 (C2 80 to C2 9F) are the C1 controls again.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F) {
            text.push_back('?');
        } else if (length > 0) {
            text.append(name.substr(at, length));
        } else {
            // A byte of no character: a raw C1 control (0x9B is CSI on many terminals) is
            // shown as '?', other bytes of an 8-bit name as they are.
            text.push_back(c <= 0x9F ? '?' : static_cast<char>(c));
            length = 1;
        }
        at += length;
    }
    return text;
}

void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name) {
    if (!ok) raiseFatal(formatNamed(format, name));
}

}  // namespace narvo
