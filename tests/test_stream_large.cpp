// A resumable stream of 1 GiB in constant memory: text made piece by piece goes through an
// Encoder, whose output goes straight into a Decoder, whose output is compared with the text
// made again; nothing holds the whole stream, and the process's resident memory may not grow
// between the first 64 MiB and the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "narvo/narvo.h"

namespace {

// Resident memory in KiB, from /proc.
long residentKiB() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return resident * 4;
}

// Lines of varied words, the same for the same position, made a piece at a time.
class Text {
public:
    void fill(std::vector<std::uint8_t>& piece, std::size_t size) {
        piece.clear();
        while (piece.size() < size) {
            state_ = state_ * 6364136223846793005u + 1442695040888963407u;
            const unsigned word = static_cast<unsigned>(state_ >> 33);
            const unsigned length = 1 + word % 9;
            for (unsigned i = 0; i < length; ++i)
                piece.push_back(static_cast<std::uint8_t>('a' + (word >> (i * 2)) % 26));
            if ((word >> 20) % 11 == 0) {
                piece.push_back('\r');
                piece.push_back('\n');
            } else {
                piece.push_back(' ');
            }
        }
    }

private:
    std::uint64_t state_ = 1;
};

TEST(StreamLarge, OneGibibyteThroughEncoderAndDecoderInConstantMemory) {
    constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
    constexpr std::size_t kPiece = 1 << 16;
    narvo::Options options;
    options.fixedRecordLength = 65535;  // the length stated up front: no header patch
    narvo::Encoder encoder(options);
    narvo::Decoder decoder(options);
    Text made, again;
    std::vector<std::uint8_t> piece, expected, middle(kPiece), out(kPiece);
    std::uint64_t given = 0, checked = 0;
    std::size_t expectedAt = 0;
    long early = 0;
    bool encoderDone = false, decoderDone = false;
    narvo::InBuffer in{};
    while (!decoderDone) {
        if (!encoderDone && in.pos == in.size && given < kTotal) {
            made.fill(piece, kPiece);
            given += piece.size();
            in = narvo::InBuffer{piece.data(), piece.size(), 0};
        }
        narvo::OutBuffer compressed{middle.data(), middle.size(), 0};
        if (!encoderDone)
            encoderDone = encoder.step(in, compressed, given >= kTotal) == narvo::Status::done;
        narvo::InBuffer packed{middle.data(), compressed.pos, 0};
        do {
            narvo::OutBuffer restored{out.data(), out.size(), 0};
            decoderDone = decoder.step(packed, restored, encoderDone) == narvo::Status::done;
            for (std::size_t i = 0; i < restored.pos;) {
                if (expectedAt == expected.size()) {
                    again.fill(expected, kPiece);
                    expectedAt = 0;
                }
                const std::size_t n = std::min(restored.pos - i, expected.size() - expectedAt);
                // Host text adds a CR LF after the last line when the text does not end in one.
                if (checked + n > given) break;
                ASSERT_TRUE(
                    std::equal(out.begin() + i, out.begin() + i + n, expected.begin() + expectedAt))
                    << "at " << checked;
                i += n;
                expectedAt += n;
                checked += n;
            }
        } while (packed.pos < packed.size && !decoderDone);
        if (early == 0 && checked >= (64u << 20)) early = residentKiB();
    }
    EXPECT_GE(checked, kTotal);
    EXPECT_GT(early, 0);
    EXPECT_LE(residentKiB(), early + 512) << "resident memory grew with the stream";
}

}  // namespace
