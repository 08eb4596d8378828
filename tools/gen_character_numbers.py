#!/usr/bin/env python3
"""Generates src/records/character_numbers.cpp, the character-number table of the 37 code pages.

Usage: gen_character_numbers.py CODEPAGE_DIR [OUTPUT]

CODEPAGE_DIR holds one file per code page, cpNNNN.txt, with lines "BYTE UNICODE R|V" (hex).
The directory below gives each page's described range and the codes in it that carry no number.
Characters are told apart as follows:
  1. a numbered code carries the character its byte has in the file; listed unnumbered codes
     carry -1 whatever the file says;
  2. in the ASCII pages the bytes 07, 14 and 15 are the PC glyphs U+2022, U+00B6 and U+00A7;
  3. byte E6 of code page 437 is the Greek small letter mu (U+03BC);
  4. a byte marked V is a character of its own, apart from the round-trip byte of the same
     Unicode value; V bytes with the same value are the same character;
  5. an Arabic presentation form whose compatibility decomposition is "<isolated>" and one
     letter is that letter; U+FE7C is U+0651, U+FEC3 is U+0637, U+FEC7 is U+0638, and U+203E
     (overline) is U+00AF (macron).
Numbers: 437's code c is c - 1, 37's come from the fixed table below, the characters of 850
that 437 lacks are 255 upward in the order of their codes in 850, and every other character
takes the lowest free number, in directory order and code order.
Only the standard library is used.
"""

import os
import sys

from generated_source import write_generated
import unicodedata

# Code page, kind, described range, numbered count, codes without a number (decimal).
DIRECTORY = """
437 A 7-255 162 8-19, 22-31, 127, 158-159, 169, 176-223, 236-237, 239-240, 242-245, 247, 249, 251-252, 254
850 A 7-255 194 8-19, 22-31, 127, 159, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 244-245, 254
852 A 7-255 195 8-19, 22-31, 127, 170, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 245, 254
855 A 7-255 196 8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 253-254
857 A 7-255 192 8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 213, 217-220, 223, 231, 242, 244-245, 254
862 A 7-255 162 8-19, 22-31, 127, 158-159, 169, 176-223, 236-237, 239-240, 242-245, 247, 249, 251-252, 254
864 A 20-253 202 22-31, 127, 130-143, 145-146, 150, 155-156, 166-167
866 A 7-255 175 8-19, 22-31, 127, 176-223, 249, 251, 254
868 A 7-255 196 8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 253-254
869 A 7-255 187 8-19, 22-31, 127-133, 135, 147-148, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 245, 254
874 A 32-255 191 127-159
1040 A 32-255 152 127, 129-191, 224-225, 232-233, 240-241, 248-249
1041 A 32-255 163 127, 129-159, 224-252
1042 A 32-255 99 127, 129-252
1043 A 32-254 98 127, 129-252
37 E 64-254 191 none
273 E 64-254 191 none
277 E 64-254 191 none
278 E 64-254 191 none
280 E 64-254 191 none
284 E 64-254 191 none
285 E 64-254 191 none
290 E 64-249 163 87, 89, 106, 156, 202-207, 218-223, 225, 234-239
297 E 64-254 191 none
420 E 64-254 182 83-84, 182-183, 204, 206, 225, 236, 250
424 E 64-250 153 112, 114-115, 117-119, 128, 140-142, 154-156, 158, 170-174, 203-207, 219-223, 235-239
500 E 64-254 191 none
833 E 64-249 152 65, 81, 113, 144, 177, 179-185, 189-191, 202-207, 218-223, 225, 234-239
836 E 64-249 100 65-73, 81-89, 98-105, 112-120, 128, 138-144, 154-159, 170-175, 177, 179-185, 188-191, 202-207, 218-223, 225, 234-239
838 E 64-254 191 none
870 E 64-254 191 none
871 E 64-254 191 none
875 E 64-254 185 220, 225, 236-237, 252-253
918 E 64-254 191 none
1025 E 64-254 191 none
1026 E 64-254 191 none
1027 E 64-249 163 65, 106, 128, 144, 202-207, 218-223, 225, 234-239
"""

