// The symbol sink: decoded Symbol values back into file bytes, translating host text records
// into PC lines ended by CR LF (with -u: UTF-8 lines ended by LF). The per-symbol path is inline so
// that the decompressors' loops absorb it. Every symbol always becomes the same 0 to 2 bytes, its
// spelling, except for the line ends that fixed text records add after every record length of
// bytes: so a decompressor may keep decoded strings as spelled bytes and hand them over with
// writeTargetBytes, which adds those line ends. With -u the spelling is a unit code that the sink
// turns into UTF-8 (see UnicodeTextOutput), so the rule holds there as well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/bit_stream.h"
#include "common/coding_settings.h"
#include "common/symbol.h"
#include "records/rdw_records.h"
#include "records/unicode_text.h"

namespace narvo {

class SymbolSink {
public:
    // Reads options' mode and record settings once: construct it after the header check.
    SymbolSink(const CodingSettings& options, BitWriter& writer);

    void writeTargetSymbol(Symbol s) {
        switch (mode_) {
            case Mode::variableText:
                if (s == kEndOfRecord || s == kEndSymbol)
                    writeLineEnd();
                else
                    put(toPc_[static_cast<uint8_t>(s - 1)]);
                return;
            case Mode::raw:
                if (s != kEndOfRecord && s != kEndSymbol) put(static_cast<uint8_t>(s - 1));
                return;
            case Mode::fixedText: writeFixedText(s); return;
            case Mode::unicodeText: unicode_->writeSymbol(s); return;
            case Mode::rdwRecords: rdw_->writeSymbol(s); return;
        }
    }

    // The end of the output of a decoder that delivers no End (PACK): with -r the last record
    // is written; nothing in the other modes.
    void finish() {
        if (mode_ == Mode::rdwRecords) rdw_->finish();
    }

    void writeLineEnd() {
        put(13);
        put(10);
    }

    // The bytes that a symbol always becomes, line ends of fixed text records aside.
    struct Spelling {
        uint8_t count;  // 0, 1 or 2
        uint8_t bytes[2];
    };
    // Symbols above EndOfRecord do not occur; they spell as nothing.
    const Spelling& spelling(Symbol s) const { return spellings_[s % kSpellings]; }
    // Bytes spelled from symbols, written as writeTargetSymbol would have written those.
    void writeTargetBytes(const uint8_t* bytes, uint32_t count) {
        if (mode_ == Mode::fixedText)
            writeFixedTextBytes(bytes, count);
        else if (mode_ == Mode::unicodeText)
            unicode_->writeUnits(bytes, count);
        else if (mode_ == Mode::rdwRecords)
            rdw_->writeUnits(bytes, count);
        else
            writer_.writeBytesStrict(bytes, count);
    }

private:
    enum class Mode : uint8_t { variableText, fixedText, unicodeText, raw, rdwRecords };

    void put(uint8_t byte) { writer_.writeBitsStrict(8, byte); }
    void setUpRdwRecords(const CodingSettings& options, BitWriter& writer);
    void writeFixedTextBytes(const uint8_t* bytes, uint32_t count);
    void writeFixedText(Symbol s) {
        // Fixed records carry no record marks; an EndOfRecord or End there writes nothing.
        if (s == kEndOfRecord || s == kEndSymbol) return;
        put(toPc_[static_cast<uint8_t>(s - 1)]);
        if (++fixedRecordCount_ == recordLength_) {
            writeLineEnd();
            fixedRecordCount_ = 0;
        }
    }

    BitWriter& writer_;
    Mode mode_;
    uint32_t fixedRecordCount_ = 0;
    uint32_t recordLength_;
    std::array<uint8_t, 256> toPc_;
    static constexpr uint32_t kSpellings = 512;
    std::array<Spelling, kSpellings> spellings_{};
    std::optional<UnicodeTextOutput> unicode_;  // with -u, fixed or variable records
    std::optional<RdwRecordOutput> rdw_;        // with -r, fixed or variable records
};

}  // namespace narvo
