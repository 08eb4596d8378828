// Reading and checking the descriptor words of the records being compressed, writing decoded
// host records behind theirs, and the messages of the failures that stop such a run.
#include "records/rdw_records.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/fatal.h"

namespace narvo {

// Alternates between two states: copying the current record's bytes while remaining_ is above 0,
// and gathering the next descriptor word when it is 0. All progress sits in members, so a call may
// stop anywhere, even inside a word, and the next one resumes there.
uint32_t RdwRecordInput::convert(const uint8_t*& in, const uint8_t* end, Symbol* out, uint32_t room,
                                 CodingSettings& settings) {
    uint32_t n = 0;
    // One free place is assured before a descriptor word is read, so the EndOfRecord that may
    // follow it always fits.
    while (n < room) {
        if (remaining_ > 0) {
            size_t k = std::min<size_t>(remaining_, room - n);
            k = std::min<size_t>(k, static_cast<size_t>(end - in));
            // Neither remaining_ nor the room is 0 here, so k is 0 only when the piece is used up.
            if (k == 0) break;
            for (size_t j = 0; j < k; ++j) out[n + j] = byteSymbol(in[j]);
            in += k;
            offset_ += k;
            remaining_ -= static_cast<uint32_t>(k);
            n += static_cast<uint32_t>(k);
            continue;
        }
        // Between records: the next descriptor word, perhaps over several pieces.
        while (wordHeld_ < 4 && in != end) {
            if (wordHeld_ == 0) recordStart_ = offset_;
            word_[wordHeld_++] = *in++;
            ++offset_;
        }
        if (wordHeld_ < 4) break;
        // Cleared before the word is checked, so that finish() takes a non-zero count to mean an
        // incomplete word.
        wordHeld_ = 0;
        startRecord(settings);
        // Records are separated by EndOfRecord; an empty first record gives no symbol of its
        // own, the EndOfRecord before the second one marks it.
        if (records_ > 1) out[n++] = kEndOfRecord;
    }
    return n;
}

void RdwRecordInput::startRecord(CodingSettings& settings) {
    const unsigned length = unsigned{word_[0]} << 8 | word_[1];
    char detail[64];
    // This must come before the subtraction of 4 below, which would wrap around to a huge unsigned
    // count.
    if (length < 4) {
        std::snprintf(detail, sizeof detail, "Gives The Length %u, Below 4", length);
        failWord(recordStart_, detail);
    }
    if (word_[2] != 0 || word_[3] != 0) {
        std::snprintf(detail, sizeof detail, "Has The Non-Zero Second Halfword %04X",
                      unsigned{word_[2]} << 8 | word_[3]);
        failWord(recordStart_, detail);
    }
    // The bytes 01 04 give length 260, so 256 data bytes follow. Length 4 is an empty record:
    // remaining_ stays 0 and convert goes straight on to the next word.
    remaining_ = length - 4;
    if (remaining_ > settings.recordLength) settings.recordLength = remaining_;
    ++records_;
}

// At most one of the two tests can hold, since a word is gathered only after the previous record
// is used up. An empty file passes both.
void RdwRecordInput::finish() const {
    if (wordHeld_ > 0) failCutShort("Record Descriptor Word", recordStart_);
    if (remaining_ > 0) failCutShort("Record", recordStart_);
}

void RdwRecordInput::failCutShort(const char* what, uint64_t offset) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "%s At Byte Offset %" PRIu64 " Is Cut Short By The End Of The File", what,
                  offset);
    raiseFatal(message);
}

void RdwRecordInput::failWord(uint64_t offset, const char* detail) {
    char message[160];
    std::snprintf(message, sizeof message, "Record Descriptor Word At Byte Offset %" PRIu64 " %s",
                  offset, detail);
    raiseFatal(message);
}

RdwRecordOutput::RdwRecordOutput(bool fixedRecords, uint32_t recordLength, BitWriter& writer)
    : writer_(writer),
      fixed_(fixedRecords),
      recordLength_(recordLength),
      buffer_(new uint8_t[4 + kLongestRdwRecord]),
      record_(buffer_.get() + 4) {}

// Splits the units into plain runs and escape pairs: 41 FF FF FF 00 puts the bytes 41 and FF, then
// ends the record.
void RdwRecordOutput::writeUnits(const uint8_t* units, uint32_t count) {
    const uint8_t* p = units;
    const uint8_t* const end = units + count;
    // The previous call ended on the first unit of a pair, so this call's first unit decides its
    // meaning. An empty call leaves the escape pending.
    if (escapePending_ && p != end) {
        escapePending_ = false;
        if (*p++ == kEscape)
            putByte(kEscape);
        else
            endRecord();
    }
    while (p != end) {
        const void* found = std::memchr(p, kEscape, static_cast<size_t>(end - p));
        const uint8_t* stop = found != nullptr ? static_cast<const uint8_t*>(found) : end;
        if (stop != p) putRun(p, static_cast<uint32_t>(stop - p));
        if (stop == end) break;
        if (stop + 1 == end) {
            escapePending_ = true;
            break;
        }
        if (stop[1] == kEscape)
            putByte(kEscape);
        else
            endRecord();
        p = stop + 2;
    }
}

void RdwRecordOutput::putRun(const uint8_t* bytes, uint32_t count) {
    seenData_ = true;
    while (count > 0) {
        // With fixed records of 80 bytes, a run of 200 into an empty buffer writes two records and
        // leaves 40 bytes held.
        const uint32_t limit =
            fixed_ && recordLength_ < kLongestRdwRecord ? recordLength_ : kLongestRdwRecord;
        // Tested only while bytes are left to store, so a variable record of exactly 65,531 bytes
        // is accepted and one more byte fails.
        if (used_ == limit) failTooLong();  // only a variable record or a long fixed one
        const uint32_t k = count < limit - used_ ? count : limit - used_;
        std::memcpy(record_ + used_, bytes, k);
        used_ += k;
        bytes += k;
        count -= k;
        if (fixed_ && used_ == recordLength_) writeRecord();
    }
}

void RdwRecordOutput::finish() {
    if (finished_) return;
    finished_ = true;
    // Variable units 41 FF 00 therefore give two records, the second one empty, while fixed data
    // that ends on a record boundary adds nothing.
    if (used_ > 0 || (!fixed_ && seenData_)) writeRecord();
}

void RdwRecordOutput::writeRecord() {
    // used_ never exceeds kLongestRdwRecord, so the length fits the halfword: 80 bytes give 84,
    // stored as 00 54.
    const uint32_t length = used_ + 4;
    uint8_t* const word = buffer_.get();
    word[0] = static_cast<uint8_t>(length >> 8);
    word[1] = static_cast<uint8_t>(length);
    word[2] = 0;
    word[3] = 0;
    // record_ lies directly behind the word in the same buffer, so one call writes both.
    writer_.writeBytesStrict(word, length);
    used_ = 0;
    ++records_;
}

void RdwRecordOutput::failTooLong() const {
    char message[160];
    std::snprintf(message, sizeof message,
                  "Host Record %" PRIu64
                  " Is Longer Than %u Bytes, Too Long For A Record "
                  "Descriptor Word",
                  records_ + 1, static_cast<unsigned>(kLongestRdwRecord));
    raiseFatal(message);
}

}  // namespace narvo
