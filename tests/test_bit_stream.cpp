// Bit streams: bit order, byte counts, the whole-byte fast path and block boundaries.
#include <gtest/gtest.h>

#include <functional>

#include "common/bit_stream.h"
#include "common/fatal.h"

using namespace narvo;

namespace {

// Runs fill on a writer over a memory sink and returns the bytes that reached the sink. The flush
// comes before the count is compared, since until then bytes can still sit in the buffer and a
// last partial byte is not yet padded.
std::vector<uint8_t> written(const std::function<void(BitWriter&)>& fill, uint32_t buffer = 32000) {
    MemorySink sink;
    BitWriter writer(&sink, buffer);
    fill(writer);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(writer.byteCount(), sink.bytes.size());
    return sink.bytes;
}

}  // namespace

TEST(BitWriter, WritesMostSignificantBitFirst) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(written([](BitWriter& w) {
                  // The first code gives the byte 0x12 and leaves its low four bits, 0x3, pending;
                  // they become the high half of 0x34 when the second code arrives.
                  w.writeBitsStrict(12, 0x123);
                  w.writeBitsStrict(12, 0x456);
              }),
              (V{0x12, 0x34, 0x56}));
    // A code written with four bits pending fills them with its high bits.
    EXPECT_EQ(written([](BitWriter& w) {
                  w.writeBitsStrict(4, 0xA);
                  w.writeBitsStrict(12, 0xBCD);
              }),
              (V{0xAB, 0xCD}));
    // 0x1A5 needs nine bits, and only the low eight asked for are written, so the top bit must not
    // spill into the stream.
    EXPECT_EQ(written([](BitWriter& w) { w.writeBitsStrict(8, 0x1A5); }), (V{0xA5}));
    // Flushing pending bits 1 0 1 0 completes the byte with zeros.
    EXPECT_EQ(written([](BitWriter& w) {
                  for (int bit : {1, 0, 1, 0}) w.writeBitsStrict(1, static_cast<uint16_t>(bit));
              }),
              (V{0xA0}));
    // Odd widths across byte boundaries.
    EXPECT_EQ(written([](BitWriter& w) {
                  // The 26 bits 101 1100110 1111111111111111 regroup as 10111001 10111111 11111111
                  // 11, and the flush pads the last two with six zeros to 0xC0.
                  w.writeBitsStrict(3, 0b101);
                  w.writeBitsStrict(7, 0b1100110);
                  w.writeBitsStrict(16, 0xFFFF);
              }),
              (V{0xB9, 0xBF, 0xFF, 0xC0}));
}

TEST(BitWriter, WithoutSinkCountsButWritesNothing) {
    BitWriter writer(nullptr);
    // 70000 codes of 12 bits are 840000 bits, which is 105000 whole bytes with nothing pending, so
    // the flush has no partial byte to add.
    for (int i = 0; i < 70000; ++i) writer.writeBitsStrict(12, static_cast<uint16_t>(i));
    EXPECT_EQ(writer.byteCount(), 105000u);
    EXPECT_TRUE(writer.flush());
}

TEST(BitStreams, RoundTripAcrossSmallBuffers) {
    // Values of every width, written and read through buffers that cut them anywhere.
    std::vector<std::pair<unsigned, uint16_t>> fields;
    uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        // The unsigned arithmetic wraps by definition and the seed is fixed, so each run of the
        // test gets the same fields.
        seed = seed * 1103515245 + 12345;
        unsigned n = 1 + (seed >> 16) % 16;
        // The value is cut to its n low bits because the reader hands back n bits only; a wider
        // value would fail the comparison though the stream was right. For n = 16 the mask is
        // 0xFFFF.
        fields.push_back({n, static_cast<uint16_t>((seed >> 3) & ((1u << n) - 1))});
    }
    for (uint32_t buffer : {1u, 3u, 8192u}) {
        MemorySink sink;
        BitWriter writer(&sink, buffer);
        for (auto [n, v] : fields) writer.writeBitsStrict(n, v);
        ASSERT_TRUE(writer.flush());
        MemorySource source(sink.bytes);
        BitReader reader(source, "data", buffer);
        // The stream holds no widths, so the reader must ask for the same widths in the same order
        // as they were written.
        for (auto [n, v] : fields) {
            uint16_t value = 0;
            ASSERT_TRUE(reader.readBits(n, value));
            ASSERT_EQ(value, v) << "width " << n;
        }
    }
}

