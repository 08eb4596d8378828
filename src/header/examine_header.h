// The -x examination: a file's header field by field, each value beside the value it should
// have, and the format the header indicates. It only reports; it judges no field and changes
// no file. The program centres the lines on the console; the library hands them out.
#pragma once

#include <string>
#include <vector>

#include "header/file_header.h"

namespace narvo {

// Which display the first byte chooses.
enum class HeaderDisplay { native, oldNative, host, invalid };

struct HeaderExamination {
    HeaderDisplay display = HeaderDisplay::invalid;
    std::vector<std::string> fieldLines;  // label, value right-aligned, expected value
    const char* verdict = "";             // "Header Indicates ..." or the invalid verdict
};

HeaderExamination examineFileHeader(const FileHeader& header);

}  // namespace narvo
