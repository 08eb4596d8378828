// The symbol source: the bytes of the file being compressed as Symbol values, turning PC text
// lines into host records in host text mode (PC code page bytes, or UTF-8 with -u) and cutting
// host binary data into records.
//
// SymbolConverter is the resumable core: it takes the bytes in whatever pieces they arrive and
// holds between pieces what the line rules still wait for (a Ctrl-Z that is data only when a
// byte follows it, the CR and Ctrl-Z bytes skipped after a line end, a UTF-8 sequence cut by
// the end of a piece, a symbol that did not fit). Runs of ordinary bytes go through one loop
// per mode. SymbolSource is the blocking adapter over a BitReader, for the tests and tools
// that pull symbols one at a time or in blocks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/bit_stream.h"
#include "common/coding_settings.h"
#include "common/symbol.h"
#include "records/rdw_records.h"
#include "records/unicode_text.h"

namespace narvo {

class SymbolConverter {
public:
    // Reads options' mode settings once; raises options.recordLength in host text mode.
    explicit SymbolConverter(CodingSettings& options);

    // Converts bytes from in (moved forward) up to end into at most room symbols at out;
    // returns how many it wrote. Stops when the bytes are used up or out is full.
    uint32_t convert(const uint8_t*& in, const uint8_t* end, Symbol* out, uint32_t room);
    // After the last byte: what the line rules held back, then End for every further place;
    // fills all room places.
    void finish(Symbol* out, uint32_t room);

private:
    enum class Mode : uint8_t { native, text, unicodeText, fixedBinary, variableBinary, rdwBinary };
    // What the line rules wait for at the end of a piece.
    enum class Held : uint8_t { nothing, ctrlZ, lineEnd, utf8 };

    void put(Symbol s) {
        if (produced_ < room_)
            out_[produced_++] = s;
        else
            carry_[carried_++] = s;
    }
    // One byte by the line rules, whatever is held.
    void takeByte(uint8_t b);
    // One byte with nothing held.
    void plainByte(uint8_t b);
    // A byte of text other than LF, CR and Ctrl-Z (the first of a character with -u).
    void textByte(uint8_t b);
    void finishScalar();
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
    // With -u: as many symbols as fit of the run of bytes; returns the bytes taken.
    uint32_t takeUnicodeRun(std::span<const uint8_t> run, Symbol* out, uint32_t room,
                            uint32_t& delivered);

    CodingSettings& options_;
    Mode mode_;
    Held held_ = Held::nothing;
    uint8_t utf8State_ = 0;  // with -u, in a character: the decoder's state and value so far
    uint32_t scalar_ = 0;
    uint64_t leadOffset_ = 0;  // where that character began
    uint64_t offset_ = 0;      // bytes taken so far
    uint32_t lineLength_ = 0;
    uint64_t lineNumber_ = 1;  // host text: the line being read, for messages
    uint32_t recordLength_;    // variable host binary records
    // The place being filled while a piece is converted, and the symbols that did not fit
    // (a byte gives at most two, and a byte is taken only while there is room for one).
    Symbol* out_ = nullptr;
    uint32_t room_ = 0;
    uint32_t produced_ = 0;
    std::array<Symbol, 2> carry_{};
    uint32_t carried_ = 0;
    // host text: the symbol of each PC byte; with -u of each byte that is a character of its
    // own, and 0 for the others
    std::array<Symbol, 256> toHost_;
    UnicodeTextInput unicode_;  // with -u: the characters of the EBCDIC page
    RdwRecordInput rdw_;        // with -r: the records and their descriptor words
    // host text: as toHost_, with 0 for LF, CR and Ctrl-Z
    std::array<Symbol, 256> textRun_{};
};

// Symbols pulled from a BitReader through the converter.
class SymbolSource {
public:
    SymbolSource(CodingSettings& options, BitReader& reader)
        : converter_(options), reader_(reader) {}

    // The next symbol; End at the end of the data and on every later call.
    Symbol readSourceSymbol() {
        Symbol s;
        readSourceSymbols(&s, 1);
        return s;
    }
    // The next n symbols into out, as n calls of readSourceSymbol would give them.
    void readSourceSymbols(Symbol* out, uint32_t n);

private:
    SymbolConverter converter_;
    BitReader& reader_;
    bool ended_ = false;  // once ended, the source is not asked again
};

}  // namespace narvo
