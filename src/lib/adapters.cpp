// The reader and writer interfaces and their ready adapters: standard streams, POSIX file
// descriptors and buffers in memory.
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "common/fatal.h"
#include "narvo/narvo.h"

namespace narvo {

namespace {
// Moves bytes between the coding and standard streams, descriptors or memory under one contract. A
// read returns the count it got, 0 at the end, and raises a fatal error when the source fails; a
// write that returns less than it was given has failed. A rewrite replaces bytes already written,
// at an offset counted from where the writer began rather than from the start of the file, and on
// success leaves the writing position at the end.
constexpr const char* kReadFailure = "Error Reading Source File";

#if defined(_WIN32)
// The C run-time's descriptors have no pwrite: the rewrite seeks there, writes and seeks back
// to where the stream goes on. Sizes and offsets are 64-bit.
using ssize_t = long long;
long long seekDescriptor(int fd, long long offset, int whence) {
    return _lseeki64(fd, offset, whence);
}
ssize_t writeDescriptor(int fd, const void* data, std::size_t size) {
    // _write takes an unsigned count but returns an int, so one call is held to 2^30 bytes, which
    // an int can still report. FdWriter's loops send the rest.
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
ssize_t readDescriptor(int fd, void* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
ssize_t writeDescriptorAt(int fd, const void* data, std::size_t size, long long at) {
    const long long end = _lseeki64(fd, 0, SEEK_CUR);
    if (end < 0 || _lseeki64(fd, at, SEEK_SET) < 0) return -1;
    const ssize_t n = writeDescriptor(fd, data, size);
    // Failing to get back counts as a failed write, since the next ordinary write would land in
    // the middle of the output.
    if (_lseeki64(fd, end, SEEK_SET) < 0) return -1;
    return n;
}
#else
long long seekDescriptor(int fd, long long offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}
ssize_t writeDescriptor(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
ssize_t readDescriptor(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t writeDescriptorAt(int fd, const void* data, std::size_t size, long long at) {
    // pwrite leaves the descriptor's own position alone, so nothing has to be restored here.
    return ::pwrite(fd, data, size, static_cast<off_t>(at));
}
#endif
}  // namespace

Reader::~Reader() = default;
Writer::~Writer() = default;

// A writer that cannot go back inherits this refusal. WriterSink turns it into an error only when
// the bytes to replace really differ.
bool Writer::rewrite(std::uint64_t, const std::uint8_t*, std::size_t) { return false; }

std::size_t StreamReader::read(std::uint8_t* data, std::size_t size) {
    stream_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    const std::size_t n = static_cast<std::size_t>(stream_.gcount());
    // A short last read sets eof and fail together, which is no error: with 10 bytes left and 4096
    // asked for, 10 are returned, and the next call returns 0.
    if (stream_.bad() || (stream_.fail() && !stream_.eof())) raiseFatal(kReadFailure);
    return n;
}

StreamWriter::StreamWriter(std::ostream& stream)
    : stream_(stream), start_(static_cast<long long>(stream.tellp())) {}

std::size_t StreamWriter::write(const std::uint8_t* data, std::size_t size) {
    stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushed at once: a stream that fails only when it empties its buffer fails this write,
    // so that a failure of the last one cannot pass unseen after the coding has returned.
    stream_.flush();
    return stream_ ? size : 0;
}

bool StreamWriter::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // tellp gave -1 at construction if the stream has no position; such a stream can be written
    // but not rewritten.
    if (start_ < 0 || !stream_) return false;
    const std::ostream::pos_type end = stream_.tellp();
    if (end == std::ostream::pos_type(-1)) return false;
    stream_.seekp(static_cast<std::streamoff>(start_ + static_cast<long long>(offset)));
    stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    stream_.seekp(end);
    return static_cast<bool>(stream_);
}

std::size_t FdReader::read(std::uint8_t* data, std::size_t size) {
    for (;;) {
        const ssize_t n = readDescriptor(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read interrupted by a signal before any byte arrived is simply made again.
        if (errno != EINTR) raiseFatal(kReadFailure);
    }
}

// On a pipe the seek fails and start_ is -1, which rules out rewrite but not write.
FdWriter::FdWriter(int fd) : fd_(fd), start_(seekDescriptor(fd, 0, SEEK_CUR)) {}

std::size_t FdWriter::write(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = writeDescriptor(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // An error, or a write that takes nothing, ends the loop; the short count tells the
            // caller.
            break;
        }
    }
    return done;
}

bool FdWriter::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (start_ < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        // With start_ 100, offset 4 and 3 bytes already done, the next byte goes to position 107.
        const long long at = start_ + static_cast<long long>(offset + done);
        const ssize_t n = writeDescriptorAt(fd_, data + done, size - done, at);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

std::size_t BufferReader::read(std::uint8_t* data, std::size_t size) {
    const std::size_t n = std::min(size, size_ - position_);
    if (n > 0) std::memcpy(data, data_ + position_, n);
    position_ += n;
    return n;
}

std::size_t BufferWriter::write(const std::uint8_t* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
    return size;
}

bool BufferWriter::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // The offset is tested first so that the second subtraction cannot wrap. With 15 bytes written
    // since start_, offset 10 and size 6 are refused because only 5 bytes follow.
    if (offset > bytes_.size() - start_ || size > bytes_.size() - start_ - offset) return false;
    std::copy_n(data, size, bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + offset));
    return true;
}

}  // namespace narvo
