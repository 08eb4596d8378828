// Fuzzes UTF-8 text (-u) both ways. The first input byte chooses the run: bits 0-4 the EBCDIC
// code page (its index among the 22, or with bit 7 among the 11 pages of UTF-8 text alone),
// bit 5 the narvo16 settings, bit 6 the direction. The rest is the file.
//
// Compressing, the outcome is checked against a plain model written here: the first malformed
// sequence or missing character in reading order ends the run with the message naming it;
// otherwise decompression gives back the text by the text rules, with LF line ends, and the
// header announces the longest line in characters. Decompressing, the rest follows a host
// header, and the run either completes or ends through the fatal path.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "fuzz_support.h"
#include "records/host_unicode_pages.h"
#include "records/unicode_pages.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"

using namespace narvo;
using namespace narvo::fuzz;

namespace {

struct Model {
    std::string failure;  // the message of the run's fatal error, or empty
    Bytes restored;       // the decompressed text when it succeeds
    uint32_t longestLine = 0;
};

// The length and scalar value of a well-formed UTF-8 sequence at data[i], or 0 when the
// sequence there is malformed or cut off. Written from the standard's table of well-formed
// sequences, apart from the program's decoder.
size_t sequenceAt(const uint8_t* data, size_t size, size_t i, uint32_t& scalar) {
    const uint8_t b = data[i];
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (b < 0x80) {
        scalar = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        scalar = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        scalar = b & 0x0F;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        scalar = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= size) return 0;
        const uint8_t c = data[i + k];
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
        scalar = scalar << 6 | (c & 0x3F);
    }
    return length;
}

bool pageHolds(const UnicodePage& page, uint32_t scalar) {
    if (scalar == kNoCharacter) return false;  // the value that marks the empty bytes
    for (unsigned b = 0; b < 256; ++b)
        if (page.characters[b] == scalar && !page.isDecodeOnly(static_cast<uint8_t>(b)))
            return true;
    return false;
}

Model modelOf(const UnicodePage& page, const uint8_t* data, size_t size) {
    Model m;
    char message[96];
    size_t i = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    uint64_t line = 1;
    uint32_t length = 0;
    bool afterLineFeed = false;
    auto character = [&](uint32_t scalar, const uint8_t* bytes, size_t n) {
        if (!pageHolds(page, scalar)) {
            std::snprintf(message, sizeof message,
                          "Character U+%04" PRIX32 " In Line %" PRIu64 " Not In Code Page %03u",
                          scalar, line, static_cast<unsigned>(page.codePage));
            m.failure = message;
            return false;
        }
        m.restored.insert(m.restored.end(), bytes, bytes + n);
        ++length;
        return true;
    };
    for (; i < size; ++i) {
        const uint8_t b = data[i];
        if (afterLineFeed && (b == 13 || b == 26)) continue;
        afterLineFeed = false;
        if (b == 13) continue;
        if (b == 26 && i + 1 == size) break;
        if (b == 10) {
            if (length == 0 && !character(0x20, reinterpret_cast<const uint8_t*>(" "), 1)) return m;
            m.longestLine = std::max(m.longestLine, length);
            length = 0;
            ++line;
            m.restored.push_back(10);
            afterLineFeed = true;
            continue;
        }
        uint32_t scalar;
        const size_t n = sequenceAt(data, size, i, scalar);
        if (n == 0) {
            std::snprintf(message, sizeof message,
                          "Malformed UTF-8 In Line %" PRIu64 " At Byte Offset %zu", line, i);
            m.failure = message;
            return m;
        }
        if (!character(scalar, data + i, n)) return m;
        i += n - 1;
    }
    m.longestLine = std::max(m.longestLine, length);
    if (!afterLineFeed) m.restored.push_back(10);
    return m;
}

CodingSettings unicodeOptions(const UnicodePage& page, bool sixteenBit) {
    CodingSettings options = codingFor(fuzz::Mode::hostText, 0, sixteenBit);
    options.unicodeCodePage = page.codePage;
    return options;
}

void fuzzCompression(const UnicodePage& page, bool sixteenBit, const uint8_t* data, size_t size) {
    const Model model = modelOf(page, data, size);
    CodingSettings packing = unicodeOptions(page, sixteenBit);
    MemorySink packed;
    try {
        MemorySource source({data, size});
        BitReader reader(source, "source", packing.streamBufferSize);
        BitWriter writer(&packed, packing.streamBufferSize);
        spackCompress(packing, reader, writer);
        expect(writer.flush(), "flush of the compressed data failed");
    } catch (const Error& error) {
        expect(!model.failure.empty(), "compression failed where the model succeeds");
        expect(model.failure == error.what(), "compression failed with another message");
        return;
    }
    expect(model.failure.empty(), "compression succeeded where the model fails");
    const Bytes& file = packed.bytes;
    expect(file.size() >= 12 && file[0] == 5 && file[1] == 1, "host text header wrong");
    const uint32_t announced =
        (uint32_t{file[2]} << 8 | file[3]) |
        (uint32_t{file[8]} << 24 | uint32_t{file[9]} << 16 | uint32_t{file[10]} << 8 | file[11]);
    expect(announced == std::max(256u, model.longestLine), "announced record length wrong");

    CodingSettings unpacking = unicodeOptions(page, sixteenBit);
    const Bytes restored = decompressFresh(
        file, unpacking, "decompression of freshly compressed UTF-8 text raised a fatal error");
    expect(restored == model.restored, "UTF-8 round trip changed the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    // Bit 7 takes the page from the pages of UTF-8 text alone (1047, 1140 to 1149) instead.
    const UnicodePage& page = (control & 128) != 0
                                  ? kHostUnicodePages[(control & 31) % kHostUnicodePageCount]
                                  : kUnicodePages[(control & 31) % kUnicodePageCount];
    const bool sixteenBit = (control & 32) != 0;
    ++data;
    --size;
    if ((control & 64) == 0) {
        fuzzCompression(page, sixteenBit, data, size);
    } else if (size >= 3) {
        CodingSettings options = unicodeOptions(page, sixteenBit);
        Bytes file = hostHeader(5, data);
        file.insert(file.end(), data + 3, data + size);
        decompressChecked(file, options, spackDecompress);
    }
    return 0;
}
