// The symbol converter's set-up, its runs of ordinary bytes, the line rules byte by byte, and
// the blocking symbol source over it.
#include "records/symbol_source.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "records/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace narvo {

SymbolConverter::SymbolConverter(CodingSettings& options)
    : options_(options), recordLength_(options.recordLength) {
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
    for (uint32_t b = 0; b < 256; ++b) toHost_[b] = byteSymbol(options.tables.asciiToEbcdic[b]);
    textRun_ = toHost_;
    textRun_[10] = 0;
    textRun_[13] = 0;
    textRun_[26] = 0;
}

uint32_t SymbolConverter::convert(const uint8_t*& in, const uint8_t* end, Symbol* out,
                                  uint32_t room) {
    if (mode_ == Mode::rdwBinary) return rdw_.convert(in, end, out, room, options_);
    out_ = out;
    room_ = room;
    produced_ = 0;
    if (carried_ > 0) {
        const uint32_t n = std::min(carried_, room_);
        std::copy_n(carry_.begin(), n, out_);
        produced_ = n;
        std::copy(carry_.begin() + n, carry_.begin() + carried_, carry_.begin());
        carried_ -= n;
        if (carried_ > 0) return produced_;
    }
    while (in != end && produced_ < room_) {
        if (held_ == Held::nothing) {
            const uint32_t avail = static_cast<uint32_t>(
                std::min<size_t>(static_cast<size_t>(end - in), room_ - produced_));
            Symbol* const to = out_ + produced_;
            uint32_t k = 0;
            switch (mode_) {
                case Mode::native:
                case Mode::fixedBinary:
                case Mode::rdwBinary:  // not reached: rdw_ converts its bytes
                    for (uint32_t j = 0; j < avail; ++j) to[j] = byteSymbol(in[j]);
                    k = avail;
                    produced_ += k;
                    break;
                case Mode::text:
                    // Runs of ordinary bytes go through a table in which the three control
                    // bytes map to 0, which no byte's symbol is; a control byte ends the run.
                    k = translateTextRun(in, avail, to);
                    produced_ += k;
                    lineLength_ += k;
                    break;
                case Mode::unicodeText: {
                    // Characters of one byte or of two, whole in the piece, straight through.
                    uint32_t delivered = 0;
                    k = takeUnicodeRun({in, static_cast<size_t>(end - in)}, to, room_ - produced_,
                                       delivered);
                    produced_ += delivered;
                    lineLength_ += delivered;
                    break;
                }
                case Mode::variableBinary:
                    if (lineLength_ < recordLength_) {
                        k = std::min(avail, recordLength_ - lineLength_);
                        for (uint32_t j = 0; j < k; ++j) to[j] = byteSymbol(in[j]);
                        produced_ += k;
                        lineLength_ += k;
                    }
                    break;
            }
            in += k;
            offset_ += k;
            if (k > 0) continue;
        }
        // A control byte, a record boundary, a byte after one held back, or the bytes of a
        // character the run did not take: one at a time.
        takeByte(*in++);
        ++offset_;
    }
    return produced_;
}

void SymbolConverter::finish(Symbol* out, uint32_t room) {
    if (mode_ == Mode::rdwBinary) rdw_.finish();
    if (held_ == Held::utf8) unicode_.failMalformed(leadOffset_, lineNumber_);
    // A Ctrl-Z as the last byte of the file is dropped; after a line end, the input simply
    // ends (no record end follows the last line).
    held_ = Held::nothing;
    const uint32_t n = std::min(carried_, room);
    std::copy_n(carry_.begin(), n, out);
    std::copy(carry_.begin() + n, carry_.begin() + carried_, carry_.begin());
    carried_ -= n;
    for (uint32_t i = n; i < room; ++i) out[i] = endOfInput();
}

void SymbolConverter::takeByte(uint8_t b) {
    switch (held_) {
        case Held::nothing: break;
        case Held::ctrlZ:  // Ctrl-Z with a byte after it is data
            held_ = Held::nothing;
            textByte(26);
            break;
        case Held::lineEnd:  // CR and Ctrl-Z after a line end are dropped
            if (b == 13 || b == 26) return;
            held_ = Held::nothing;
            put(kEndOfRecord);
            break;
        case Held::utf8:
            utf8State_ = utf8::step(utf8State_, b, scalar_);
            if (utf8State_ == utf8::kReject) unicode_.failMalformed(leadOffset_, lineNumber_);
            if (utf8State_ == utf8::kAccept) {
                held_ = Held::nothing;
                finishScalar();
            }
            return;
    }
    plainByte(b);
}

void SymbolConverter::plainByte(uint8_t b) {
    switch (mode_) {
        case Mode::native:
        case Mode::fixedBinary:
        case Mode::rdwBinary:  // not reached: rdw_ converts its bytes
            put(byteSymbol(b));
            return;
        case Mode::variableBinary:
            if (lineLength_ == recordLength_) {
                lineLength_ = 0;
                put(kEndOfRecord);
            }
            ++lineLength_;
            put(byteSymbol(b));
            return;
        case Mode::text:
        case Mode::unicodeText: break;
    }
    if (b == 26) {  // Ctrl-Z: data, unless it is the last byte of the file
        held_ = Held::ctrlZ;
        return;
    }
    if (b == 13) return;  // CR: dropped wherever it stands
    if (b != 10) {
        textByte(b);
        return;
    }
    if (lineLength_ == 0) {  // an empty line goes to the host as one blank
        lineLength_ = 1;
        put(toHost_[32]);
    }
    raiseRecordLength();
    lineLength_ = 0;
    ++lineNumber_;
    held_ = Held::lineEnd;  // a record end, once a byte other than CR and Ctrl-Z follows
}

void SymbolConverter::textByte(uint8_t b) {
    if (mode_ == Mode::text) {
        ++lineLength_;
        put(toHost_[b]);
        return;
    }
    // With -u: one look-up for a character of one byte; longer ones are decoded. A byte below
    // 0x80 without a symbol is a character the page lacks.
    const Symbol s = toHost_[b];
    if (s != kEndSymbol) {
        ++lineLength_;
        put(s);
        return;
    }
    if (b < 0x80) {
        ++lineLength_;
        put(unicode_.hostSymbol(b, lineNumber_));
        return;
    }
    leadOffset_ = offset_;
    scalar_ = 0;
    utf8State_ = utf8::step(utf8::kAccept, b, scalar_);
    if (utf8State_ == utf8::kReject) unicode_.failMalformed(leadOffset_, lineNumber_);
    held_ = Held::utf8;
}

void SymbolConverter::finishScalar() {
    if (scalar_ == 0xFEFF && leadOffset_ == 0) return;  // a byte-order mark at the very start
    ++lineLength_;
    put(unicode_.hostSymbol(scalar_, lineNumber_));
}

void SymbolSource::readSourceSymbols(Symbol* out, uint32_t n) {
    uint32_t i = 0;
    while (i < n && !ended_) {
        const std::span<const uint8_t> run = reader_.bufferedBytes();
        if (run.empty()) {
            ended_ = true;
            break;
        }
        const uint8_t* p = run.data();
        i += converter_.convert(p, p + run.size(), out + i, n - i);
        reader_.consumeBytes(static_cast<uint32_t>(p - run.data()));
    }
    if (i < n) converter_.finish(out + i, n - i);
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

uint32_t SymbolConverter::translateTextRun(const uint8_t* bytes, uint32_t limit,
                                           Symbol* out) const {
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

uint32_t SymbolConverter::takeUnicodeRun(std::span<const uint8_t> run, Symbol* out, uint32_t room,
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