TEST(BitReader, ReadsCodesAndCountsConsumedBytes) {
    const std::vector<uint8_t> bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
    MemorySource source(bytes);
    BitReader reader(source, "data");
    EXPECT_EQ(reader.readCode(), 0x123);
    // The count includes a byte as soon as any of its bits is used: 12 bits take one byte and half
    // of the next, which counts as 2. The second code starts with the pending half and needs just
    // one more byte.
    EXPECT_EQ(reader.byteCount(), 2u);
    EXPECT_EQ(reader.readCode(), 0x456);
    EXPECT_EQ(reader.byteCount(), 3u);
    uint16_t value = 0;
    ASSERT_TRUE(reader.readBits(8, value));
    EXPECT_EQ(value, 0x78);
    // Four bits, then a code that needs more than what is left.
    ASSERT_TRUE(reader.readBits(4, value));
    EXPECT_EQ(value, 0x9);
    // Only the low half of 0x9A is left. The read reports failure by its result, and the count
    // stays at the five bytes there are.
    EXPECT_FALSE(reader.readBits(8, value));
    EXPECT_EQ(reader.byteCount(), 5u);
}

TEST(BitReader, EmptySourceAndStrictReads) {
    MemorySource empty(std::span<const uint8_t>{});
    BitReader reader(empty, "empty.spk");
    uint16_t value = 0;
    EXPECT_FALSE(reader.readBits(8, value));
    EXPECT_EQ(reader.byteCount(), 0u);
    EXPECT_FALSE(reader.readBits(8, value));  // stays at the end
    try {
        // Where readBits returns false at the end, readCode throws, and the message carries the
        // name given to the reader's constructor.
        reader.readCode();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Input File \"empty.spk\" Incomplete");
    }
}

TEST(BitWriter, FailedBlockWriteIsFatal) {
    struct FullDisk final : ByteSink {
        // Half the size is a short write for any block that is not empty, even a block of one
        // byte, which gives 0. The writer has to treat a short count as an error.
        size_t write(const uint8_t*, size_t size) override { return size / 2; }
        void rewrite(uint64_t, const uint8_t*, size_t) override {}
    } disk;
    // With a buffer of four bytes the first three writes only fill it. The fourth completes the
    // block, so the sink is first called, and the error first thrown, there.
    BitWriter writer(&disk, 4);
    writer.writeBitsStrict(8, 1);
    writer.writeBitsStrict(8, 2);
    writer.writeBitsStrict(8, 3);
    try {
        writer.writeBitsStrict(8, 4);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Error 1 Writing Temporary File");
    }
    // The write after the error does not throw. The flush then meets the same short count and
    // returns false instead of throwing.
    writer.writeBitsStrict(8, 5);
    EXPECT_FALSE(writer.flush());
}

TEST(BitWriter, WriteBytesMatchesSingleByteWrites) {
    // Aligned and with pending bits, through buffers the runs fill several times over.
    std::vector<uint8_t> data(100);
    // The factor 37 is odd, so the 100 values are all different modulo 256, and a byte that is
    // lost, doubled or moved shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 5);
    for (uint32_t buffer : {1u, 3u, 7u, 32000u}) {
        for (unsigned pending : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", pending " << pending);
            auto start = [&](BitWriter& w) {
                // Three pending bits make every following byte straddle two output bytes, so the
                // run cannot simply be copied into the buffer.
                if (pending != 0) w.writeBitsStrict(pending, 0b101);
            };
            auto bulk = written(
                [&](BitWriter& w) {
                    start(w);
                    // An empty run must leave both the output and the pending bits as they are.
                    // The two runs after it split the data at 40, so the second starts at a buffer
                    // position the first left behind.
                    w.writeBytesStrict(data.data(), 0);
                    w.writeBytesStrict(data.data(), 40);
                    w.writeBytesStrict(data.data() + 40, 60);
                },
                buffer);
            auto single = written(
                [&](BitWriter& w) {
                    start(w);
                    for (uint8_t b : data) w.writeBitsStrict(8, b);
                },
                buffer);
            EXPECT_EQ(bulk, single);
        }
    }
}

