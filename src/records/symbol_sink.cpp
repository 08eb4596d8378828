// The symbol sink's set-up (the mode, the record length, the translation it applies and the
// spelling of every symbol) and the cutting of spelled bytes into fixed text records.
#include "records/symbol_sink.h"

#include <algorithm>

namespace narvo {

SymbolSink::SymbolSink(const CodingSettings& options, BitWriter& writer)
    : writer_(writer), recordLength_(options.recordLength) {
    if (options.hostCompatible && !options.textMode && options.rdwRecords)
        mode_ = Mode::rdwRecords;
    else if (!options.hostCompatible || !options.textMode)
        mode_ = Mode::raw;
    else if (options.unicodeCodePage != 0)
        mode_ = Mode::unicodeText;
    else if (options.variableRecords)
        mode_ = Mode::variableText;
    else
        mode_ = Mode::fixedText;
    toPc_ = options.tables.ebcdicToAscii;
    // The bytes that writeTargetSymbol writes for each symbol, less the line ends of fixed
    // text records.
    for (uint32_t s = 1; s <= 256; ++s) {
        const uint8_t b = static_cast<uint8_t>(s - 1);
        spellings_[s] = Spelling{1, {mode_ == Mode::raw ? b : toPc_[b], 0}};
    }
    if (mode_ == Mode::variableText) {
        spellings_[kEndSymbol] = Spelling{2, {13, 10}};
        spellings_[kEndOfRecord] = Spelling{2, {13, 10}};
    }
    if (mode_ == Mode::unicodeText) {
        // Units that the Unicode output turns into UTF-8; record ends as LF in variable
        // records, as nothing in fixed ones.
        unicode_.emplace(options.unicodeCodePage, !options.variableRecords, recordLength_, writer);
        for (uint32_t s = 1; s <= 256; ++s) {
            Spelling& spelled = spellings_[s];
            spelled.count =
                static_cast<uint8_t>(unicode_->unitsOf(static_cast<uint8_t>(s - 1), spelled.bytes));
        }
        if (options.variableRecords) {
            spellings_[kEndSymbol] = Spelling{1, {10, 0}};
            spellings_[kEndOfRecord] = Spelling{1, {10, 0}};
        }
    }
    if (mode_ == Mode::rdwRecords) setUpRdwRecords(options, writer);
}

void SymbolSink::setUpRdwRecords(const CodingSettings& options, BitWriter& writer) {
    // Units that the record output turns into records behind descriptor words.
    rdw_.emplace(!options.variableRecords, recordLength_, writer);
    for (uint32_t s = 1; s <= 256; ++s) {
        Spelling& spelled = spellings_[s];
        spelled.count = static_cast<uint8_t>(
            RdwRecordOutput::unitsOf(static_cast<uint8_t>(s - 1), spelled.bytes));
    }
    spellings_[kEndOfRecord] = Spelling{2, {RdwRecordOutput::kEscape, 0}};
}

void SymbolSink::writeFixedTextBytes(const uint8_t* bytes, uint32_t count) {
    // The record count is 32 bits wide, as in writeFixedText: a record length of 0 is reached
    // only when the count wraps around, after 2^32 bytes.
    const uint64_t period = recordLength_ == 0 ? uint64_t{1} << 32 : recordLength_;
    while (count > 0) {
        const uint32_t run =
            static_cast<uint32_t>(std::min<uint64_t>(count, period - fixedRecordCount_));
        writer_.writeBytesStrict(bytes, run);
        bytes += run;
        count -= run;
        fixedRecordCount_ += run;
        if (fixedRecordCount_ == recordLength_) {
            writeLineEnd();
            fixedRecordCount_ = 0;
        }
    }
}

}  // namespace narvo
