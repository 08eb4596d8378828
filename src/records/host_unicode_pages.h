// The EBCDIC code pages of today's host systems that UTF-8 text (-u) reaches and the classic
// translation pairs do not: 1047 (z/OS UNIX and host C code) and the euro pages 1140 to 1149.
// The table itself is generated source (host_unicode_pages.cpp); findUnicodePage finds these
// pages beside the classic ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/unicode_pages.h"

namespace narvo {

inline constexpr size_t kHostUnicodePageCount = 11;

// 1047, then 1140 to 1149.
extern const UnicodePage kHostUnicodePages[kHostUnicodePageCount];

// The code page is one of these: accepted by -e with -u only.
bool isUnicodeOnlyCodePage(uint16_t codePage);

}  // namespace narvo
