// The symbol source's set-up, its block reads and its host text line handling.
#include "records/symbol_source.h"

#include <algorithm>
#include <span>

namespace narvo {

SymbolSource::SymbolSource(CodingSettings& options, BitReader& reader)
    : options_(options), reader_(reader), recordLength_(options.recordLength) {
    if (!options.hostCompatible)
        mode_ = Mode::native;
    else if (options.textMode)
        mode_ = Mode::text;
    else if (!options.variableRecords)
        mode_ = Mode::fixedBinary;
    else
        mode_ = Mode::variableBinary;
    for (uint32_t b = 0; b < 256; ++b)
        toHost_[b] = byteSymbol(options.tables.asciiToEbcdic[b]);
}

void SymbolSource::readSourceSymbols(Symbol* out, uint32_t n) {
    uint32_t i = 0;
    uint8_t b;
    switch (mode_) {
        case Mode::native:
        case Mode::fixedBinary:
            // No byte is ever pushed back in these modes: runs come straight from the buffer.
            while (i < n) {
                std::span<const uint8_t> run = ended_ ? std::span<const uint8_t>{}
                                                      : reader_.bufferedBytes();
                if (run.empty()) {
                    if (!readSourceByte(b)) break;
                    out[i++] = byteSymbol(b);
                    continue;
                }
                const uint32_t k = static_cast<uint32_t>(std::min<size_t>(run.size(), n - i));
                for (uint32_t j = 0; j < k; ++j) out[i + j] = byteSymbol(run[j]);
                reader_.consumeBytes(k);
                i += k;
            }
            break;
        case Mode::text:
            // Runs of ordinary bytes come straight from the buffer; a pushed-back byte and the
            // control bytes take the single-byte path.
            while (i < n) {
                std::span<const uint8_t> run = pending_ || ended_ ? std::span<const uint8_t>{}
                                                                  : reader_.bufferedBytes();
                if (run.empty()) {
                    if (!readSourceByte(b)) break;
                    out[i++] = symbolOf(b);
                    continue;
                }
                const uint32_t k = static_cast<uint32_t>(std::min<size_t>(run.size(), n - i));
                uint32_t j = 0;
                for (; j < k; ++j) {
                    const uint8_t c = run[j];
                    if (c < 32 && (c == 26 || c == 13 || c == 10)) break;
                    out[i + j] = toHost_[c];
                }
                lineLength_ += j;
                i += j;
                reader_.consumeBytes(j);
                if (j < k) {
                    reader_.consumeBytes(1);
                    out[i++] = readTextControl(run[j]);
                }
            }
            break;
        case Mode::variableBinary:
            for (; i < n && readSourceByte(b); ++i) out[i] = symbolOf(b);
            break;
    }
    // Past the end of the data every place gets End.
    for (; i < n; ++i) out[i] = endOfInput();
}

Symbol SymbolSource::readTextControl(uint8_t b) {
    for (;;) {
        if (b == 26) {  // Ctrl-Z: data, unless it is the last byte of the file
            uint8_t next;
            if (!readSourceByte(next)) return endOfInput();
            pushBackByte(next);
            ++lineLength_;
            return toHost_[26];
        }
        if (b == 13) {  // CR: dropped wherever it stands
            if (!readSourceByte(b)) return endOfInput();
            if (b >= 32 || (b != 26 && b != 13 && b != 10)) {
                ++lineLength_;
                return toHost_[b];
            }
            continue;
        }
        if (b != 10) {
            ++lineLength_;
            return toHost_[b];
        }
        if (lineLength_ == 0) {  // an empty line goes to the host as one blank
            lineLength_ = 1;
            pushBackByte(b);
            return toHost_[32];
        }
        raiseRecordLength();
        lineLength_ = 0;
        uint8_t next;
        do {
            if (!readSourceByte(next)) return kEndSymbol;
        } while (next == 13 || next == 26);
        pushBackByte(next);
        return kEndOfRecord;
    }
}

}  // namespace narvo
