// The symbol source: the bytes of the file being compressed as Symbol values, turning PC text
// lines into host records in host text mode and cutting host binary data into records.
#pragma once

#include <cstdint>

#include "driver/run_options.h"
#include "spack/bit_stream.h"
#include "spack/symbol.h"

namespace narvo {

class SymbolSource {
public:
    // Reads options' mode settings once; raises options.recordLength in host text mode.
    SymbolSource(RunOptions& options, BitReader& reader);

    // The next symbol; End at the end of the data and on every later call.
    Symbol readSourceSymbol();

private:
    bool readSourceByte(uint8_t& b);
    void pushBackByte(uint8_t b);

    RunOptions& options_;
    BitReader& reader_;
    bool pending_ = false;
    uint8_t pendingByte_ = 0;
    uint32_t lineLength_ = 0;
};

}  // namespace narvo
