#!/usr/bin/env python3
"""Writes the C++ tables of the display code pages and of Arabic letter forms.

    python3 code_pages.py OUTPUT.cpp

The code pages come from Python's own codecs (cp864, cp1256, cp720: the
mapping files of IBM and Microsoft as CPython keeps them), the letter forms
and digit values from Python's Unicode database (unicodedata). Nothing here
is typed in by hand: the script only chooses which code pages and which
blocks to take. The build runs it; tests compare the code pages with glibc's
iconv where glibc has them.
"""

import codecs
import sys
import unicodedata

# The code pages a pole display may be set to: number, codec, name.
CODE_PAGES = [
    (864, "cp864", "IBM864 (Arabic letter forms)"),
    (1256, "cp1256", "Windows-1256 (Arabic)"),
    (720, "cp720", "DOS 720 (Arabic)"),
]

# Blocks whose characters have presentation forms with a position tag.
FORM_BLOCKS = [(0xFB50, 0xFDFF), (0xFE70, 0xFEFF)]
SHAPES = {"<isolated>": 0, "<final>": 1, "<initial>": 2, "<medial>": 3}

# Arabic-script blocks whose decimal digits a display may lack.
DIGIT_BLOCKS = [(0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF)]


def code_page_row(codec):
    """The character of each byte, or None where the code page has no
    printable character (undefined bytes and control characters)."""
    row = []
    for byte in range(256):
        try:
            text = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            row.append(None)
            continue
        if len(text) != 1 or unicodedata.category(text) == "Cc":
            row.append(None)
        else:
            row.append(ord(text))
    return row


def presentation_forms():
    """(form, base characters, shape) of every positional presentation form."""
    forms = []
    for first, last in FORM_BLOCKS:
        for cp in range(first, last + 1):
            decomposition = unicodedata.decomposition(chr(cp)).split()
            if not decomposition or decomposition[0] not in SHAPES:
                continue
            base = [int(part, 16) for part in decomposition[1:]]
            if 1 <= len(base) <= 2:
                forms.append((cp, base, SHAPES[decomposition[0]]))
    return forms


def decimal_digits():
    digits = []
    for first, last in DIGIT_BLOCKS:
        for cp in range(first, last + 1):
            value = unicodedata.decimal(chr(cp), None)
            if value is not None:
                digits.append((cp, value))
    return digits


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: code_pages.py OUTPUT.cpp")
    out = []
    out.append("// Generated at build time by src/devices/code_pages.py from Python %s's"
               % sys.version.split()[0])
    out.append("// codecs and its Unicode database %s; do not edit."
               % unicodedata.unidata_version)
    out.append('#include "devices/code_page_data.h"')
    out.append("")
    out.append("#include <iterator>")
    out.append("")
    out.append("namespace tevara::devices::data {")
    out.append("")
    out.append("const CodePageTable kCodePageTables[] = {")
    for number, codec, name in CODE_PAGES:
        codecs.lookup(codec)
        row = code_page_row(codec)
        out.append('    {%d, "%s", {' % (number, name))
        for start in range(0, 256, 8):
            cells = ["kNoChar" if c is None else "0x%04X" % c for c in row[start:start + 8]]
            out.append("        " + ", ".join(cells) + ",")
        out.append("    }},")
    out.append("};")
    out.append("const std::size_t kCodePageTableCount = std::size(kCodePageTables);")
    out.append("")
    out.append("const PresentationForm kPresentationForms[] = {")
    for form, base, shape in presentation_forms():
        second = "0x%04X" % base[1] if len(base) == 2 else "0"
        out.append("    {0x%04X, {0x%04X, %s}, %d}," % (form, base[0], second, shape))
    out.append("};")
    out.append("const std::size_t kPresentationFormCount = std::size(kPresentationForms);")
    out.append("")
    out.append("const DecimalDigit kDecimalDigits[] = {")
    for cp, value in decimal_digits():
        out.append("    {0x%04X, %d}," % (cp, value))
    out.append("};")
    out.append("const std::size_t kDecimalDigitCount = std::size(kDecimalDigits);")
    out.append("")
    out.append("}  // namespace tevara::devices::data")
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
