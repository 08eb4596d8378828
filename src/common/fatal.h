// The one error type and the ways to raise it. Any operation that fails raises narvo::Error
// (declared in the public header, since library users catch it too) through fatalUnless; the
// program's entry point catches it, shows the banner line, removes the temporary file and ends
// with status 1. Codecs therefore also run inside the library, tests and fuzzers.
#pragma once

#include <string>
#include <string_view>

#include "narvo/narvo.h"

namespace narvo {

[[noreturn]] void raiseFatal(std::string_view message);

inline void fatalUnless(bool ok, std::string_view message) {
    if (!ok) raiseFatal(message);
}

// The format holds one "%s", which is replaced by the name as printable text.
void fatalUnlessNamed(bool ok, std::string_view format, std::string_view name);
std::string formatNamed(std::string_view format, std::string_view name);
// A file name as messages show it: each control character (below 0x20, 0x7F, and the C1
// controls 0x80 to 0x9F, as raw bytes or as U+0080 to U+009F in UTF-8) becomes '?', as ls
// shows it on a terminal, so that a name cannot move the cursor, clear the screen or retitle
// the window. Other UTF-8 characters, whose bytes may lie in that range, stay as they are.
// The file itself is always opened by its real name.
std::string printableName(std::string_view name);

}  // namespace narvo
