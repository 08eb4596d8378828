// The look-up tables of UTF-8 text conversion, built from a page's Unicode values at the start
// of a run, the conversion of host bytes into UTF-8 lines, and the messages of the three
// failures that stop such a run.
#include "records/unicode_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/fatal.h"
#include "records/host_unicode_pages.h"

namespace narvo {

namespace {

const UnicodePage& pageOrFail(uint16_t codePage) {
    const UnicodePage* page = findUnicodePage(codePage);
    if (page == nullptr) {
        char message[64];
        std::snprintf(message, sizeof message, "Code Page %03u Has No Unicode Table",
                      static_cast<unsigned>(codePage));
        raiseFatal(message);
    }
    return *page;
}

}  // namespace

const UnicodePage* findUnicodePage(uint16_t codePage) {
    for (const UnicodePage& page : kUnicodePages)
        if (page.codePage == codePage) return &page;
    for (const UnicodePage& page : kHostUnicodePages)
        if (page.codePage == codePage) return &page;
    return nullptr;
}

bool isUnicodeOnlyCodePage(uint16_t codePage) {
    for (const UnicodePage& page : kHostUnicodePages)
        if (page.codePage == codePage) return true;
    return false;
}

UnicodeTextInput::UnicodeTextInput(uint16_t codePage) : codePage_(codePage) {
    const UnicodePage& page = pageOrFail(codePage);
    uint32_t blocksUsed = 1;
    for (unsigned b = 0; b < 256; ++b) {
        const uint16_t scalar = page.characters[b];
        // A byte that only decodes to its character is not the byte the character becomes.
        if (scalar == kNoCharacter || page.isDecodeOnly(static_cast<uint8_t>(b))) continue;
        const unsigned high = scalar >> 8;
        if (blockOf_[high] == 0) {
            // The generator keeps every page within the blocks; a page beyond them would lose
            // the characters of its further blocks, which then count as missing.
            if (blocksUsed == kBlocks) continue;
            blockOf_[high] = static_cast<uint8_t>(blocksUsed++);
        }
        blocks_[blockOf_[high]][scalar & 0xFF] = byteSymbol(static_cast<uint8_t>(b));
    }
    for (uint32_t c = 0; c < 0x80; ++c) singleByte_[c] = symbolOf(c);
}

void UnicodeTextInput::failMalformed(uint64_t offset, uint64_t line) const {
    char message[96];
    std::snprintf(message, sizeof message,
                  "Malformed UTF-8 In Line %" PRIu64 " At Byte Offset %" PRIu64, line, offset);
    raiseFatal(message);
}

void UnicodeTextInput::failMissing(uint32_t scalar, uint64_t line) const {
    char message[96];
    std::snprintf(message, sizeof message,
                  "Character U+%04" PRIX32 " In Line %" PRIu64 " Not In Code Page %03u", scalar,
                  line, static_cast<unsigned>(codePage_));
    raiseFatal(message);
}

UnicodeTextOutput::UnicodeTextOutput(uint16_t codePage, bool fixedRecords, uint32_t recordLength,
                                     BitWriter& writer)
    : writer_(writer), codePage_(codePage), fixed_(fixedRecords), recordLength_(recordLength) {
    const UnicodePage& page = pageOrFail(codePage);
    for (unsigned b = 0; b < 256; ++b) {
        if (page.characters[b] == kNoCharacter) {
            countRecords_ = true;
            continue;
        }
        spellings_[b].count =
            static_cast<uint8_t>(utf8::encode(page.characters[b], spellings_[b].bytes));
    }
    if (fixed_) countRecords_ = true;
}

unsigned UnicodeTextOutput::unitsOf(uint8_t b, uint8_t* units) const {
    const Spelling& s = spellings_[b];
    if (s.count == 1 && s.bytes[0] != '\n') {
        units[0] = s.bytes[0];
        return 1;
    }
    units[0] = kEscape;
    units[1] = b;
    return 2;
}

void UnicodeTextOutput::writeSymbol(Symbol s) {
    if (s == kEndOfRecord || s == kEndSymbol) {
        if (fixed_) return;
        chunk_[used_++] = '\n';
        ++records_;
    } else {
        putCharacter(static_cast<uint8_t>(s - 1));
        if (fixed_) countFixedByte();
    }
    flushChunk();
}

void UnicodeTextOutput::writeUnits(const uint8_t* units, uint32_t count) {
    if (fixed_)
        writeFixed(units, count);
    else
        writeVariable(units, count);
}

namespace {

// The length of the run of units below 0x80 at the start of units, eight at a time.
uint32_t plainRun(const uint8_t* units, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, units + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < count && units[i] < UnicodeTextOutput::kEscape) ++i;
    return i;
}

}  // namespace

void UnicodeTextOutput::writeVariable(const uint8_t* units, uint32_t count) {
    uint32_t i = 0;
    if (escapePending_ && count > 0) {
        escapePending_ = false;
        putCharacter(units[i++]);
    }
    while (i < count) {
        // ASCII characters and line ends are their own UTF-8: they go out as they are.
        const uint32_t run = plainRun(units + i, count - i);
        if (run > 0) {
            if (run > kShortRun) {
                flushChunk();
                writer_.writeBytesStrict(units + i, run);
            } else {
                if (used_ + run > kChunk) flushChunk();
                std::memcpy(chunk_.data() + used_, units + i, run);
                used_ += run;
            }
            if (countRecords_)
                records_ += static_cast<uint64_t>(std::count(units + i, units + i + run, '\n'));
            i += run;
            if (i == count) break;
        }
        // The escape, then the byte whose character it stands for.
        if (++i == count) {
            escapePending_ = true;
            break;
        }
        putCharacter(units[i++]);
        if (used_ >= kChunk) flushChunk();
    }
    flushChunk();
}

void UnicodeTextOutput::writeFixed(const uint8_t* units, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t u = units[i];
        if (escapePending_) {
            escapePending_ = false;
            putCharacter(u);
        } else if (u == kEscape) {
            escapePending_ = true;
            continue;
        } else {
            chunk_[used_++] = u;
        }
        countFixedByte();
        if (used_ >= kChunk) flushChunk();
    }
    flushChunk();
}

void UnicodeTextOutput::flushChunk() {
    if (used_ == 0) return;
    writer_.writeBytesStrict(chunk_.data(), used_);
    used_ = 0;
}

void UnicodeTextOutput::failNoCharacter(uint8_t b) {
    flushChunk();
    char message[96];
    std::snprintf(message, sizeof message,
                  "Byte 0x%02X In Record %" PRIu64 " Not In Code Page %03u",
                  static_cast<unsigned>(b), records_ + 1, static_cast<unsigned>(codePage_));
    raiseFatal(message);
}

}  // namespace narvo
