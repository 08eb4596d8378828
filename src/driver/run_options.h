// RunOptions: the one record of a run. Switch flags, the coding settings that the codecs read
// (mode, records, the translation pair in use, buffer sizes), file names, the open streams and
// the byte counts copied after coding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/build_settings.h"
#include "common/coding_settings.h"
#include "platform/platform.h"

namespace narvo {

using platform::FileIdentity;

struct RunOptions : CodingSettings {
    bool compress = false;
    bool decompress = false;
    bool help = false;
    bool quiet = false;
    bool statistics = false;
    bool examine = false;
    bool fixedRequested = false;
    bool spackFormat = true;
    uint16_t ebcdicCodePage = 37;
    uint16_t asciiCodePage = 437;
    bool useDefaultTables = true;
    bool unicodeText = false;  // -u: the PC side of host text mode is UTF-8 with LF line ends
    bool hasSource = false;
    bool hasTarget = false;
    bool targetIsSource = false;  // no target named, or "=": the result replaces the source

    std::string sourceName;
    std::string targetName;
    std::string temporaryName;
    std::string replacedName;  // the file the result replaces: the target, or where its link points
    std::string switchErrors;

    std::FILE* sourceStream = nullptr;
    bool sourceOpen = false;
    std::FILE* temporaryStream = nullptr;
    bool temporaryOpen = false;
    FileIdentity sourceIdentity;  // the source as it was opened
    std::FILE* replacedLock =
        nullptr;  // the replaced file, opened for its lock, when not the source
    bool replacedIsSource = false;

    uint64_t sourceByteCount = 0;
    uint64_t targetByteCount = 0;

    // The build's settings; its buffer sizes are copied into the coding settings.
    BuildSettings settings{"", kMaxStreamBufferSize, kMaxExpansionStackSize, false};
};

}  // namespace narvo
