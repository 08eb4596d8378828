// The symbol source's set-up, its block reads and its host text line handling.
#include "records/symbol_source.h"

#include <algorithm>
#include <span>

namespace narvo {

SymbolSource::SymbolSource(CodingSettings& options, BitReader& reader)
    : options_(options), reader_(reader), recordLength_(options.recordLength) {
    if (!options.hostCompatible)
        mode_ = Mode::native;
    else if (options.textMode && options.unicodeCodePage != 0)
        mode_ = Mode::unicodeText;
    else if (options.textMode)
        mode_ = Mode::text;
    else if (!options.variableRecords)
        mode_ = Mode::fixedBinary;
    else
        mode_ = Mode::variableBinary;
    if (mode_ == Mode::unicodeText) {
        unicode_ = UnicodeTextInput(options.unicodeCodePage);
        // LF, CR and Ctrl-Z take the line handling's path, like the bytes from 0x80 on.
        toHost_ = unicode_.singleByteSymbols();
        toHost_[10] = toHost_[13] = toHost_[26] = kEndSymbol;
        return;
    }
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
        case Mode::unicodeText:
            // As in host text mode; runs of characters, of one byte or of two, come straight
            // from the buffer.
            while (i < n) {
                std::span<const uint8_t> run =
                    pending_ || ended_ ? std::span<const uint8_t>{} : reader_.bufferedBytes();
                if (run.empty()) {
                    if (!readSourceByte(b)) break;
                    out[i++] = symbolOf(b);
                    continue;
                }
                uint32_t delivered = 0;
                const uint32_t taken = takeUnicodeRun(run, out + i, n - i, delivered);
                lineLength_ += delivered;
                i += delivered;
                reader_.consumeBytes(taken);
                if (taken < run.size() && i < n) {
                    reader_.consumeBytes(1);
                    out[i++] = symbolOf(run[taken]);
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
            return textSymbol(26);
        }
        if (b == 13) {  // CR: dropped wherever it stands
            if (!readSourceByte(b)) return endOfInput();
            if (b >= 32 || (b != 26 && b != 13 && b != 10)) return textSymbol(b);
            continue;
        }
        if (b != 10) return textSymbol(b);
        if (lineLength_ == 0) {  // an empty line goes to the host as one blank
            lineLength_ = 1;
            pushBackByte(b);
            return toHost_[32];
        }
        raiseRecordLength();
        lineLength_ = 0;
        ++lineNumber_;
        uint8_t next;
        do {
            if (!readSourceByte(next)) return kEndSymbol;
        } while (next == 13 || next == 26);
        pushBackByte(next);
        return kEndOfRecord;
    }
}

Symbol SymbolSource::readUnicodeCharacter(uint8_t b) {
    if (b < 0x80) {
        ++lineLength_;
        return unicode_.hostSymbol(b, lineNumber_);
    }
    const uint64_t offset = reader_.byteCount() - 1;
    const uint32_t scalar = unicode_.readScalar(
        b, offset, lineNumber_, [this](uint8_t& next) { return readSourceByte(next); });
    if (scalar == 0xFEFF && offset == 0) {  // a byte-order mark at the very start: skipped
        uint8_t next;
        if (!readSourceByte(next)) return endOfInput();
        return symbolOf(next);
    }
    ++lineLength_;
    return unicode_.hostSymbol(scalar, lineNumber_);
}

uint32_t SymbolSource::takeUnicodeRun(std::span<const uint8_t> run, Symbol* out, uint32_t room,
                                      uint32_t& delivered) {
    const uint8_t* bytes = run.data();
    const size_t size = run.size();
    size_t in = 0;
    uint32_t n = 0;
    while (n < room && in < size) {
        const uint8_t c = bytes[in];
        const Symbol s = toHost_[c];
        if (s != kEndSymbol) {
            out[n++] = s;
            ++in;
            continue;
        }
        // A two-byte character of the page with both bytes in the run; everything else (line
        // ends, longer sequences, sequences cut by the end of the buffer, malformed ones and
        // missing characters) takes the single-byte path.
        if (c >= 0xC2 && c <= 0xDF && in + 1 < size && (bytes[in + 1] & 0xC0) == 0x80) {
            const Symbol t = unicode_.symbolOf((c & 0x1Fu) << 6 | (bytes[in + 1] & 0x3Fu));
            if (t != kEndSymbol) {
                out[n++] = t;
                in += 2;
                continue;
            }
        }
        break;
    }
    delivered = n;
    return static_cast<uint32_t>(in);
}

}  // namespace narvo
