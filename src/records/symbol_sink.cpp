// The symbol sink's set-up: the mode, the record length, the translation it applies and the
// spelling of every symbol.
#include "records/symbol_sink.h"

namespace narvo {

SymbolSink::SymbolSink(const RunOptions& options, BitWriter& writer)
    : options_(options), writer_(writer), recordLength_(options.recordLength) {
    if (!options.hostCompatible || !options.textMode)
        mode_ = Mode::raw;
    else if (options.variableRecords)
        mode_ = Mode::variableText;
    else
        mode_ = Mode::fixedText;
    toPc_ = options.tables.ebcdicToAscii;
    // What writeTargetSymbol does with each symbol in the modes where that never varies.
    for (uint32_t s = 1; s <= 256; ++s) {
        const uint8_t b = static_cast<uint8_t>(s - 1);
        spellings_[s] = Spelling{1, {mode_ == Mode::raw ? b : toPc_[b], 0}};
    }
    if (mode_ == Mode::variableText) {
        spellings_[kEndSymbol] = Spelling{2, {13, 10}};
        spellings_[kEndOfRecord] = Spelling{2, {13, 10}};
    }
}

}  // namespace narvo
