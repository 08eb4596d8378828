// Shows the reports on the console: the banner, the boxed screens, the -x display of a source
// file's header and the code page report of the mode line. The reports and the codecs give the
// lines; what is centred, what is written as it is and what quiet hides is decided here.
#pragma once

#include <string>

#include "header/file_header.h"

namespace narvo {

class Console;
struct RunOptions;

// The four banner lines, centred (the plain form).
void printBanner(Console& console, const RunOptions& options);
void printUsageScreen(Console& console, const RunOptions& options);
// Clears quiet: the help is shown whatever the switches say.
void printExtendedHelp(Console& console, RunOptions& options);

// Reads the first 12 bytes of the file ("Unable to read file header" when there are fewer)
// and shows the field lines, an empty line and the verdict.
void examineHeader(Console& console, const std::string& fileName);
// The same display of a header already read (the program reads it from the open source).
void showHeaderExamination(Console& console, const FileHeader& header);

// "Codepages: ..." and the country line for the pair in use.
void reportCodePages(Console& console, const RunOptions& options);

}  // namespace narvo