# Numbers of code page 37, codes 0x40 to 0xFE (first code of each row, then 16 numbers).
NUMBERS_37 = """
40 31 254 130 131 132 159 263 133 134 163 154 45 59 39 42 123
50 37 129 135 136 137 160 139 138 140 224 32 35 41 40 58 169
60 44 46 260 141 261 259 264 142 127 164 275 43 36 94 61 62
70 255 143 268 269 270 272 273 274 276 95 57 34 63 38 60 33
80 256 96 97 98 99 100 101 102 103 104 173 174 266 288 283 240
90 247 105 106 107 108 109 110 111 112 113 165 166 144 295 145 265
A0 282 125 114 115 116 117 118 119 120 121 172 167 267 289 284 258
B0 93 155 156 249 262 20 19 171 170 294 90 92 290 296 291 257
C0 122 64 65 66 67 68 69 70 71 72 292 146 147 148 161 280
D0 124 73 74 75 76 77 78 79 80 81 297 149 128 150 162 151
E0 91 245 82 83 84 85 86 87 88 89 252 278 152 279 277 281
F0 47 48 49 50 51 52 53 54 55 56 298 286 153 287 285
"""

PC_GLYPHS = {0x07: 0x2022, 0x14: 0x00B6, 0x15: 0x00A7}
SAME_CHARACTER = {0xFE7C: 0x0651, 0xFEC3: 0x0637, 0xFEC7: 0x0638, 0x203E: 0x00AF}
EXPECTED_CHARACTERS = 780
EXPECTED_ENTRIES = 7772


def fail(message):
    sys.exit("gen_character_numbers: " + message)


def parse_codes(text):
    codes = set()
    text = text.strip()
    if text == "none":
        return codes
    for part in text.split(","):
        part = part.strip()
        if "-" in part:
            low, high = part.split("-")
            codes.update(range(int(low), int(high) + 1))
        else:
            codes.add(int(part))
    return codes


def read_directory():
    rows = []
    for line in DIRECTORY.strip().splitlines():
        page, kind, span, numbered, rest = line.split(" ", 4)
        low, high = (int(x) for x in span.split("-"))
        rows.append({"page": int(page), "kind": kind, "first": low, "count": high - low + 1,
                     "numbered": int(numbered), "unnumbered": parse_codes(rest)})
    return rows


def read_numbers_37():
    numbers = {}
    for line in NUMBERS_37.strip().splitlines():
        fields = line.split()
        base = int(fields[0], 16)
        for k, value in enumerate(fields[1:]):
            numbers[base + k] = int(value)
    return numbers


def read_code_page(directory, page):
    path = os.path.join(directory, "cp%04d.txt" % page)
    mapping = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            byte, scalar, kind = line.split()
            if kind not in ("R", "V"):
                fail("%s: bad marker %r" % (path, kind))
            mapping[int(byte, 16)] = (int(scalar, 16), kind)
    return mapping


def canonical(scalar):
    """The Unicode value that stands for the character, after rule 5."""
    if scalar in SAME_CHARACTER:
        return SAME_CHARACTER[scalar]
    if 0xFB50 <= scalar <= 0xFEFF:
        decomposition = unicodedata.decomposition(chr(scalar)).split()
        if len(decomposition) == 2 and decomposition[0] == "<isolated>":
            letter = int(decomposition[1], 16)
            if unicodedata.category(chr(letter)).startswith("L"):
                return letter
    return scalar


