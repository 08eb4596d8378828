// The symbol source: the bytes of the file being compressed as Symbol values, turning PC text
// lines into host records in host text mode (PC code page bytes, or UTF-8 with -u) and cutting
// host binary data into records.
// The per-symbol path is inline; the compressor takes its symbols in blocks, through a loop
// per mode.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/coding_settings.h"
#include "common/symbol.h"
#include "records/rdw_records.h"
#include "records/unicode_text.h"
#include "spack/bit_stream.h"

namespace narvo {

class SymbolSource {
public:
    // Reads options' mode settings once; raises options.recordLength in host text mode.
    SymbolSource(CodingSettings& options, BitReader& reader);

    // The next symbol; End at the end of the data and on every later call.
    Symbol readSourceSymbol() {
        if (mode_ == Mode::rdwBinary) return rdw_.next(reader_, options_);
        uint8_t b;
        if (!readSourceByte(b)) return endOfInput();
        return symbolOf(b);
    }

    // The next n symbols into out, as n calls of readSourceSymbol would give them.
    void readSourceSymbols(Symbol* out, uint32_t n);

private:
    enum class Mode : uint8_t { native, text, unicodeText, fixedBinary, variableBinary, rdwBinary };

    // The symbol for the byte b just read.
    Symbol symbolOf(uint8_t b) {
        switch (mode_) {
            case Mode::native:
            case Mode::fixedBinary:
            case Mode::rdwBinary:  // not reached: its bytes are read by rdw_
                return byteSymbol(b);
            case Mode::text:
                if (b >= 32 || (b != 26 && b != 13 && b != 10)) {
                    ++lineLength_;
                    return toHost_[b];
                }
                return readTextControl(b);
            case Mode::unicodeText:
                if (b >= 32 || (b != 26 && b != 13 && b != 10)) return unicodeSymbol(b);
                return readTextControl(b);
            case Mode::variableBinary:
                if (lineLength_ == recordLength_) {
                    pushBackByte(b);
                    lineLength_ = 0;
                    return kEndOfRecord;
                }
                ++lineLength_;
                return byteSymbol(b);
        }
        return byteSymbol(b);
    }

    bool readSourceByte(uint8_t& b) {
        if (pending_) {
            pending_ = false;
            b = pendingByte_;
            return true;
        }
        if (ended_) return false;
        uint16_t v;
        if (!reader_.readBits(8, v)) {
            ended_ = true;  // once ended, the source is not asked again
            return false;
        }
        b = static_cast<uint8_t>(v);
        return true;
    }
    void pushBackByte(uint8_t b) {
        pending_ = true;
        pendingByte_ = b;
    }
    // End of input; in host text mode the last line, with or without LF, counts too.
    Symbol endOfInput() {
        if (mode_ == Mode::text || mode_ == Mode::unicodeText) raiseRecordLength();
        return kEndSymbol;
    }
    void raiseRecordLength() {
        if (lineLength_ > options_.recordLength) options_.recordLength = lineLength_;
    }
    // Host text: how many of the first `limit` bytes come before the first LF, CR or Ctrl-Z;
    // their symbols go to out.
    uint32_t translateTextRun(const uint8_t* bytes, uint32_t limit, Symbol* out) const;
    // Ctrl-Z, CR and LF in host text mode.
    Symbol readTextControl(uint8_t b);
    // A byte other than Ctrl-Z, CR and LF in host text mode, the first of a character with -u.
    Symbol textSymbol(uint8_t b) {
        if (mode_ == Mode::unicodeText) return unicodeSymbol(b);
        ++lineLength_;
        return toHost_[b];
    }
    // With -u: one look-up for a character of one byte; longer ones are decoded.
    Symbol unicodeSymbol(uint8_t b) {
        const Symbol s = toHost_[b];
        if (s == kEndSymbol) return readUnicodeCharacter(b);
        ++lineLength_;
        return s;
    }
    // The character that begins with the byte b just read, or the character after a
    // byte-order mark at the very start; a byte below 0x80 here is a character the page lacks.
    Symbol readUnicodeCharacter(uint8_t b);
    // With -u: as many symbols as fit of the run of buffered bytes; returns the bytes taken.
    uint32_t takeUnicodeRun(std::span<const uint8_t> run, Symbol* out, uint32_t room,
                            uint32_t& delivered);

    CodingSettings& options_;
    BitReader& reader_;
    Mode mode_;
    bool pending_ = false;
    bool ended_ = false;
    uint8_t pendingByte_ = 0;
    uint32_t lineLength_ = 0;
    uint64_t lineNumber_ = 1;        // host text: the line being read, for messages
    uint32_t recordLength_;          // variable host binary records
    // host text: the symbol of each PC byte; with -u of each byte that is a character of its
    // own, and 0 for the others
    std::array<Symbol, 256> toHost_;
    UnicodeTextInput unicode_;  // with -u: the characters of the EBCDIC page
    RdwRecordInput rdw_;        // with -r: the records and their descriptor words
    // host text: as toHost_, with 0 for LF, CR and Ctrl-Z
    std::array<Symbol, 256> textRun_{};
};

}  // namespace narvo
