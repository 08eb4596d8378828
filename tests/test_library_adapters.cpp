// The library's readers and writers on their own, through the public header only: inputs that
// fail part way (a Reader, a file descriptor, an istream) fail the coding instead of ending
// it as if the input had ended; a writer that fails only on its last write, or whose stream
// fails only when flushed, fails the call; a seekable writer stands at the end of what was
// written after a coding that rewrote the header, so the caller's next write lands after it;
// and convert() reports compression in the options' mode and SPACK for inputs whose first byte
// looks like a header that the program does not take as compressed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// A host text and the files it compresses to, in both directions of every test.
Bytes sampleText() {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 37 % 1000) + " of text\r\n";
    text += std::string(700, 'z') + "\r\n";  // the longest line last: the header is rewritten
    return toBytes(text);
}

// Delivers the first `limit` bytes, then throws as a failing disk would.
class FailingReader final : public Reader {
public:
    FailingReader(const Bytes& bytes, size_t limit) : bytes_(bytes), limit_(limit) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
        if (at_ >= limit_) throw std::runtime_error("disk error");
        const size_t n = std::min(size, limit_ - at_);
        std::memcpy(data, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    size_t limit_;
    size_t at_ = 0;
};

// A stream buffer that delivers the first `limit` bytes and then fails in underflow.
class FailingStreamBuffer final : public std::streambuf {
public:
    FailingStreamBuffer(const Bytes& bytes, size_t limit) : bytes_(bytes), limit_(limit) {}

protected:
    int_type underflow() override {
        if (at_ >= limit_) throw std::runtime_error("disk error");
        chunk_ = bytes_[at_++];
        setg(&chunk_, &chunk_, &chunk_ + 1);
        return traits_type::to_int_type(chunk_);
    }

private:
    const Bytes& bytes_;
    size_t limit_;
    size_t at_ = 0;
    char chunk_ = 0;
};

void expectCodingFails(const std::function<void()>& coding) {
    try {
        coding();
        ADD_FAILURE() << "the coding ended as if the input had ended";
    } catch (const std::exception&) {
    }
}

TEST(LibraryAdapters, InputsFailingPartWayFailTheCoding) {
    const Bytes text = sampleText();
    const Bytes compressed = compress(text).bytes;
    for (const Bytes* input : {&text, &compressed}) {
        const Direction direction = input == &text ? Direction::compress : Direction::decompress;
        Options options;
        options.direction = direction;
        // The end of a compressed file is padding after the end code, which is never read.
        std::vector<size_t> limits{0, 100, input->size() / 2};
        if (input == &text) limits.push_back(input->size() - 1);
        for (size_t limit : limits) {
            SCOPED_TRACE((input == &text ? "compression, limit " : "decompression, limit ") +
                         std::to_string(limit));
            std::vector<std::uint8_t> out;
            FailingReader reader(*input, limit);
            BufferWriter writer(out);
            expectCodingFails([&] { convert(reader, writer, options); });

            FailingStreamBuffer buffer(*input, limit);
            std::istream stream(&buffer);
            StreamReader streamReader(stream);
            BufferWriter streamOut(out);
            expectCodingFails([&] { convert(streamReader, streamOut, options); });
        }
    }
}

// A descriptor whose reads fail part way: the process's own memory read through /proc, the
// input in a page with an unmapped page after it, where the read fails with EIO.
TEST(LibraryAdapters, ADescriptorFailingPartWayFailsTheCoding) {
    const long page = sysconf(_SC_PAGESIZE);
    void* area = mmap(nullptr, static_cast<size_t>(page) * 4, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(area);
    ASSERT_EQ(munmap(bytes + 3 * page, static_cast<size_t>(page)), 0);
    const Bytes text = sampleText();
    std::memcpy(bytes, text.data(), static_cast<size_t>(page) * 3);
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /proc/self/mem here";
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(reinterpret_cast<uintptr_t>(bytes)), SEEK_SET),
              static_cast<off_t>(reinterpret_cast<uintptr_t>(bytes)));
    // The descriptor gives the three pages, then fails.
    std::vector<std::uint8_t> out;
    FdReader reader(fd);
    BufferWriter writer(out);
    Options options;
    options.direction = Direction::compress;
    expectCodingFails([&] { convert(reader, writer, options); });
    ::close(fd);
    munmap(bytes, static_cast<size_t>(page) * 3);
}

// Counts the writes and fails the one numbered failAt (1 = the first).
class CountingWriter final : public Writer {
public:
    explicit CountingWriter(int failAt) : failAt_(failAt) {}
    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        if (++writes_ == failAt_) return size / 2;
        bytes.insert(bytes.end(), data, data + size);
        return size;
    }
    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        std::memcpy(bytes.data() + offset, data, size);
        return true;
    }
    int writes() const { return writes_; }
    Bytes bytes;

