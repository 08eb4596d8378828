// The -x display of a source file, and the code page report of the mode line: the library's
// lines shown through the console.
#pragma once

#include <string>

#include "header/file_header.h"

namespace narvo {

class Console;
struct RunOptions;

// Reads the first 12 bytes of the file ("Unable to read file header" when there are fewer)
// and shows the field lines, an empty line and the verdict.
void examineHeader(Console& console, const std::string& fileName);
// The same display of a header already read (the program reads it from the open source).
void showHeaderExamination(Console& console, const FileHeader& header);

// "Codepages: ..." and the country line for the pair in use.
void reportCodePages(Console& console, const RunOptions& options);

}  // namespace narvo
