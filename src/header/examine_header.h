// The -x display: a file's header field by field, with the format it indicates.
#pragma once

#include <string>

namespace narvo {
class Console;

void examineHeader(Console& console, const std::string& fileName);
}  // namespace narvo