def character_key(row, code, mapping):
    """The identity of the character at a numbered code, or None where it has none."""
    if code not in mapping:
        fail("code page %d: numbered code %d is not in its file" % (row["page"], code))
    scalar, kind = mapping[code]
    if row["kind"] == "A" and code in PC_GLYPHS:
        scalar = PC_GLYPHS[code]
    if row["page"] == 437 and code == 0xE6:
        scalar = 0x03BC
    return (kind, canonical(scalar))


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: gen_character_numbers.py CODEPAGE_DIR [OUTPUT]")
    source = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) == 3 else None

    rows = read_directory()
    if len(rows) != 37:
        fail("the directory must have 37 rows")
    keys = {}  # page -> {code: key}
    for row in rows:
        mapping = read_code_page(source, row["page"])
        page_keys = {}
        for code in range(row["first"], row["first"] + row["count"]):
            if code not in row["unnumbered"]:
                page_keys[code] = character_key(row, code, mapping)
        if len(page_keys) != row["numbered"]:
            fail("code page %d: %d numbered codes, expected %d"
                 % (row["page"], len(page_keys), row["numbered"]))
        if len(set(page_keys.values())) != len(page_keys):
            fail("code page %d holds a character twice" % row["page"])
        keys[row["page"]] = page_keys

    number_of = {}
    used = set()

    def assign(key, number, why):
        if key in number_of:
            if number_of[key] != number:
                fail("%s: character %r already has number %d, not %d"
                     % (why, key, number_of[key], number))
            return
        if number in used:
            fail("%s: number %d is already taken" % (why, number))
        number_of[key] = number
        used.add(number)

    for code, key in keys[437].items():
        assign(key, code - 1, "437 code %d" % code)
    numbers_37 = read_numbers_37()
    if set(numbers_37) != set(keys[37]):
        fail("the numbers of 37 do not cover its numbered codes")
    for code in sorted(numbers_37):
        assign(keys[37][code], numbers_37[code], "37 code %d" % code)
    next_850 = 255
    for code in sorted(keys[850]):
        key = keys[850][code]
        if key not in {k for k in keys[437].values()}:
            assign(key, next_850, "850 code %d" % code)
            next_850 += 1
    if next_850 != 299:
        fail("850 adds %d characters to 437, expected 44" % (next_850 - 255))
    free = 0
    for row in rows:
        for code in sorted(keys[row["page"]]):
            key = keys[row["page"]][code]
            if key not in number_of:
                while free in used:
                    free += 1
                assign(key, free, "%d code %d" % (row["page"], code))
    if len(number_of) != EXPECTED_CHARACTERS or max(used) != EXPECTED_CHARACTERS - 1:
        fail("%d distinct characters, expected %d" % (len(number_of), EXPECTED_CHARACTERS))

    lines = [
        "// The character-number table: for each described code of each code page in directory",
        "// order, the number of the character it carries, or -1. Generated by",
        "// tools/gen_character_numbers.py from the published code page definitions; do not edit.",
        '#include "records/code_pages.h"',
        "",
        "namespace narvo {",
        "",
        "// clang-format off",
        "const int16_t kCharacterNumberTable[kCharacterNumberCount] = {",
    ]
    start = 0
    for row in rows:
        lines.append("    // %d (%s), codes %d to %d, from entry %d"
                     % (row["page"], "EBCDIC" if row["kind"] == "E" else "ASCII", row["first"],
                        row["first"] + row["count"] - 1, start))
        values = []
        for code in range(row["first"], row["first"] + row["count"]):
            key = keys[row["page"]].get(code)
            values.append(-1 if key is None else number_of[key])
        for i in range(0, len(values), 16):
            lines.append("    " + ", ".join("%d" % v for v in values[i:i + 16]) + ",")
        start += row["count"]
    if start != EXPECTED_ENTRIES:
        fail("%d entries, expected %d" % (start, EXPECTED_ENTRIES))
    lines += ["};", "// clang-format on", "", "}  // namespace narvo", ""]
    write_generated("\n".join(lines), output)


if __name__ == "__main__":
    main()
