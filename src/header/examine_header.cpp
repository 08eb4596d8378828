// The -x display: shows the first 12 bytes of a file field by field, each value beside the
// value it should have, and names the format that the header indicates. It only reports; it
// never judges a field and changes no file.
#include "header/examine_header.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/console.h"
#include "driver/fatal.h"
#include "header/file_header.h"

namespace narvo {

namespace {

constexpr int kNativeWidth = 3;
constexpr int kHostWidth = 6;

// label, the value right-aligned in at least `width` columns ("%*ld"), suffix.
std::string fieldLine(const char* label, long value, int width, const char* suffix) {
    char number[32];
    std::snprintf(number, sizeof number, "%*ld", width, value);
    std::string line(label);
    line.append(number);
    line.append(suffix);
    return line;
}

void showField(Console& console, const char* label, long value, int width, const char* suffix) {
    console.showMessage(fieldLine(label, value, width, suffix));
}

void showVerdict(Console& console, const char* verdict) {
    console.write("\n");
    console.showMessage(verdict);
}

long signedLongRecordLength(const FileHeader& header) {
    return static_cast<int32_t>(header.longRecordLength());
}

void showNative(Console& console, const FileHeader& header, const char* verdict) {
    const auto& b = header.bytes;
    showField(console, "Header: Version Label Flag    = ", b[0], kNativeWidth, " (should be   1)");
    showField(console, "Header: Validation Flag One   = ", b[1], kNativeWidth, " (should be 137)");
    showField(console, "Header: Validation Flag Two   = ", b[2], kNativeWidth, " (should be 105)");
    showField(console, "Header: Validation Flag Three = ", b[3], kNativeWidth, " (should be 165)");
    showVerdict(console, verdict);
}

const char* hostVersionSuffix(uint8_t version) {
    switch (version) {
        case 3: return " (should be      3)";
        case 7: return " (should be      7)";
        case 9: return " (should be      9)";
        default: return " (should be 2 or 5)";
    }
}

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

void showHost(Console& console, const FileHeader& header) {
    const uint8_t version = header.versionLabel();
    const bool longRecord = header.recordLength() == 0;
    const bool mvs = header.isMvsForm();
    showField(console, "Header: Version Label Flag  = ", version, kHostWidth,
              hostVersionSuffix(version));
    showField(console, "Header: Variable Block Flag = ", header.bytes[1], kHostWidth,
              " (should be 1 or 0)");
    if (longRecord)
        showField(console, "Header: Long Record Flag    = ", 0, kHostWidth, " (should be      0)");
    else
        showField(console, "Header: Record Length       = ", header.recordLength(), kHostWidth,
                  " (should not be  0)");
    if (mvs) {
        showField(console, "Header: MVS - Format Flags  = ", header.formatFlags(), kHostWidth,
                  " (should not be  0)");
        showField(console, "Header: MVS - Ratio         = ", header.bytes[5], kHostWidth,
                  " (may be any value)");
        showField(console, "Header: MVS - Block Size    = ", header.blockSize(), kHostWidth,
                  " (may be any value)");
    } else {
        showField(console, "Header: VM - Format Flags   = ", header.formatFlags(), kHostWidth,
                  " (should be      0)");
        showField(console, "Header: VM - Filler One     = ", header.bytes[5], kHostWidth,
                  " (should be      0)");
        showField(console, "Header: VM - Filler Two     = ", header.blockSize(), kHostWidth,
                  " (should be      0)");
    }
    if (longRecord)
        showField(console, "Header: Record Length       = ", signedLongRecordLength(header),
                  kHostWidth, " (should not be  0)");
    else
        showField(console, "Header: Conditional Filler  = ", signedLongRecordLength(header),
                  kHostWidth, " (should be      0)");
    showVerdict(console, hostVerdict(version, mvs));
}

void showInvalid(Console& console, const FileHeader& header) {
    constexpr const char* kAnyValue = " (may be any value   )";
    showField(console, "Header: Version Label Flag  = ", header.versionLabel(), kHostWidth,
              " (should be 1,3,5,7,9)");
    showField(console, "Header: Variable Block Flag = ", header.bytes[1], kHostWidth,
              " (should be    1 or 0)");
    showField(console, "Header: Short Record Length = ", header.recordLength(), kHostWidth,
              kAnyValue);
    showField(console, "Header: MVS/VM Format Flags = ", header.formatFlags(), kHostWidth,
              kAnyValue);
    showField(console, "Header: MVS Ratio           = ", header.bytes[5], kHostWidth, kAnyValue);
    showField(console, "Header: MVS Block Size      = ", header.blockSize(), kHostWidth,
              kAnyValue);
    showField(console, "Header: Long Record Length  = ", signedLongRecordLength(header),
              kHostWidth, kAnyValue);
    showVerdict(console, "Version Label Flag Is Invalid");
}

}  // namespace

void examineHeader(Console& console, const std::string& fileName) {
    FileHeader header;
    if (!readRawFileHeader(fileName, header)) raiseFatal("Unable to read file header");
    switch (header.versionLabel()) {
        case 1:
            showNative(console, header, "Header Indicates Native Univeral Binary Format");
            break;
        case 7:
            if (hasNativeSignature(header))
                showNative(console, header,
                           "Header Indicates Native Univeral Binary Format (Pre-Version 1.2)");
            else
                showHost(console, header);
            break;
        case 2:
        case 3:
        case 5:
        case 9:
            showHost(console, header);
            break;
        default:
            showInvalid(console, header);
            break;
    }
}

}  // namespace narvo
