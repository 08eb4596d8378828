// Host binary records kept on the PC side with record descriptor words (-r): each record is
// preceded by four bytes, its length plus 4 as a big-endian halfword and a zero halfword, the
// form that the host's file transfer programs read and write for variable records.
//
// RdwRecordInput owns the way in: it reads the descriptor words of the file being compressed,
// checks them, and gives the records' bytes with an EndOfRecord between two records.
// RdwRecordOutput owns the way out: it collects each decoded host record, variable or fixed,
// and writes it behind its descriptor word. The symbol source and sink hand these modes over
// to them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/bit_stream.h"
#include "common/coding_settings.h"
#include "common/symbol.h"

namespace narvo {

// The longest record a descriptor word can describe: its halfword counts itself too.
inline constexpr uint32_t kLongestRdwRecord = 0xFFFF - 4;

class RdwRecordInput {
public:
    // Converts bytes from in (moved forward) up to end into at most room symbols at out and
    // returns how many: the records' bytes, with EndOfRecord between two records. A faulty
    // descriptor word ends the run through the fatal path. Raises settings.recordLength to
    // the longest record. A descriptor word cut by the end of a piece waits for the next.
    uint32_t convert(const uint8_t*& in, const uint8_t* end, Symbol* out, uint32_t room,
                     CodingSettings& settings);
    // After the last byte: a descriptor word or a record cut short by the end of the file
    // ends the run.
    void finish() const;

private:
    // The descriptor word just completed: checked, and the record it starts.
    void startRecord(CodingSettings& settings);

    [[noreturn]] static void failCutShort(const char* what, uint64_t offset);
    [[noreturn]] static void failWord(uint64_t offset, const char* detail);

    uint64_t offset_ = 0;       // bytes taken so far
    uint64_t recordStart_ = 0;  // byte offset of the current record's descriptor word
    uint64_t records_ = 0;      // descriptor words read
    uint32_t remaining_ = 0;    // bytes of the current record still to come
    uint8_t word_[4] = {};      // the descriptor word being read
    uint32_t wordHeld_ = 0;     // its bytes read so far
};

class RdwRecordOutput {
public:
    // The units that the decompressors hand over in place of bytes: a host byte other than
    // FF is itself, FF is the two units FF FF, and a record end is FF 00. So runs of bytes
    // pass straight through, and the record ends survive the decoders' byte batches.
    static constexpr uint8_t kEscape = 0xFF;

    // fixedRecords: the host records are the bytes cut into pieces of recordLength (the last
    // one may be shorter), and record ends are ignored; otherwise records end at record ends.
    // A record is held until it ends, so a batch of n units writes at most 2n bytes plus one
    // held record (65,535 bytes with its word): what a decoder's queue must have room for.
    RdwRecordOutput(bool fixedRecords, uint32_t recordLength, BitWriter& writer);

    // The units of host byte b into units; their count, 1 or 2.
    static unsigned unitsOf(uint8_t b, uint8_t* units) {
        units[0] = b;
        units[1] = b;
        return b == kEscape ? 2 : 1;
    }
    // One decoded symbol: a byte, EndOfRecord, or End, which writes the last record.
    void writeSymbol(Symbol s) {
        if (s == kEndSymbol)
            finish();
        else if (s == kEndOfRecord)
            endRecord();
        else
            putByte(static_cast<uint8_t>(s - 1));
    }
    // Units as described at kEscape; an escape may be split across two calls.
    void writeUnits(const uint8_t* units, uint32_t count);
    // The end of the decoded data: writes the last record. In variable records a stream that
    // held neither a byte nor a record end holds no record; otherwise the record after the
    // last record end is written, even when it is empty.
    void finish();

private:
    void putByte(uint8_t b) {
        seenData_ = true;
        if (used_ == kLongestRdwRecord) failTooLong();
        record_[used_++] = b;
        if (fixed_ && used_ == recordLength_) writeRecord();
    }
    void endRecord() {
        seenData_ = true;
        if (!fixed_) writeRecord();
    }
    void putRun(const uint8_t* bytes, uint32_t count);
    void writeRecord();
    [[noreturn]] void failTooLong() const;

    BitWriter& writer_;
    bool fixed_;
    bool escapePending_ = false;
    bool seenData_ = false;
    bool finished_ = false;
    uint32_t recordLength_;
    uint32_t used_ = 0;     // bytes of the current record
    uint64_t records_ = 0;  // records written
    // The current record behind room for its descriptor word, allocated once at the start.
    std::unique_ptr<uint8_t[]> buffer_;
    uint8_t* record_;
};

}  // namespace narvo
