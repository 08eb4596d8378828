// UTF-8: a table-driven decoder that takes one byte at a time and accepts exactly the well-formed
// sequences (no overlong forms, no surrogates, nothing above U+10FFFF), and the encoder of one
// scalar value. Both work on fixed tables and never allocate.
#pragma once

#include <array>
#include <cstdint>

namespace narvo::utf8 {

// Decoder states: kAccept between characters, kReject after a malformed sequence (it stays
// there), any other value in the middle of a sequence.
inline constexpr uint8_t kAccept = 0;
inline constexpr uint8_t kReject = 1;

namespace detail {

// Byte classes: 0 ASCII; 1, 2, 3 continuation bytes 80-8F, 90-9F, A0-BF; 4 bytes that never
// occur (C0, C1, F5-FF); 5 leads C2-DF; 6 E0; 7 E1-EC and EE-EF; 8 ED; 9 F0; 10 F1-F3; 11 F4.
constexpr std::array<uint8_t, 256> makeByteClasses() {
    std::array<uint8_t, 256> c{};
    auto set = [&c](unsigned first, unsigned last, uint8_t byteClass) {
        for (unsigned b = first; b <= last; ++b) c[b] = byteClass;
    };
    set(0x00, 0x7F, 0);
    set(0x80, 0x8F, 1);
    set(0x90, 0x9F, 2);
    set(0xA0, 0xBF, 3);
    set(0xC0, 0xC1, 4);
    set(0xC2, 0xDF, 5);
    set(0xE0, 0xE0, 6);
    set(0xE1, 0xEF, 7);
    set(0xED, 0xED, 8);
    set(0xF0, 0xF0, 9);
    set(0xF1, 0xF3, 10);
    set(0xF4, 0xF4, 11);
    set(0xF5, 0xFF, 4);
    return c;
}

// The next state by state (high four bits of the index) and class (low four bits). States:
// 2 one continuation byte to come; 3 two to come; 4 after E0 (A0-BF next); 5 after ED (80-9F
// next); 6 three to come; 7 after F0 (90-BF next); 8 after F4 (80-8F next). Unused states
// and classes reject.
constexpr std::array<uint8_t, 256> makeTransitions() {
    std::array<uint8_t, 256> t{};
    for (uint8_t& next : t) next = kReject;
    auto set = [&t](unsigned state, unsigned byteClass, uint8_t next) {
        t[state << 4 | byteClass] = next;
    };
    set(kAccept, 0, kAccept);
    set(kAccept, 5, 2);
    set(kAccept, 6, 4);
    set(kAccept, 7, 3);
    set(kAccept, 8, 5);
    set(kAccept, 9, 7);
    set(kAccept, 10, 6);
    set(kAccept, 11, 8);
    for (unsigned c = 1; c <= 3; ++c) {
        set(2, c, kAccept);
        set(3, c, 2);
        set(6, c, 3);
    }
    set(4, 3, 2);
    set(5, 1, 2);
    set(5, 2, 2);
    set(7, 2, 3);
    set(7, 3, 3);
    set(8, 1, 3);
    return t;
}

// The payload bits of a first byte, by class.
constexpr std::array<uint8_t, 16> kLeadMask{0x7F, 0,    0,    0,    0, 0x1F, 0x0F, 0x0F,
                                            0x0F, 0x07, 0x07, 0x07, 0, 0,    0,    0};

constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();
constexpr std::array<uint8_t, 256> kTransitions = makeTransitions();

constexpr bool tablesStayInRange() {
    for (uint8_t c : kByteClass)
        if (c >= 16) return false;
    for (uint8_t s : kTransitions)
        if (s >= 16) return false;
    return true;
}
static_assert(tablesStayInRange(), "classes and states must index the 16 x 16 table");

}  // namespace detail

// Feeds one byte to the decoder in state; returns the new state. scalar collects the value:
// it is complete when the new state is kAccept.
inline uint8_t step(uint8_t state, uint8_t byte, uint32_t& scalar) {
    const uint8_t byteClass = detail::kByteClass[byte];
    scalar =
        state == kAccept ? (byte & detail::kLeadMask[byteClass]) : (scalar << 6) | (byte & 0x3Fu);
    return detail::kTransitions[(state & 0x0Fu) << 4 | byteClass];
}

// The UTF-8 form of scalar into out (room for 4 bytes); its length, or 0 for a surrogate or a
// value above U+10FFFF.
inline unsigned encode(uint32_t scalar, uint8_t* out) {
    if (scalar < 0x80) {
        out[0] = static_cast<uint8_t>(scalar);
        return 1;
    }
    if (scalar < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | scalar >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (scalar & 0x3F));
        return 2;
    }
    if (scalar >= 0xD800 && scalar <= 0xDFFF) return 0;
    if (scalar < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | scalar >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (scalar >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (scalar & 0x3F));
        return 3;
    }
    if (scalar > 0x10FFFF) return 0;
    out[0] = static_cast<uint8_t>(0xF0 | scalar >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (scalar >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (scalar >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (scalar & 0x3F));
    return 4;
}

}  // namespace narvo::utf8
