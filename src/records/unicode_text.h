// UTF-8 text on the PC side of host text mode (-u): each character goes straight to its byte in
// the EBCDIC code page and back, with no PC code page in between. UnicodeTextInput owns the way
// in (the host symbol of every character, and the failures for malformed UTF-8 and characters
// the page lacks); UnicodeTextOutput the way out (each host byte as UTF-8, records ended by LF,
// and the failure for a byte that carries no character). The line handling itself (CR, LF,
// Ctrl-Z, empty lines) stays with the symbol source and sink.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/bit_stream.h"
#include "common/symbol.h"
#include "records/unicode_pages.h"
#include "records/utf8.h"

namespace narvo {

class UnicodeTextInput {
public:
    // An empty table: every character is missing.
    UnicodeTextInput() = default;
    // The run ends through the fatal path when codePage is not an EBCDIC page of the directory.
    explicit UnicodeTextInput(uint16_t codePage);

    // The symbol of each byte below 0x80 that stands for a character of the page, in one look-up;
    // 0 for the others and for every byte from 0x80 on, which begins a longer sequence.
    const std::array<Symbol, 256>& singleByteSymbols() const { return singleByte_; }

    // The host symbol of a Unicode character; 0 where the page does not hold it.
    Symbol symbolOf(uint32_t scalar) const {
        if (scalar > 0xFFFF) return kEndSymbol;
        return blocks_[blockOf_[scalar >> 8] & (kBlocks - 1)][scalar & 0xFF];
    }
    // As symbolOf, but a missing character ends the run, naming it and its line.
    Symbol hostSymbol(uint32_t scalar, uint64_t line) const {
        const Symbol s = symbolOf(scalar);
        if (s == kEndSymbol) failMissing(scalar, line);
        return s;
    }

    // Decodes the character whose first byte lead stands at offset (counted from 0) of line
    // (counted from 1); nextByte(uint8_t&) gives the bytes after it and false at the end of the
    // source. A malformed or cut-off sequence ends the run.
    template <typename NextByte>
    uint32_t readScalar(uint8_t lead, uint64_t offset, uint64_t line, NextByte&& nextByte) const {
        uint32_t scalar = 0;
        uint8_t state = utf8::step(utf8::kAccept, lead, scalar);
        while (state != utf8::kAccept && state != utf8::kReject) {
            uint8_t b;
            if (!nextByte(b)) failMalformed(offset, line);
            state = utf8::step(state, b, scalar);
        }
        if (state == utf8::kReject) failMalformed(offset, line);
        return scalar;
    }

    [[noreturn]] void failMalformed(uint64_t offset, uint64_t line) const;
    [[noreturn]] void failMissing(uint32_t scalar, uint64_t line) const;

private:
    static constexpr uint32_t kBlocks = 8;  // block 0 holds no character

    uint16_t codePage_ = 0;
    std::array<Symbol, 256> singleByte_{};
    std::array<uint8_t, 256> blockOf_{};  // by high byte of the scalar; 0 where no block is used
    std::array<std::array<Symbol, 256>, kBlocks> blocks_{};
};

class UnicodeTextOutput {
public:
    // The units the decompressors hand over in place of bytes. A host byte whose character is
    // ASCII (but LF) is that character, the one unit that is also its UTF-8 form; any other
    // host byte b is the two units 80 b. A record end is LF in variable records and nothing in
    // fixed ones. So runs of ASCII text pass straight through.
    static constexpr uint8_t kEscape = 0x80;

    // fixedRecords: records of recordLength bytes, each followed by LF once it is full (a last
    // short one is not), and record ends write nothing; otherwise each record end writes LF.
    // The run ends through the fatal path when codePage is not an EBCDIC page of the directory.
    UnicodeTextOutput(uint16_t codePage, bool fixedRecords, uint32_t recordLength,
                      BitWriter& writer);

    // The units of host byte b into units; their count, 1 or 2.
    unsigned unitsOf(uint8_t b, uint8_t* units) const;
    // One decoded symbol: a byte as its character, EndOfRecord and End as a record end.
    void writeSymbol(Symbol s);
    // Units as described at kEscape; an escape may be split across two calls.
    void writeUnits(const uint8_t* units, uint32_t count);

private:
    // UTF-8 of each byte's character, padded to four bytes, and its length (0: none).
    struct alignas(8) Spelling {
        uint8_t bytes[4];
        uint8_t count;
    };
    static constexpr uint32_t kChunk = 8192;
    // Runs of plain units up to this length join the chunk; longer ones go out directly.
    static constexpr uint32_t kShortRun = 512;

    void writeVariable(const uint8_t* units, uint32_t count);
    void writeFixed(const uint8_t* units, uint32_t count);
    // The UTF-8 of byte b's character into the chunk; a byte without one ends the run.
    void putCharacter(uint8_t b) {
        const Spelling& s = spellings_[b];
        if (s.count == 0) [[unlikely]]
            failNoCharacter(b);
        std::memcpy(chunk_.data() + used_, s.bytes, 4);
        used_ += s.count;
    }
    // In fixed records: counts a byte, and ends the record when it is full.
    void countFixedByte() {
        if (++fixedCount_ == recordLength_) {
            chunk_[used_++] = '\n';
            fixedCount_ = 0;
            ++records_;
        }
    }
    void flushChunk();
    // Everything before the byte goes out first, wherever the batches were cut; then the
    // failure.
    [[noreturn, gnu::noinline, gnu::cold]] void failNoCharacter(uint8_t b);

    BitWriter& writer_;
    uint16_t codePage_;
    bool fixed_;
    // Records are counted only where a message may need their number: in fixed records, and
    // in variable ones when the page has bytes without a character.
    bool countRecords_ = false;
    bool escapePending_ = false;
    uint32_t recordLength_;
    uint32_t fixedCount_ = 0;  // bytes of the current fixed record
    uint64_t records_ = 0;     // records completed
    uint32_t used_ = 0;
    std::array<Spelling, 256> spellings_{};
    // Emptied whenever it holds kChunk bytes or more; one step adds at most five.
    std::array<uint8_t, kChunk + 16> chunk_;
};

}  // namespace narvo
