// Showing the header examination and the code page report on the console.
#include "reports/examine_display.h"

#include "common/fatal.h"
#include "driver/console.h"
#include "driver/files.h"
#include "driver/run_options.h"
#include "header/examine_header.h"
#include "records/countries.h"

namespace narvo {

// The data flows one way: examineHeader reads the header or ends the run through raiseFatal, then
// hands it to showHeaderExamination, which takes every text from examineFileHeader and only prints
// it. reportCodePages is independent of both and prints lines built elsewhere from the options.
void examineHeader(Console& console, const std::string& fileName) {
    FileHeader header;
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
    // Both builders get the two page numbers and the direction; only the UTF-8 one also gets
    // useDefaultTables, negated.
    const std::vector<std::string> lines =
        options.unicodeText ? unicodeReportLines(options.ebcdicCodePage, options.asciiCodePage,
                                                 options.decompress, !options.useDefaultTables)
                            : codePageReportLines(options.ebcdicCodePage, options.asciiCodePage,
                                                  options.decompress);
    for (const std::string& line : lines) console.showMessage(line);
}

}  // namespace narvo
