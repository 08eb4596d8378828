// Raising the one error type.
#include "common/fatal.h"

namespace narvo {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

void raiseFatal(std::string_view message) { throw Error(std::string(message)); }

std::string formatNamed(std::string_view format, std::string_view name) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, printableName(name));
    return text;
}

std::string printableName(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name) {
    if (!ok) raiseFatal(formatNamed(format, name));
}

}  // namespace narvo
