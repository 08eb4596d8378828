// Fuzzes compression followed by decompression and checks what comes back. The first input
// byte chooses the run: bits 0-1 the mode (host text, host binary, native), bit 2 the
// narvo16 settings, bit 3 a starting record length taken from bytes 1-2 (the -f value: fixed
// records in host binary mode, only the starting length in host text mode). The rest is the
// file. Binary and native modes must restore the bytes exactly; host text mode must restore
// the lines by the text rules, and the header must announce the longest line.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/fatal.h"
#include "fuzz_support.h"
#include "header/file_header.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"

using namespace narvo;
using namespace narvo::fuzz;

namespace {

struct TextExpectation {
    Bytes restored;
    uint32_t longestLine = 0;
};

// What host text compression and decompression make of a PC file: every CR dropped; a Ctrl-Z
// that ends the file, and CRs and Ctrl-Zs right after a line feed, dropped; an empty line
// becomes one blank; every line ends with CR LF, including a last line without LF.
TextExpectation expectedText(const uint8_t* data, size_t size) {
    TextExpectation e;
    uint32_t line = 0;
    bool afterLineFeed = false;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (afterLineFeed && (b == 13 || b == 26)) continue;
        afterLineFeed = false;
        if (b == 13) continue;
        if (b == 26 && i + 1 == size) break;
        if (b == 10) {
            if (line == 0) {
                e.restored.push_back(' ');
                line = 1;
            }
            e.longestLine = std::max(e.longestLine, line);
            line = 0;
            e.restored.push_back(13);
            e.restored.push_back(10);
            afterLineFeed = true;
            continue;
        }
        e.restored.push_back(b);
        ++line;
    }
    e.longestLine = std::max(e.longestLine, line);
    // The end of the data closes the last record with a line end, unless a line feed already
    // ended the data.
    if (!afterLineFeed) {
        e.restored.push_back(13);
        e.restored.push_back(10);
    }
    return e;
}

uint32_t announcedLength(const Bytes& file) {
    uint32_t shortLength = uint32_t{file[2]} << 8 | file[3];
    uint32_t longLength =
        uint32_t{file[8]} << 24 | uint32_t{file[9]} << 16 | uint32_t{file[10]} << 8 | file[11];
    if (shortLength != 0) {
        expect(longLength == 0, "short and long record length both set");
        return shortLength;
    }
    return longLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    const fuzz::Mode mode = static_cast<fuzz::Mode>((control & 3) % 3);
    const bool sixteenBit = (control & 4) != 0;
    uint32_t fixedLength = 0;
    if ((control & 8) != 0 && mode != fuzz::Mode::native && size >= 2) {
        fixedLength = uint32_t{data[0]} << 8 | data[1];
        if (fixedLength == 0) fixedLength = 1;
        data += 2;
        size -= 2;
    }

    CodingSettings packing = codingFor(mode, fixedLength, sixteenBit);
    if (mode == fuzz::Mode::hostText && fixedLength != 0) packing.recordLength = fixedLength;
    const uint32_t startLength = packing.recordLength;
    MemorySink packed;
    try {
        MemorySource source({data, size});
        BitReader reader(source, "source", packing.streamBufferSize);
        BitWriter writer(&packed, packing.streamBufferSize);
        spackCompress(packing, reader, writer);
        expect(writer.flush(), "flush of the compressed data failed");
        expect(reader.byteCount() == size, "compression did not consume the whole source");
        expect(writer.byteCount() == packed.bytes.size(), "compressed byte count wrong");
    } catch (const Error&) {
        finding("compression of data in memory raised a fatal error");
    }

    const Bytes& file = packed.bytes;
    if (mode == fuzz::Mode::native) {
        expect(
            file.size() >= 4 && file[0] == 1 && file[1] == 137 && file[2] == 105 && file[3] == 165,
            "native header wrong");
    } else {
        expect(file.size() >= 12 && file.size() % 1024 == 0, "host file not in 1024-byte blocks");
        expect(file[0] == 5 && file[1] == (packing.variableRecords ? 1 : 0) && file[4] == 0 &&
                   file[5] == 0 && file[6] == 0 && file[7] == 0,
               "host header wrong");
    }

    CodingSettings unpacking = codingFor(mode, 0, sixteenBit);
    const Bytes restored = decompressFresh(
        file, unpacking, "decompression of freshly compressed data raised a fatal error");

    if (mode == fuzz::Mode::hostText) {
        TextExpectation e = expectedText(data, size);
        expect(restored == e.restored, "host text round trip changed the lines");
        expect(announcedLength(file) == std::max(startLength, e.longestLine),
               "announced record length is not the longest line");
        expect(unpacking.variableRecords, "host text file not in variable records");
    } else {
        expect(restored.size() == size && std::equal(restored.begin(), restored.end(), data),
               "round trip did not restore the bytes exactly");
        if (mode == fuzz::Mode::hostBinary)
            expect(announcedLength(file) == (fixedLength != 0 ? fixedLength : 256u),
                   "host binary record length wrong");
    }
    return 0;
}
