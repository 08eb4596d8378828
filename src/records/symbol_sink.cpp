// The symbol sink's set-up: the mode, the record length and the translation it applies.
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
}

}  // namespace narvo
