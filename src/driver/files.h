// Source, target and temporary files: the run's file handling, implemented by the platform
// layer for each system (src/platform/posix/files.cpp, src/platform/windows/files.cpp) over a
// system-free part here (files.cpp). The output of a run goes into a temporary file in the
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
// The name of a temporary file: eight hex digits of the value and ".$$$".
std::string temporaryNameFor(unsigned long value);
// Replaces bytes of the temporary file at offset and goes on at its end; a failure ends the
// run.
void updateTemporaryAt(std::FILE* stream, uint64_t offset, const uint8_t* data, size_t size);
// Up to size bytes of the open source at its position, repeating interrupted reads: the
// count, 0 at the end, -1 on a failure (the platform's part of FileSource).
int64_t readSourceBytes(std::FILE* stream, uint8_t* data, size_t size);
// The closed temporary file opened again for update, or nullptr (the platform's part of
// TemporaryFileSink::rewrite).
std::FILE* reopenTemporary(RunOptions& options);
// Reads the first 12 bytes of a file; true only if open, read and close all succeed.
bool readRawFileHeader(const std::string& fileName, FileHeader& header);
// Opens the source for the whole run, without waiting on a pipe, and makes every check on that
// one descriptor: ends the run when the source does not exist, is a directory or is not a
// regular file. The header test, -x and the coding read this one open file.
void openSource(RunOptions& options);
// Locks the open source (alone when the run replaces it, shared otherwise) and checks that its
// name still holds it; or ends the run when another program holds a lock on it.
void lockSource(RunOptions& options);
// The first size bytes of the open source, read without moving its position; false when the
// source is shorter. A failed read ends the run.
bool readSourceStart(RunOptions& options, uint8_t* data, size_t size);
// The header of the open source for -x; false when it cannot be read whole.
bool readSourceHeader(const RunOptions& options, FileHeader& header);
// Decides once where the result goes: walks to the target's directory, following each link on
// the way only by the shared-directory rule (refused with its message otherwise), and opens
// the file the result replaces there, if any (the target, or the file its link leads to).
// Ends the run when that is no regular file, may not be written or has other links.
void resolveTarget(RunOptions& options);
// Locks the replaced file for the run and creates the temporary file beside it, in the same
// directory; or ends the run (also when that directory is append-only or immutable).
void openTemporaryFile(RunOptions& options);
// Flushes the writer and makes the temporary file durable with the replaced file's owner,
// permissions and extended attributes (or ends the run when one cannot be kept); then, if the
// source is still the file that was opened and as it was, moves the temporary file onto the
// target and syncs the directory. A changed source ends the run; false on a failed write,
// sync or rename.
bool finishTarget(RunOptions& options, BitWriter& writer);
// Closes the source and the replaced file's lock (the end of every run).
void closeRunFiles(RunOptions& options);
// Closes what is still open and deletes the temporary file (the fatal path); false when the
// temporary file stays (options.temporaryName names it).
bool cleanUpAfterFatal(RunOptions& options);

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
