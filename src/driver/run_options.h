// RunOptions: the one record of a run. Switch flags, the coding settings that the codecs read
// (mode, records, the translation pair in use, buffer sizes), file names, the open streams and
// the byte counts copied after coding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/build_settings.h"
#include "common/coding_settings.h"

namespace narvo {

// What identifies an open file and its state: compared before the target is replaced, so that
// a source that another program changed while it was read is never taken for the whole file.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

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
    bool unicodeOnlyPageGiven = false;  // -e named a page that only -u reaches
    bool rdwRequested = false;          // -r: host binary records with descriptor words
    bool hasSource = false;
    bool hasTarget = false;
    bool targetIsSource = false;  // no target named, or "=": the result replaces the source

    std::string sourceName;
    std::string targetName;
    std::string temporaryName;  // as messages show it: the directory as named, and the name
    std::string temporaryLeaf;  // its name in targetDirectory
    std::string switchErrors;

    std::FILE* sourceStream = nullptr;
    bool sourceOpen = false;
    std::FILE* temporaryStream = nullptr;
    bool temporaryOpen = false;
    FileIdentity sourceIdentity;  // the source as it was opened
    // Where the result goes, decided once: the target's directory (links on the way followed
    // only by the shared-directory rule), and the name there that the result replaces (the
    // target's own, or the one its link leads to). Every later use goes through these.
    int targetDirectory = -1;      // held for lookups
    int targetSyncDirectory = -1;  // the same, open for its sync and flags (-1: not readable)
    bool targetDirectoryFound = false;
    std::string targetLeaf;
    std::string targetPrefix;       // the directory as messages show it: "" or ending in '/'
    int replacedFile = -1;          // the replaced file, opened for its lock, when not the source
    FileIdentity replacedIdentity;  // of the replaced file, when there is one
    bool replacedExists = false;
    bool replacedIsSource = false;

    uint64_t sourceByteCount = 0;
    uint64_t targetByteCount = 0;

    // The build's settings; its buffer sizes are copied into the coding settings.
    BuildSettings settings{"", kMaxStreamBufferSize, kMaxExpansionStackSize, false};
};

}  // namespace narvo
