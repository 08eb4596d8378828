// The symbol sink: decoded Symbol values back into file bytes, translating host text records
// into PC lines ended by CR LF.
#pragma once

#include <cstdint>

#include "driver/run_options.h"
#include "spack/bit_stream.h"
#include "spack/symbol.h"

namespace narvo {

class SymbolSink {
public:
    // Reads options' mode and record settings once: construct it after the header check.
    SymbolSink(const RunOptions& options, BitWriter& writer);

    void writeTargetSymbol(Symbol s);
    void writeLineEnd();

private:
    const RunOptions& options_;
    BitWriter& writer_;
    uint32_t fixedRecordCount_ = 0;
};

}  // namespace narvo
