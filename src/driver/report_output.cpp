// The reports' lines put on the console.
#include "driver/report_output.h"

#include "common/fatal.h"
#include "driver/console.h"
#include "driver/files.h"
#include "driver/run_options.h"
#include "header/examine_header.h"
#include "records/countries.h"
#include "reports/screens.h"

namespace narvo {

// Takes finished lines from the report builders and hands them to the console one by one, in the
// order given. The banner, the header fields, the verdict and the code page lines go through
// showMessage, while the usage and help screens go through write. No line is built or altered
// here, so a change of wording belongs in the functions that return the lines.
void printBanner(Console& console, const RunOptions& options) {
    for (const std::string& line : bannerLines(options.settings.versionLine))
        console.showMessage(line);
}

void printUsageScreen(Console& console, const RunOptions& options) {
    for (const std::string& line : usageScreen(options.settings.versionLine, options.switchErrors))
        console.write(line);
}

void printExtendedHelp(Console& console, RunOptions& options) {
    // The help path returns before deriveSettings runs, so quiet is still as the command line left
    // it.
    options.quiet = false;
    for (const std::string& line :
         extendedHelpScreen(options.settings.versionLine, options.switchErrors))
        console.write(line);
}

void examineHeader(Console& console, const std::string& fileName) {
    FileHeader header;
    // A short read ends here, so the display below gets all 12 bytes.
    if (!readRawFileHeader(fileName, header)) raiseFatal("Unable to read file header");
    showHeaderExamination(console, header);
}

void showHeaderExamination(Console& console, const FileHeader& header) {
    const HeaderExamination examination = examineFileHeader(header);
    for (const std::string& line : examination.fieldLines) console.showMessage(line);
    // The line before the verdict is written directly, whatever quiet says.
    console.write("\n");
    console.showMessage(examination.verdict);
}

void reportCodePages(Console& console, const RunOptions& options) {
    // The Unicode report takes "tables were given" as its last argument, hence the negated flag.
    // chooseDirection has to run first, because decompress is settled there when no direction was
    // named.
    const std::vector<std::string> lines =
        options.unicodeText ? unicodeReportLines(options.ebcdicCodePage, options.asciiCodePage,
                                                 options.decompress, !options.useDefaultTables)
                            : codePageReportLines(options.ebcdicCodePage, options.asciiCodePage,
                                                  options.decompress);
    for (const std::string& line : lines) console.showMessage(line);
}

}  // namespace narvo
