// Source, target and temporary files. The output of a run goes into a temporary file in the
// target's directory, created exclusively and readable by the owner only; only after the
// coding succeeded does it take the target's permissions and replace the target in one
// atomic rename, so the old or the new target is on disk at every moment.
#pragma once

#include <cstdio>
#include <string>

#include "common/byte_stream.h"
#include "driver/background_sync.h"
#include "header/file_header.h"

namespace narvo {

struct RunOptions;
class BitWriter;

// "nul" in any case, or /dev/null: the output is discarded.
bool isNullDevice(const std::string& name);
// The output is discarded: a target was named and it is the null device. A source that
// happens to be called "nul" and is converted in place is converted like any other.
bool discardsOutput(const RunOptions& options);
// The file can be opened for binary reading.
bool fileExists(const std::string& name);
bool isDirectory(const std::string& name);
// The name exists (through links) and is not a regular file.
bool existsAndIsNotRegular(const std::string& name);
// False when the file exists but cannot be opened for update or has no write permission bit.
bool targetWritable(const std::string& name);
// Reads the first 12 bytes of a file; true only if open, read and close all succeed.
bool readRawFileHeader(const std::string& fileName, FileHeader& header);
// Opens the source for the whole run and notes its identity and state; false when it cannot be
// opened. Ends the run when it is not a regular file (any more), or when another program holds
// a lock on it. The header test and the coding read this one open file.
bool openSource(RunOptions& options);
// The first size bytes of the open source, read without moving its position; false when the
// source is shorter. A failed read ends the run.
bool readSourceStart(RunOptions& options, uint8_t* data, size_t size);
// Finds the file the result replaces (refusing a symbolic link planted in a shared sticky
// directory), locks it for the run, and creates the temporary file beside it; or ends the run.
void openTemporaryFile(RunOptions& options);
// Flushes the writer and makes the temporary file durable with the replaced file's
// permissions and extended attributes; then, if the source is still the file that was opened
// and as it was, moves the temporary file onto the target. A changed source ends the run.
bool finishTarget(RunOptions& options, BitWriter& writer);
// Closes the source and the replaced file's lock (the end of every run).
void closeRunFiles(RunOptions& options);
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

// Writes the temporary file, starting the write-back of every MiB and flushing every few MiB
// to the disk from a second thread while it goes; rewrite closes and reopens it for update.
class TemporaryFileSink final : public ByteSink {
public:
    explicit TemporaryFileSink(RunOptions& options) : options_(options) {}
    size_t write(const uint8_t* data, size_t size) override;
    void rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
    // Ends the flushing while writing; false if a flush failed, which makes the result as
    // little durable as a failed fsync would.
    bool finishFlushing();

private:
    RunOptions& options_;
    bool reopened_ = false;
    uint64_t written_ = 0;
    uint64_t flushedUpTo_ = 0;
    uint64_t syncedUpTo_ = 0;
    BackgroundSync sync_;
};

// Accepts everything and keeps nothing: the null device.
class DiscardSink final : public ByteSink {
public:
    size_t write(const uint8_t*, size_t size) override { return size; }
    void rewrite(uint64_t, const uint8_t*, size_t) override {}
};

}  // namespace narvo
