#!/usr/bin/env python3
"""Writes the hand-made seeds of the ELF reader's fuzzer.

fuzz/corpus/elf_reader/: small linked programs whose headers show what the test fixtures do not
(a program header table at an odd offset, a header count kept in the first section header,
overlapping segments, another machine). The fixture blinky.elf lies beside them as a copy.
"""

import os
import struct

EM_ARM, EM_X86_64 = 40, 62
PT_LOAD, PT_NOTE = 1, 4
PN_XNUM = 0xFFFF
EHDR, PHDR, SHDR = 52, 32, 40


def elf(segments, machine=EM_ARM, table_padding=0, count_in_section=False):
    """segments: (paddr, bytes, type) or (paddr, bytes, type, shared_offset); the bytes follow
    the table in order unless a segment names the file offset of another one's bytes."""
    phoff = EHDR + table_padding
    data_at = phoff + PHDR * len(segments)
    shoff = 0
    headers, blob, offsets = b"", b"", []
    for paddr, data, kind, *shared in segments:
        offset = shared[0] if shared else data_at + len(blob)
        if not shared:
            blob += data
        offsets.append(offset)
        headers += struct.pack("<8I", kind, offset, paddr, paddr, len(data), len(data), 5, 4)
    body = b"\0" * table_padding + headers + blob
    section = b""
    if count_in_section:
        shoff = EHDR + len(body)
        section = struct.pack("<10I", 0, 0, 0, 0, 0, 0, 0, len(segments), 0, 0)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + b"\0" * 9
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH", 2, machine, 1, segments[0][0], phoff, shoff, 0x5000000, EHDR, PHDR,
        PN_XNUM if count_in_section else len(segments), SHDR, 1 if count_in_section else 0, 0)
    return header + body + section


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(here, "corpus", "elf_reader")
    word = bytes([1, 2, 3, 4])
    seeds = {
        "odd_table": elf([(0x08000000, word, PT_LOAD), (0x08000100, bytes([5, 6]), PT_LOAD)],
                         table_padding=1),
        "count_in_section": elf([(0x08000000, word, PT_LOAD), (0x08000004, word, PT_LOAD)],
                                count_in_section=True),
        "overlap_same": elf([(0x08000004, bytes([5, 6, 7, 8]), PT_LOAD),
                             (0x08000000, bytes([1, 2, 3, 4, 5, 6]), PT_LOAD)]),
        "overlap_different": elf([(0x08000000, word, PT_LOAD), (0x08000002, bytes([3, 5]), PT_LOAD)]),
        "shared_bytes": elf([(0x08000000, bytes(range(16)), PT_LOAD),
                             (0x08000004, bytes(range(4, 16)), PT_LOAD, EHDR + 3 * PHDR + 4),
                             (0x08000000, bytes(range(16)), PT_LOAD, EHDR + 3 * PHDR)]),
        "note_and_load": elf([(0x08000000, word, PT_NOTE), (0x20000000, word, PT_LOAD)]),
        "x86_64": elf([(0x08000000, word, PT_LOAD)], machine=EM_X86_64),
    }
    write(corpus, seeds)


def write(corpus, seeds):
    os.makedirs(corpus, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
