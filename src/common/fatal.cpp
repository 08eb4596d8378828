// Raising the one error type.
#include "common/fatal.h"

namespace narvo {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

void raiseFatal(std::string_view message) { throw Error(std::string(message)); }

std::string formatNamed(std::string_view format, std::string_view name) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
    return text;
}

void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name) {
    if (!ok) raiseFatal(formatNamed(format, name));
}

}  // namespace narvo
