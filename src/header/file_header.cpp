// Writing, validating and updating file headers.
#include "header/file_header.h"

#include "common/bit_stream.h"
#include "common/coding_settings.h"
#include "common/fatal.h"

namespace narvo {

// Recognises, writes, validates and patches the headers of compressed files. Autoselection works
// on raw bytes and answers false for a header it does not accept, while checkFileHeader reads the
// same fields from the bit stream and stops the run at the first failed check. The final record
// length is known only after coding, so updateRecordLength goes back and overwrites it in the
// finished header. Its offsets 2 and 8 must match the field order in writeFileHeader.
bool hasNativeSignature(const FileHeader& header) {
    return header.bytes[1] == kNativeSignature[0] && header.bytes[2] == kNativeSignature[1] &&
           header.bytes[3] == kNativeSignature[2];
}

bool isWellFormedHostHeader(const FileHeader& header) {
    if (header.bytes[1] > 1) return false;
    // Equal answers mean that both lengths are zero or both are set, and either is refused.
    // Lengths 80 and 0 pass, as do 0 and 70000; 0 and 0 or 80 and 80 do not.
    if ((header.recordLength() != 0) == (header.longRecordLength() != 0)) return false;
    if (!header.isMvsForm()) {
        for (int i = 4; i < 8; ++i)
            if (header.bytes[i] != 0) return false;
    }
    return true;
}

bool headerTakenAsCompressed(const FileHeader& header, CodingSettings& settings,
                             bool& spackFormat) {
    switch (header.versionLabel()) {
        case kNativeVersion:
        case kOldNativeVersion:
            if (!hasNativeSignature(header)) return false;
            if (!settings.hostCompatible) return true;
            // Host text mode gives way to the native header, and both flags are cleared because
            // text mode exists only within host mode. In host binary mode the header is not
            // accepted and the settings stay as they were.
            if (settings.textMode) {
                settings.hostCompatible = false;
                settings.textMode = false;
                return true;
            }
            return false;
        case kPackVersion: spackFormat = false; [[fallthrough]];
        case kSpackVersion: return isWellFormedHostHeader(header) && settings.hostCompatible;
        default: return false;
    }
}

void writeFileHeader(BitWriter& writer, const CodingSettings& settings) {
    if (!settings.hostCompatible) {
        writer.writeBitsStrict(8, kNativeVersion);
        for (uint8_t flag : kNativeSignature) writer.writeBitsStrict(8, flag);
        return;
    }
    writer.writeBitsStrict(8, kSpackVersion);
    writer.writeBitsStrict(8, settings.variableRecords ? 1 : 0);
    writer.writeBitsStrict(16, static_cast<uint16_t>(settings.recordLength & 0xFFFF));
    // Four zero words cover the flags, the fillers and the long record length, which completes 12
    // bytes. Zero flags also make this the VM form.
    for (int i = 0; i < 4; ++i) writer.writeBitsStrict(16, 0);
}

void checkFileHeader(BitReader& reader, CodingSettings& settings, uint8_t expectedVersion,
                     HeaderForm form) {
    uint16_t version = 0;
    if (form == HeaderForm::native) {
        uint16_t flags[3] = {};
        reader.readBitsStrict(8, version);
        for (uint16_t& flag : flags) reader.readBitsStrict(8, flag);
        fatalUnless(version == kNativeVersion || version == kOldNativeVersion,
                    "Invalid File Header: Narvo Version Flag");
        fatalUnless(flags[0] == kNativeSignature[0], "Invalid File Header: Validation Flag One");
        fatalUnless(flags[1] == kNativeSignature[1], "Invalid File Header: Validation Flag Two");
        fatalUnless(flags[2] == kNativeSignature[2], "Invalid File Header: Validation Flag Three");
        return;
    }
    // The fields are read in file order, all before the first check, so a header cut short fails
    // in the reading and not in a check.
    uint16_t variable = 0, length = 0, flagsWord = 0, fillerTwo = 0, longHigh = 0, longLow = 0;
    reader.readBitsStrict(8, version);
    reader.readBitsStrict(8, variable);
    reader.readBitsStrict(16, length);
    reader.readBitsStrict(16, flagsWord);
    reader.readBitsStrict(16, fillerTwo);
    reader.readBitsStrict(16, longHigh);
    reader.readBitsStrict(16, longLow);
    fatalUnless(version == expectedVersion, "Invalid File Header: Narvo Version Flag");
    fatalUnless(variable <= 1, "Invalid File Header: Fixed/Variable Block Flag");
    uint32_t longLength = uint32_t{longHigh} << 16 | longLow;
    if (length == 0)
        fatalUnless(longLength != 0, "Invalid File Header: Zero Record Length");
    else
        fatalUnless(longLength == 0, "Invalid File Header: Ambiguous Record Length");
    // The word holds bytes 4 and 5, so 0x0400 is the same bit that isMvsForm tests as 0x04 in byte
    // 4. When it is set, neither word is checked.
    if ((flagsWord & 0x0400) == 0) {
        fatalUnless(flagsWord == 0, "Invalid File Header: Non-Zero Filler 1");
        fatalUnless(fillerTwo == 0, "Invalid File Header: Non-Zero Filler 2");
    }
    // Reached only when every check has passed, so a refused header leaves the settings unchanged.
    settings.variableRecords = variable == 1;
    settings.recordLength = length != 0 ? length : longLength;
}

void updateRecordLength(const CodingSettings& settings, BitWriter& writer) {
    if (writer.sink() == nullptr) return;
    uint32_t length = settings.recordLength;
    // A length that does not fit in 16 bits is stored as 0 here and in full at offset 8. 80 gives
    // 00 50 and leaves the long field zero; 70000 gives 00 00 and then 00 01 11 70.
    uint16_t shortValue = length < 65536 ? static_cast<uint16_t>(length) : 0;
    // With little output the header may still be in the writer's buffer. It has to reach the sink
    // before the rewrite, or a later flush would not find the patched bytes in place.
    fatalUnless(writer.flush(), "Error 2 Writing Temporary File");
    const uint8_t shortBytes[2] = {static_cast<uint8_t>(shortValue >> 8),
                                   static_cast<uint8_t>(shortValue)};
    writer.sink()->rewrite(2, shortBytes, 2);
    if (length >= 65536) {
        const uint8_t longBytes[4] = {
            static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        writer.sink()->rewrite(8, longBytes, 4);
    }
}

}  // namespace narvo
