// The watch for UTF-8 in host text read through the PC tables: well-formed sequences as the
// Unicode standard defines them, found however the reads cut the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "records/utf8_evidence.h"

namespace narvo {
namespace {

// Hands out its bytes in pieces of at most `piece` bytes.
class PieceSource final : public ByteSource {
public:
    PieceSource(const std::string& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    size_t read(uint8_t* data, size_t size) override {
        const size_t n = std::min({size, piece_, bytes_.size() - at_});
        std::memcpy(data, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    size_t piece_;
    size_t at_ = 0;
};

bool looksLikeUtf8(const std::string& bytes, size_t piece) {
    PieceSource source(bytes, piece);
    Utf8Watch watch(source);
    uint8_t buffer[64];
    std::string passed;
    for (size_t n; (n = watch.read(buffer, sizeof buffer)) > 0;)
        passed.append(reinterpret_cast<const char*>(buffer), n);
    EXPECT_EQ(passed, bytes);  // the bytes pass unchanged
    return watch.looksLikeUtf8();
}

TEST(Utf8Watch, WellFormedSequencesOnlyAndAtLeastOne) {
    const std::string ascii = "plain text of some length, no byte above 7F\r\n";
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"", false},
        {ascii, false},
        {"Gr\xC3\xBC\xC3\x9F"
         "e\n",
         true},
        {ascii + "\xE2\x82\xAC" + ascii, true},  // three bytes
        {"\xF0\x9F\x98\x80", true},              // four bytes
        {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
        {"\xED\x9F\xBF", true},                  // U+D7FF
        {"\xEF\xBB\xBF"
         "abc",
         true},  // a byte-order mark
        {"Gr\x81\xE1"
         "e\r\n",
         false},                                       // CP850
        {ascii + "\xC3\xBC" + ascii + "\x84", false},  // a stray byte after good ones
        {"\xC0\xAF", false},                           // overlong
        {"\xE0\x80\xAF", false},                       // overlong
        {"\xF0\x80\x80\xAF", false},                   // overlong
        {"\xED\xA0\x80", false},                       // surrogate
        {"\xF4\x90\x80\x80", false},                   // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3", false},  // cut off at the end
        {ascii + "\xE2\x82", false},
        {"\xC3\xBC\x80", false},  // a continuation too many
        {std::string("\xC3") + "a", false},
        {"\xC3" + ascii, false},  // a lead before a run of ASCII
        // Open at the end of eight bytes, then eight of ASCII, then the sequence's rest.
        {ascii.substr(0, 7) + "\xE2" + ascii.substr(0, 8) + "\x82\xAC", false},
    };
    for (const Case& c : cases) {
        for (size_t piece = 1; piece <= 17; ++piece) {
            EXPECT_EQ(looksLikeUtf8(c.bytes, piece), c.utf8)
                << testing::PrintToString(c.bytes) << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace narvo
