// The coding core: the header test of the direction, then the chosen codec over the input.
#include "lib/coding_core.h"

#include <algorithm>

#include "common/bit_stream.h"
#include "header/file_header.h"
#include "pack/pack_decoder.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"

namespace narvo {

// Picks a codec on the first run and then feeds it, across as many calls as the input takes. Only
// the codecs the direction can need are created; the automatic direction creates all three. Until
// the choice is made, input that arrives in small pieces gathers in prefix_, and the chosen codec
// receives those bytes before the caller's.
CodingCore::CodingCore(Direction direction, const CodingSettings& settings,
                       std::string_view sourceName, BitWriter& writer)
    : direction_(direction),
      initial_(settings),
      settings_(settings),
      sourceName_(sourceName),
      writer_(writer) {
    if (direction != Direction::decompress) encoder_ = std::make_unique<SpackEncoder>();
    if (direction != Direction::compress) {
        spack_ = std::make_unique<SpackDecoder>();
        pack_ = std::make_unique<PackDecoder>();
    }
}

CodingCore::~CodingCore() = default;

void CodingCore::restart() {
    // The header test and the codecs may have changed settings_, so the untouched copy is put
    // back. The codecs need nothing here, as run() calls start() on the one it picks.
    settings_ = initial_;
    chosen_ = Chosen::none;
    prefixSize_ = prefixFed_ = 0;
    consumed_ = 0;
}

const HeaderPatch& CodingCore::patch() const {
    return chosen_ == Chosen::encoder ? encoder_->patch() : none_;
}

CodecStep CodingCore::runCodec(const uint8_t*& in, const uint8_t* end, bool last) {
    const uint8_t* const from = in;
    CodecStep step;
    switch (chosen_) {
        case Chosen::encoder: step = encoder_->encode(in, end, last); break;
        case Chosen::spack: step = spack_->decode(in, end, last); break;
        default: step = pack_->decode(in, end, last); break;
    }
    // Gathered prefix bytes are counted here as well, when a codec takes them, and not when they
    // are stored.
    consumed_ += static_cast<uint64_t>(in - from);
    return step;
}

CodecStep CodingCore::run(const uint8_t*& in, const uint8_t* end, bool last) {
    if (chosen_ == Chosen::none) {
        bool decompressing = direction_ == Direction::decompress;
        bool spackFormat = true;
        if (direction_ != Direction::compress) {
            // The program's header test on the first 12 bytes: made unless compression is
            // forced, and with its effects on the mode and format also when decompression is
            // forced. Bytes that come whole in the caller's piece are only looked at.
            FileHeader header;
            bool whole = false;
            if (prefixSize_ == 0 && end - in >= 12) {
                std::copy_n(in, 12, header.bytes.begin());
                whole = true;
            } else {
                // Pieces of 5 and 20 bytes give 5, then 7; the other 13 go straight to the codec.
                const uint32_t n = static_cast<uint32_t>(
                    std::min<size_t>(12 - prefixSize_, static_cast<size_t>(end - in)));
                std::copy_n(in, n, prefix_.begin() + prefixSize_);
                in += n;
                prefixSize_ += n;
                if (prefixSize_ < 12 && !last) return CodecStep::needsInput;
                header.bytes = prefix_;
                whole = prefixSize_ == 12;
            }
            // Input that ends before 12 bytes is never tested: the automatic direction compresses
            // it, and forced decompression keeps the spack format.
            const bool taken = whole && headerTakenAsCompressed(header, settings_, spackFormat);
            if (direction_ == Direction::automatic) decompressing = taken;
        }
        if (!decompressing) {
            chosen_ = Chosen::encoder;
            encoder_->start(settings_, writer_);
        } else if (spackFormat) {
            chosen_ = Chosen::spack;
            spack_->start(settings_, writer_, sourceName_);
        } else {
            chosen_ = Chosen::pack;
            pack_->start(settings_, writer_, sourceName_);
        }
    }
    if (prefixFed_ < prefixSize_) {
        const uint8_t* p = prefix_.data() + prefixFed_;
        // The prefix is the end of the input only if the caller's piece has nothing left.
        const CodecStep step = runCodec(p, prefix_.data() + prefixSize_, last && in == end);
        prefixFed_ = static_cast<uint32_t>(p - prefix_.data());
        // A codec that stops early, for instance to have its output drained, resumes at prefixFed_
        // on the next call.
        if (step != CodecStep::needsInput || prefixFed_ < prefixSize_) return step;
    }
    return runCodec(in, end, last);
}

}  // namespace narvo
