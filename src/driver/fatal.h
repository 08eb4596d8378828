// The program's one error exit. Any operation that fails raises FatalError through
// fatalUnless; the entry point catches it, shows the banner line, removes the temporary file
// and ends with status 1. Codecs therefore also run inside tests and fuzzers.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace narvo {

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void raiseFatal(std::string_view message);

inline void fatalUnless(bool ok, std::string_view message) {
    if (!ok) raiseFatal(message);
}

// The format holds one "%s", which is replaced by the name as plain text.
void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name);
std::string formatNamed(std::string_view format, std::string_view name);

}  // namespace narvo