private:
    int failAt_;
    int writes_ = 0;
};

// A stream buffer that takes everything into its buffer and fails when it is emptied: an
// output whose failure shows only at the flush.
class FailingAtFlush final : public std::streambuf {
public:
    FailingAtFlush() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

protected:
    int sync() override { return -1; }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::vector<char> buffer_ = std::vector<char>(1 << 24);
};

TEST(LibraryAdapters, AWriterFailingOnlyAtTheEndFailsTheCall) {
    const Bytes text = sampleText();
    const Bytes compressed = compress(text).bytes;
    for (const Bytes* input : {&text, &compressed}) {
        SCOPED_TRACE(input == &text ? "compression" : "decompression");
        BufferReader counted(input->data(), input->size());
        CountingWriter all(0);
        convert(counted, all);
        ASSERT_GE(all.writes(), 1);
        BufferReader reader(input->data(), input->size());
        CountingWriter lastFails(all.writes());
        expectCodingFails([&] { convert(reader, lastFails); });

        FailingAtFlush buffer;
        std::ostream stream(&buffer);
        StreamWriter streamWriter(stream);
        BufferReader again(input->data(), input->size());
        expectCodingFails([&] { convert(again, streamWriter); });
    }
}

// After a coding that rewrote the header, a seekable writer stands at the end of what the
// coding wrote, as after any other coding: the caller's next write follows the output.
TEST(LibraryAdapters, SeekableWritersEndAfterTheOutputWhenTheHeaderWasRewritten) {
    const Bytes text = sampleText();
    const Bytes expected = compress(text).bytes;
    ASSERT_EQ(expected[2] << 8 | expected[3], 700) << "the header was not rewritten";

    std::stringstream stream;
    stream << "before";
    StreamWriter streamWriter(stream);
    BufferReader reader(text.data(), text.size());
    const Outcome outcome = compress(reader, streamWriter);
    EXPECT_EQ(static_cast<long long>(stream.tellp()),
              static_cast<long long>(6 + outcome.bytesWritten));
    stream << "after";
    std::string whole = stream.str();
    Bytes wanted = toBytes("before");
    wanted.insert(wanted.end(), expected.begin(), expected.end());
    const Bytes after = toBytes("after");
    wanted.insert(wanted.end(), after.begin(), after.end());
    EXPECT_TRUE(Bytes(whole.begin(), whole.end()) == wanted);

    ScratchDir dir;
    const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "before", 6), 6);
    FdWriter fdWriter(fd);
    BufferReader fdInput(text.data(), text.size());
    const Outcome fdOutcome = compress(fdInput, fdWriter);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(6 + fdOutcome.bytesWritten));
    ASSERT_EQ(::write(fd, "after", 5), 5);
    ::close(fd);
    EXPECT_TRUE(readFile(dir / "out") == wanted);
}

// Inputs whose first byte is a header's but which the program does not take for compressed
// files: convert() compresses them, in the options' mode and as SPACK, exactly as the
// program does.
TEST(LibraryAdapters, ConvertReportsCompressionForHeaderLikeInputsNotTakenAsCompressed) {
    struct Case {
        const char* what;
        Bytes start;
    } cases[] = {
        {"PACK flag, variable block flag 2", {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"PACK flag, filler set", {2, 1, 1, 0, 0, 7, 0, 0, 0, 0, 0, 0}},
        {"SPACK flag, both record lengths", {5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"SPACK flag, both record lengths zero", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"incompatible PACK", {3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"PDS form, no native signature", {7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"native signature, the whole input shorter than a host header",
         {1, 0x89, 0x69, 0xA5, 'a', 'b'}},
        {"native flag without the signature", {1, 0x89, 0x69, 0xA4, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Mode mode : {Mode::hostText, Mode::hostBinary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == Mode::hostText ? ", text" : ", binary"));
            Bytes input = c.start;
            const Bytes more = toBytes("\r\nsome text after it\r\n");
            if (input.size() == 12) input.insert(input.end(), more.begin(), more.end());
            Options options;
            options.mode = mode;
            const Result result = convert(input, options);
            EXPECT_EQ(result.outcome.direction, Direction::compress);
            EXPECT_EQ(result.outcome.format, Format::spack);
            EXPECT_EQ(result.outcome.mode, mode);
            EXPECT_EQ(result.outcome.bytesRead, input.size());
            // The program compresses such a file into the same bytes.
            ScratchDir dir;
            writeFile(dir / "f", input);
            std::vector<std::string> args{"f", "g", "-q"};
            if (mode == Mode::hostBinary) args.push_back("-b");
            const RunResult run = runNarvo(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(readFile(dir / "g") == result.bytes);
            EXPECT_EQ(result.bytes[0], 5);
        }
    }
}

}  // namespace
}  // namespace narvo::test
