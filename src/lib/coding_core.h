// The one coding core under every front end: the resumable coders of the public interface,
// the whole-buffer and Reader/Writer calls, the C interface and the program. It decides the
// direction from the first 12 bytes when asked to (as the program's autoselection does), then
// runs the one codec for that direction and format over the input it is given, into a
// BitWriter that is either a queue (the resumable coders) or empties into a ByteSink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/codec_step.h"
#include "common/coding_settings.h"
#include "narvo/narvo.h"

namespace narvo {

class BitWriter;
class SpackEncoder;
class SpackDecoder;
class PackDecoder;

class CodingCore {
public:
    // Allocates the codecs the direction may need. settings are the coding's, checked;
    // messages name the source sourceName.
    CodingCore(Direction direction, const CodingSettings& settings, std::string_view sourceName,
               BitWriter& writer);
    ~CodingCore();

    // Back to the start, with the settings given at creation; the writer is restarted by
    // its owner.
    void restart();
    // Takes bytes from in (moved forward) up to end; last says that nothing follows them.
    // Returns needsInput when every byte is taken and more is needed, drain when a queue holds
    // output to take first, ended when the coding is complete (a partial last byte of the
    // compressed output is completed by the writer's flush).
    CodecStep run(const uint8_t*& in, const uint8_t* end, bool last);

    // Whether the direction and format are decided, and which they are.
    bool decided() const { return chosen_ != Chosen::none; }
    bool compressing() const { return chosen_ == Chosen::encoder; }
    bool spackFormat() const { return chosen_ != Chosen::pack; }
    // The settings as coded: the mode after the header test, the record format after the
    // header check, the record length after host text compression.
    const CodingSettings& settings() const { return settings_; }
    uint64_t bytesRead() const { return consumed_; }
    // After host text compression: the header bytes to replace (size 0: none).
    const HeaderPatch& patch() const;

private:
    enum class Chosen { none, encoder, spack, pack };
    CodecStep runCodec(const uint8_t*& in, const uint8_t* end, bool last);

    Direction direction_;
    CodingSettings initial_;
    CodingSettings settings_;
    std::string sourceName_;
    BitWriter& writer_;
    std::unique_ptr<SpackEncoder> encoder_;
    std::unique_ptr<SpackDecoder> spack_;
    std::unique_ptr<PackDecoder> pack_;
    Chosen chosen_ = Chosen::none;
    // The first bytes, taken to decide the direction when they came in pieces; handed to the
    // codec before the caller's bytes.
    std::array<uint8_t, 12> prefix_{};
    uint32_t prefixSize_ = 0;
    uint32_t prefixFed_ = 0;
    uint64_t consumed_ = 0;
    HeaderPatch none_;  // the patch of every coding but host text compression
};

}  // namespace narvo
