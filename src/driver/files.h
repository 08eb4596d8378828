// Source, target and temporary files. The output of a run goes into a temporary file in the
// target's directory, created exclusively and readable by the owner only; only after the
// coding succeeded does it take the target's permissions and replace the target in one
// atomic rename, so the old or the new target is on disk at every moment.
#pragma once

#include <cstdio>
#include <string>

#include "common/byte_stream.h"
#include "header/file_header.h"

namespace narvo {

struct RunOptions;
class BitWriter;

// "nul" in any case, or /dev/null: the output is discarded.
bool isNullDevice(const std::string& name);
// The file can be opened for binary reading.
bool fileExists(const std::string& name);
bool isDirectory(const std::string& name);
// The name exists (through links) and is not a regular file.
bool existsAndIsNotRegular(const std::string& name);
// False when the file exists but cannot be opened for update or has no write permission bit.
bool targetWritable(const std::string& name);
// Reads the first 12 bytes of a file; true only if open, read and close all succeed.
bool readRawFileHeader(const std::string& fileName, FileHeader& header);
// Creates the temporary file for the target, or ends the run.
void openTemporaryFile(RunOptions& options);
bool openSource(RunOptions& options);
// Flushes the writer, closes both files and moves the temporary file onto the target.
bool finishTarget(RunOptions& options, BitWriter& writer);
// Closes what is still open and deletes the temporary file (the fatal path).
void cleanUpAfterFatal(RunOptions& options);

// Reads the source stream; a failed read is fatal and names the source.
class FileSource final : public ByteSource {
public:
    FileSource(std::FILE* stream, const std::string& name) : stream_(stream), name_(name) {}
    size_t read(uint8_t* data, size_t size) override;

private:
    std::FILE* stream_;
    const std::string& name_;
};

// Writes the temporary file; rewrite closes and reopens it for update.
class TemporaryFileSink final : public ByteSink {
public:
    explicit TemporaryFileSink(RunOptions& options) : options_(options) {}
    size_t write(const uint8_t* data, size_t size) override;
    void rewrite(uint64_t offset, const uint8_t* data, size_t size) override;

private:
    RunOptions& options_;
    bool reopened_ = false;
};

// Accepts everything and keeps nothing: the null device.
class DiscardSink final : public ByteSink {
public:
    size_t write(const uint8_t*, size_t size) override { return size; }
    void rewrite(uint64_t, const uint8_t*, size_t) override {}
};

}  // namespace narvo
