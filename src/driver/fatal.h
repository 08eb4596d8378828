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

// The format holds one "%s", which is replaced by the name as printable text.
void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name);
std::string formatNamed(std::string_view format, std::string_view name);
// A file name as messages show it: each control character (below 0x20, and 0x7F) becomes
// '?', as ls shows it on a terminal, so that a name cannot move the cursor, clear the screen
// or retitle the window. The file itself is always opened by its real name.
std::string printableName(std::string_view name);

}  // namespace narvo
