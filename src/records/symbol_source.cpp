// The symbol source's set-up, its block reads and its host text line handling.
#include "records/symbol_source.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace narvo {

SymbolSource::SymbolSource(CodingSettings& options, BitReader& reader)
    : options_(options), reader_(reader), recordLength_(options.recordLength) {
    if (!options.hostCompatible)
        mode_ = Mode::native;
    else if (options.textMode && options.unicodeCodePage != 0)
        mode_ = Mode::unicodeText;
    else if (options.textMode)
        mode_ = Mode::text;
    else if (options.rdwRecords)
        mode_ = Mode::rdwBinary;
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
    textRun_ = toHost_;
    textRun_[10] = 0;
    textRun_[13] = 0;
    textRun_[26] = 0;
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
            // Runs of ordinary bytes go through a table in which the three control bytes
            // map to 0, which no byte's symbol is. A control byte is handled in the run too
            // when the bytes it depends on are in the same run; otherwise, and for an empty
            // line or a pushed-back byte, the single-byte path takes it.
            while (i < n) {
                std::span<const uint8_t> run = pending_ || ended_ ? std::span<const uint8_t>{}
                                                                  : reader_.bufferedBytes();
                if (run.empty()) {
                    if (!readSourceByte(b)) break;
                    out[i++] = symbolOf(b);
                    continue;
                }
                const uint8_t* bytes = run.data();
                const uint32_t size = static_cast<uint32_t>(run.size());
                uint32_t j = 0;
                uint32_t line = lineLength_;
                while (i < n && j < size) {
                    const uint32_t stop = std::min(size - j, n - i);
                    const uint32_t k = translateTextRun(bytes + j, stop, out + i);
                    i += k;
                    j += k;
                    line += k;
                    if (k == stop) break;
                    if (bytes[j] == 10) {  // LF ends a record; CR and Ctrl-Z after it are dropped
                        if (line == 0) break;
                        uint32_t next = j + 1;
                        while (next < size && (bytes[next] == 13 || bytes[next] == 26)) ++next;
                        if (next == size) break;
                        if (line > options_.recordLength) options_.recordLength = line;
                        line = 0;
                        out[i++] = kEndOfRecord;
                        j = next;
                    } else if (j + 1 < size) {  // CR dropped, Ctrl-Z with a byte after it kept
                        if (bytes[j] == 26) {
                            out[i++] = toHost_[26];
                            ++line;
                        }
                        ++j;
                    } else {
                        break;
                    }
                }
                lineLength_ = line;
                reader_.consumeBytes(j);
                if (i < n && j < size) {
                    reader_.consumeBytes(1);
                    out[i++] = readTextControl(bytes[j]);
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
        case Mode::rdwBinary:
            // The bytes of a record come straight from the buffer; descriptor words one by one.
            while (i < n) {
                const uint32_t k = rdw_.takeRun(reader_, out + i, n - i);
                i += k;
                if (k > 0) continue;
                const Symbol s = rdw_.next(reader_, options_);
                if (s == kEndSymbol) break;
                out[i++] = s;
            }
            break;
    }
    // Past the end of the data every place gets End.
    for (; i < n; ++i) out[i] = endOfInput();
}

namespace {

// Whether any of the 8 bytes in x is LF, CR or Ctrl-Z: a byte equal to c leaves a zero byte in
// x ^ (c in every byte), which the borrow test finds.
bool holdsTextControl(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    auto holdsZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (holdsZero(x ^ (kOnes * 10)) | holdsZero(x ^ (kOnes * 13)) |
            holdsZero(x ^ (kOnes * 26))) != 0;
}

}  // namespace

uint32_t SymbolSource::translateTextRun(const uint8_t* bytes, uint32_t limit, Symbol* out) const {
    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + limit;
#if defined(__SSE2__)
    // Sixteen bytes at a time: one comparison per control byte finds them all, and the first
    // one found ends the run (what was translated past it is written over later).
    const __m128i lf = _mm_set1_epi8(10);
    const __m128i cr = _mm_set1_epi8(13);
    const __m128i ctrlZ = _mm_set1_epi8(26);
    for (; end - p >= 16; p += 16, out += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, ctrlZ));
        const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(hits));
        for (size_t q = 0; q < 16; ++q) out[q] = textRun_[p[q]];
        if (marks != 0)
            return static_cast<uint32_t>(p - bytes) +
                   static_cast<uint32_t>(std::countr_zero(marks));
    }
#endif
    for (; end - p >= 8; p += 8, out += 8) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        if (holdsTextControl(x)) break;
        for (size_t q = 0; q < 8; ++q) out[q] = textRun_[p[q]];
    }
    for (; p != end; ++p, ++out) {
        const Symbol s = textRun_[*p];
        if (s == 0) break;
        *out = s;
    }
    return static_cast<uint32_t>(p - bytes);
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