TEST(BitWriter, WriteBytesFailsOnTheSameByteAsSingleWrites) {
    // A sink that takes the first block and refuses the second: the failure comes with the
    // byte that completes the second block, and writing goes on behind it as before.
    struct SecondBlockFails final : ByteSink {
        size_t write(const uint8_t*, size_t size) override { return ++blocks == 2 ? 0 : size; }
        void rewrite(uint64_t, const uint8_t*, size_t) override {}
        int blocks = 0;
    };
    const std::vector<uint8_t> data(10, 0x42);
    SecondBlockFails disk;
    BitWriter writer(&disk, 4);
    // Four of the seven bytes go out as the first block, and three stay in the buffer. The next
    // byte therefore completes the second block.
    EXPECT_TRUE(writer.writeBytes(data.data(), 7));
    EXPECT_EQ(writer.byteCount(), 7u);
    try {
        writer.writeBytesStrict(data.data(), 3);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Error 1 Writing Temporary File");
    }
    EXPECT_EQ(writer.byteCount(), 8u);  // stopped at the byte that completed the block
    EXPECT_TRUE(writer.writeBytes(data.data(), 2));
    EXPECT_EQ(writer.byteCount(), 10u);
    // The two bytes written after the error wait in the buffer of four, so the sink has seen no
    // third block.
    EXPECT_EQ(disk.blocks, 2);
}

TEST(BitReader, BufferedRunsCountLikeSingleReads) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    MemorySource source(bytes);
    BitReader reader(source, "data", 30);
    uint16_t value = 0;
    ASSERT_TRUE(reader.readBits(4, value));
    EXPECT_TRUE(reader.bufferedBytes().empty());  // bits of byte 0 are pending
    ASSERT_TRUE(reader.readBits(4, value));
    auto run = reader.bufferedBytes();  // the rest of the first block
    // The block has 30 bytes and byte 0 is used up, which leaves 29. A run is offered only when no
    // bits are pending.
    ASSERT_EQ(run.size(), 29u);
    EXPECT_EQ(run[0], 1);
    reader.consumeBytes(10);
    EXPECT_EQ(reader.byteCount(), 11u);
    // Bytes 1 to 10 were consumed from the run, so an ordinary read goes on at byte 11; both ways
    // of reading share one position.
    ASSERT_TRUE(reader.readBits(8, value));
    EXPECT_EQ(value, 11);
    reader.consumeBytes(static_cast<uint32_t>(reader.bufferedBytes().size()));
    // The current block is used up, so this call has to load bytes 30 to 59 before it can return a
    // run.
    run = reader.bufferedBytes();  // the next block
    ASSERT_EQ(run.size(), 30u);
    EXPECT_EQ(run[0], 30);
    reader.consumeBytes(30);
    // The blocks left are 60 to 89 and the short one 90 to 99, so the sizes are taken from the
    // runs themselves.
    reader.consumeBytes(static_cast<uint32_t>(reader.bufferedBytes().size()));
    reader.consumeBytes(static_cast<uint32_t>(reader.bufferedBytes().size()));
    EXPECT_TRUE(reader.bufferedBytes().empty());  // the end
    EXPECT_EQ(reader.byteCount(), 100u);
    EXPECT_FALSE(reader.readBits(8, value));
}
