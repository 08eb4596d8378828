// Fuzzes PACK decompression. The first input byte chooses the run: bits 0-1 the mode (host
// text, host binary, or native, which a forced decompression with -n -d reaches), bit 2 the
// narvo16 settings, bit 3 a well-formed PACK header put in front of the rest (then byte 1
// bit 0 is the Variable Block Flag and bytes 2-3 the record length). Only narvo::Error may end
// a run early.
#include <cstddef>
#include <cstdint>

#include "common/fatal.h"
#include "fuzz_support.h"
#include "header/file_header.h"
#include "pack/pack_decoder.h"

using namespace narvo;
using namespace narvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    fuzz::Mode mode = static_cast<fuzz::Mode>((control & 3) % 3);
    Bytes file;
    if ((control & 8) != 0 && size >= 3) {
        file = hostHeader(kPackVersion, data);
        data += 3;
        size -= 3;
    }
    file.insert(file.end(), data, data + size);

    CodingSettings options = codingFor(mode, 0, (control & 4) != 0);
    decompressChecked(file, options, decodePack);
    return 0;
}
