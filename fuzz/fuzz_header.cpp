// Fuzzes the header checks and the -x display. Each input is the start of a file: it is
// checked as a SPACK and a PACK host header and as a native header, the way the
// decompressors read it, and shown by the -x display from a file on disk. The checks must
// agree with the well-formedness test that autoselection applies, and a header that passes
// must set the record settings from its fields.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/fatal.h"
#include "driver/console.h"
#include "driver/report_output.h"
#include "fuzz_support.h"
#include "header/file_header.h"

using namespace narvo;
using namespace narvo::fuzz;

namespace {

// True when the header check accepts the bytes.
bool accepted(const uint8_t* data, size_t size, uint8_t version, HeaderForm form,
              CodingSettings& options) {
    MemorySource source({data, size});
    BitReader reader(source, "source", options.streamBufferSize);
    try {
        checkFileHeader(reader, options, version, form);
    } catch (const Error&) {
        return false;
    }
    expect(reader.byteCount() == (form == HeaderForm::host ? 12u : 4u),
           "header check left the reader elsewhere than after the header");
    return true;
}

// The file the -x display reads, in the temporary directory; each input removes it again, so
// that neither a replay nor a fuzzing run leaves anything behind.
const std::string& scratchFile() {
    static const std::string name =
        (std::filesystem::temp_directory_path() / ("narvo-fuzz-header-" + std::to_string(getpid())))
            .string();
    return name;
}

struct RemovedAtScopeEnd {
    ~RemovedAtScopeEnd() { std::remove(scratchFile().c_str()); }
};

std::FILE* nullOutput() {
    static std::FILE* out = std::fopen("/dev/null", "w");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileHeader header;
    const bool whole = size >= 12;
    if (whole) std::copy_n(data, 12, header.bytes.begin());

    for (uint8_t version : {kSpackVersion, kPackVersion}) {
        CodingSettings options = codingFor(fuzz::Mode::hostText);
        bool ok = accepted(data, size, version, HeaderForm::host, options);
        if (!whole) {
            expect(!ok, "a host header shorter than 12 bytes was accepted");
            continue;
        }
        bool wellFormed = header.versionLabel() == version && isWellFormedHostHeader(header);
        expect(ok == wellFormed, "header check and autoselection disagree on a host header");
        if (ok) {
            expect(options.variableRecords == (header.bytes[1] == 1),
                   "Variable Block Flag not taken over");
            uint32_t length =
                header.recordLength() != 0 ? header.recordLength() : header.longRecordLength();
            expect(options.recordLength == length && length != 0, "record length not taken over");
        }
    }
    {
        CodingSettings options = codingFor(fuzz::Mode::native);
        bool ok = accepted(data, size, kSpackVersion, HeaderForm::native, options);
        bool native = size >= 4 && (data[0] == kNativeVersion || data[0] == kOldNativeVersion) &&
                      data[1] == kNativeSignature[0] && data[2] == kNativeSignature[1] &&
                      data[3] == kNativeSignature[2];
        expect(ok == native, "native header check wrong");
        if (whole)
            expect(native == ((header.versionLabel() == 1 || header.versionLabel() == 7) &&
                              hasNativeSignature(header)),
                   "hasNativeSignature disagrees with the native header check");
    }

    // The -x display reads the file by name.
    RemovedAtScopeEnd removed;
    std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (file == nullptr) return 0;
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
    RunOptions options;
    Console console(nullOutput(), options);
    bool shown = true;
    try {
        examineHeader(console, scratchFile());
    } catch (const Error&) {
        shown = false;
    }
    expect(shown == whole, "the -x display failed on a whole header or showed a short one");
    return 0;
}
