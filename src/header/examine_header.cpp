// The -x examination: the first 12 bytes of a file field by field, each value beside the value
// it should have, and the name of the format that the header indicates.
#include "header/examine_header.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace narvo {

namespace {

// Turns the 12 header bytes into lines of text and a verdict. examineFileHeader picks one of three
// layouts from the first byte, looking at the signature as well when that byte is 7, and the
// chosen function appends its lines through addField in display order. The expected values are
// fixed text in the suffixes and are not compared with the bytes, so a mismatch shows only to the
// reader. The verdict points to a string literal and needs no freeing.
constexpr int kNativeWidth = 3;
// Three columns hold any byte and six hold any 16-bit value, since 65535 has five digits. A 32-bit
// record length can be longer; the width is only a minimum, so the number is shown whole and moves
// the suffix to the right.
constexpr int kHostWidth = 6;

// label, the value right-aligned in at least `width` columns ("%*ld"), suffix.
std::string fieldLine(const char* label, long value, int width, const char* suffix) {
    // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
    // terminator. The value 137 in width 6 becomes three spaces and "137".
    char number[32];
    std::snprintf(number, sizeof number, "%*ld", width, value);
    std::string line(label);
    line.append(number);
    line.append(suffix);
    return line;
}

void addField(HeaderExamination& result, const char* label, long value, int width,
              const char* suffix) {
    result.fieldLines.push_back(fieldLine(label, value, width, suffix));
}

// Shows the four bytes as a signed number: FF FF FF FE appears as -2, and lengths from 2147483648
// up appear negative.
long signedLongRecordLength(const FileHeader& header) {
    return static_cast<int32_t>(header.longRecordLength());
}

// Shows four bytes only, because a native header ends there and the rest is already data. An old
// header shows its label 7 beside the expected 1.
void showNative(HeaderExamination& result, const FileHeader& header, const char* verdict) {
    const auto& b = header.bytes;
    addField(result, "Header: Version Label Flag    = ", b[0], kNativeWidth, " (should be   1)");
    addField(result, "Header: Validation Flag One   = ", b[1], kNativeWidth, " (should be 137)");
    addField(result, "Header: Validation Flag Two   = ", b[2], kNativeWidth, " (should be 105)");
    addField(result, "Header: Validation Flag Three = ", b[3], kNativeWidth, " (should be 165)");
    result.verdict = verdict;
}

// Labels 3, 7 and 9 are each shown beside themselves as the expected value; the others share the
// text for 2 and 5.
const char* hostVersionSuffix(uint8_t version) {
    switch (version) {
        case 3: return " (should be      3)";
        case 7: return " (should be      7)";
        case 9: return " (should be      9)";
        default: return " (should be 2 or 5)";
    }
}

// The default stands for label 9, the only other one that examineFileHeader sends here. Labels 7
// and 9 give the same verdict whatever mvs says.
const char* hostVerdict(uint8_t version, bool mvs) {
    switch (version) {
        case 2:
            return mvs ? "Header Indicates Compatible MVS Host \"PACK\" Format"
                       : "Header Indicates Compatible VM Host \"(PACK\" Format";
        case 5:
            return mvs ? "Header Indicates Compatible MVS Host \"SPACK\" Format"
                       : "Header Indicates Compatible VM Host \"(SPACK\" Format";
        case 3:
            return mvs ? "Header Indicates Incompatible MVS Host \"PACK\" Format"
                       : "Header Indicates Incompatible VM Host \"(PACK\" Format";
        case 7: return "Header Indicates Incompatible MVS Host PDS \"PACK\" Format";
        default: return "Header Indicates Incompatible MVS Host PDS \"SPACK\" Format";
    }
}

void showHost(HeaderExamination& result, const FileHeader& header) {
    const uint8_t version = header.versionLabel();
    // A short length of 0 means that the length is in the last four bytes, and this changes the
    // third and the last line. With a short length of 80, the third line shows 80 and the last is
    // a filler expected to be 0. With 0 there and 70000 in the long field, the third line is the
    // long record flag and the last shows 70000.
    const bool longRecord = header.recordLength() == 0;
    const bool mvs = header.isMvsForm();
    addField(result, "Header: Version Label Flag  = ", version, kHostWidth,
             hostVersionSuffix(version));
    addField(result, "Header: Variable Block Flag = ", header.bytes[1], kHostWidth,
             " (should be 1 or 0)");
    if (longRecord)
        addField(result, "Header: Long Record Flag    = ", 0, kHostWidth, " (should be      0)");
    else
        addField(result, "Header: Record Length       = ", header.recordLength(), kHostWidth,
                 " (should not be  0)");
    // The same bytes 4 to 7 are shown in both branches. Only the labels and the expected values
    // differ, as the VM form wants zeros there.
    if (mvs) {
        addField(result, "Header: MVS - Format Flags  = ", header.formatFlags(), kHostWidth,
                 " (should not be  0)");
        addField(result, "Header: MVS - Ratio         = ", header.bytes[5], kHostWidth,
                 " (may be any value)");
        addField(result, "Header: MVS - Block Size    = ", header.blockSize(), kHostWidth,
                 " (may be any value)");
    } else {
        addField(result, "Header: VM - Format Flags   = ", header.formatFlags(), kHostWidth,
                 " (should be      0)");
        addField(result, "Header: VM - Filler One     = ", header.bytes[5], kHostWidth,
                 " (should be      0)");
        addField(result, "Header: VM - Filler Two     = ", header.blockSize(), kHostWidth,
                 " (should be      0)");
    }
    if (longRecord)
        addField(result, "Header: Record Length       = ", signedLongRecordLength(header),
                 kHostWidth, " (should not be  0)");
    else
        addField(result, "Header: Conditional Filler  = ", signedLongRecordLength(header),
                 kHostWidth, " (should be      0)");
    result.verdict = hostVerdict(version, mvs);
}

// Without a known label no layout can be assumed, so the fields appear under neutral names with
// both record lengths. The display member is not set here and keeps its initial value, invalid.
void showInvalid(HeaderExamination& result, const FileHeader& header) {
    constexpr const char* kAnyValue = " (may be any value   )";
    addField(result, "Header: Version Label Flag  = ", header.versionLabel(), kHostWidth,
             " (should be 1,3,5,7,9)");
    addField(result, "Header: Variable Block Flag = ", header.bytes[1], kHostWidth,
             " (should be    1 or 0)");
    addField(result, "Header: Short Record Length = ", header.recordLength(), kHostWidth,
             kAnyValue);
    addField(result, "Header: MVS/VM Format Flags = ", header.formatFlags(), kHostWidth, kAnyValue);
    addField(result, "Header: MVS Ratio           = ", header.bytes[5], kHostWidth, kAnyValue);
    addField(result, "Header: MVS Block Size      = ", header.blockSize(), kHostWidth, kAnyValue);
    addField(result, "Header: Long Record Length  = ", signedLongRecordLength(header), kHostWidth,
             kAnyValue);
    result.verdict = "Version Label Flag Is Invalid";
}

}  // namespace

HeaderExamination examineFileHeader(const FileHeader& header) {
    HeaderExamination result;
    switch (header.versionLabel()) {
        case 1:
            result.display = HeaderDisplay::native;
            showNative(result, header, "Header Indicates Native Univeral Binary Format");
            break;
        // Label 7 is shared by old native headers and a host format. The three signature bytes
        // decide: a native header has 137 in the second byte, where a host header is expected to
        // have 0 or 1.
        case 7:
            if (hasNativeSignature(header)) {
                result.display = HeaderDisplay::oldNative;
                showNative(result, header,
                           "Header Indicates Native Univeral Binary Format (Pre-Version 1.2)");
            } else {
                result.display = HeaderDisplay::host;
                showHost(result, header);
            }
            break;
        case 2:
        case 3:
        case 5:
        case 9:
            result.display = HeaderDisplay::host;
            showHost(result, header);
            break;
        default: showInvalid(result, header); break;
    }
    return result;
}

}  // namespace narvo
