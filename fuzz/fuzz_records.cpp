// Fuzzes host binary records with descriptor words (-r) both ways. The first input byte
// chooses the run: bit 0 the direction, bit 1 the narvo16 settings, bit 2 the PACK decoder for
// decompression. The rest is the file.
//
// Compressing, the outcome is checked against a plain model written here: the first faulty
// descriptor word or cut-off record in reading order ends the run with the message naming its
// offset; otherwise decompression with -r gives the records back (a file of one empty record
// alone comes back empty) and the header announces the longest record, at least 256.
// Decompressing, the rest follows a host header; a completed run must have written a sound
// sequence of descriptor words (fixed records all of the record length but the last) whose
// records, joined, are what plain host binary decompression of the same file writes.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "fuzz_support.h"
#include "pack/pack_decoder.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"

using namespace narvo;
using namespace narvo::fuzz;

namespace {

CodingSettings recordOptions(bool sixteenBit) {
    CodingSettings options = codingFor(test::Mode::hostBinary, 0, sixteenBit);
    options.rdwRecords = true;
    return options;
}

struct Model {
    std::string failure;  // the message of the run's fatal error, or empty
    Bytes restored;       // the records behind their words, as decompression writes them
    uint32_t longest = 0;
};

Model modelOf(const uint8_t* data, size_t size) {
    Model m;
    char message[160];
    size_t at = 0;
    size_t records = 0;
    while (at < size) {
        if (size - at < 4) {
            std::snprintf(message, sizeof message,
                          "Record Descriptor Word At Byte Offset %zu Is Cut Short By The End Of "
                          "The File",
                          at);
            m.failure = message;
            return m;
        }
        const size_t length = size_t{data[at]} << 8 | data[at + 1];
        if (length < 4) {
            std::snprintf(message, sizeof message,
                          "Record Descriptor Word At Byte Offset %zu Gives The Length %zu, Below 4",
                          at, length);
            m.failure = message;
            return m;
        }
        if (data[at + 2] != 0 || data[at + 3] != 0) {
            std::snprintf(message, sizeof message,
                          "Record Descriptor Word At Byte Offset %zu Has The Non-Zero Second "
                          "Halfword %02X%02X",
                          at, data[at + 2], data[at + 3]);
            m.failure = message;
            return m;
        }
        if (size - at < length) {
            std::snprintf(message, sizeof message,
                          "Record At Byte Offset %zu Is Cut Short By The End Of The File", at);
            m.failure = message;
            return m;
        }
        m.restored.insert(m.restored.end(), data + at, data + at + length);
        m.longest = std::max<uint32_t>(m.longest, static_cast<uint32_t>(length - 4));
        at += length;
        ++records;
    }
    // Records are separated on the host: one empty record alone is the empty stream.
    if (records == 1 && m.restored.size() == 4) m.restored.clear();
    return m;
}

void fuzzCompression(bool sixteenBit, const uint8_t* data, size_t size) {
    const Model model = modelOf(data, size);
    CodingSettings options = recordOptions(sixteenBit);
    MemorySource source({data, size});
    BitReader reader(source, "source", options.streamBufferSize);
    MemorySink packed;
    BitWriter writer(&packed, options.streamBufferSize);
    std::string failure;
    try {
        spackCompress(options, reader, writer);
        expect(writer.flush(), "flush of the compressed data failed");
    } catch (const Error& e) {
        failure = e.what();
    }
    expect(failure == model.failure, "compression ended otherwise than the model says");
    if (!failure.empty()) return;
    const Bytes& file = packed.bytes;
    expect(file.size() >= 12 && file.size() % 1024 == 0, "not whole host blocks");
    const uint32_t length = std::max<uint32_t>(256, model.longest);
    expect(file[1] == 1 && (file[2] << 8 | file[3]) == static_cast<int>(length),
           "the header does not announce variable records of the longest length");
    CodingSettings back = recordOptions(sixteenBit);
    expect(decompressFresh(file, back, "decompression of a fresh file failed") == model.restored,
           "the records did not come back");
}

// Decompresses in memory; false on a fatal error.
template <typename Decompress>
bool decompressInto(const Bytes& file, CodingSettings options, Decompress decompress, Bytes& out) {
    MemorySource source(file);
    BitReader reader(source, "source", options.streamBufferSize);
    MemorySink sink;
    BitWriter writer(&sink, options.streamBufferSize);
    try {
        decompress(options, reader, writer);
        expect(writer.flush(), "flush of the decompressed data failed");
    } catch (const Error&) {
        return false;
    }
    out = std::move(sink.bytes);
    return true;
}

template <typename Decompress>
void fuzzDecompression(bool sixteenBit, const Bytes& file, Decompress decompress) {
    Bytes records;
    if (!decompressInto(file, recordOptions(sixteenBit), decompress, records)) return;
    Bytes plain;
    expect(
        decompressInto(file, codingFor(test::Mode::hostBinary, 0, sixteenBit), decompress, plain),
        "plain host binary decompression failed where -r did not");
    const bool fixed = file[1] == 0;
    const size_t recordLength = size_t{file[2]} << 8 | file[3];
    Bytes joined;
    size_t at = 0;
    while (at < records.size()) {
        expect(records.size() - at >= 4, "a descriptor word is cut short");
        const size_t length = size_t{records[at]} << 8 | records[at + 1];
        expect(length >= 4 && records[at + 2] == 0 && records[at + 3] == 0,
               "a descriptor word is not sound");
        expect(records.size() - at >= length, "a record is cut short");
        if (fixed) {
            const bool last = at + length == records.size();
            expect(length - 4 == recordLength || (last && length - 4 < recordLength && length > 4),
                   "a fixed record has another length");
        }
        joined.insert(joined.end(), records.begin() + at + 4, records.begin() + at + length);
        at += length;
    }
    expect(joined == plain, "the records' bytes differ from plain host binary decompression");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const bool sixteenBit = (control & 2) != 0;
    ++data;
    --size;
    if ((control & 1) == 0) {
        fuzzCompression(sixteenBit, data, size);
    } else if (size >= 3) {
        const bool pack = (control & 4) != 0;
        Bytes file = hostHeader(pack ? 2 : 5, data);
        file.insert(file.end(), data + 3, data + size);
        if (pack)
            fuzzDecompression(sixteenBit, file, decodePack);
        else
            fuzzDecompression(sixteenBit, file, spackDecompress);
    }
    return 0;
}
