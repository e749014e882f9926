#!/usr/bin/env python3
"""Writes the hand-made seeds of two fuzzers.

fuzz/corpus/elf_reader/: small linked programs whose headers show what the test fixtures do not
(a program header table at an odd offset, a header count kept in the first section header,
overlapping segments, another machine). The fixture blinky.elf lies beside them as a copy.

fuzz/corpus/isp_replies/: bootloader sessions in the fuzzer's input layout (FuzzedDataProvider:
numbers are taken from the end of the input, byte strings from its start), each a connection
and a few operations answered as a working bootloader answers them."""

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


ACK, NACK = 0x79, 0x1F


class Session:
    """The fuzzer's input, built in the order the fuzzer consumes it."""

    def __init__(self):
        self.front, self.back = b"", b""

    def number(self, value, size):
        # Taken from the end, most significant byte first.
        self.back += value.to_bytes(size, "big")

    def reply(self, data):
        """One receive step that brings all of `data` (the whole of what the driver asks)."""
        self.number(0, 1)
        self.front += bytes(data)

    def connect(self, sync=ACK, codes=(0x00, 0x02, 0x11, 0x21, 0x31, 0x44), chip_id=(0x04, 0x40)):
        self.reply([sync])
        self.reply([ACK]); self.reply([len(codes)]); self.reply([0x31]); self.reply(codes)
        self.reply([ACK])
        self.reply([ACK]); self.reply([len(chip_id) - 1]); self.reply(chip_id); self.reply([ACK])

    def operation(self, which, address=0x08000000):
        self.number(address, 4)
        self.number(which, 1)

    def bytes(self):
        return self.front + self.back[::-1]


def isp_sessions():
    sessions = {}

    s = Session()
    s.connect()
    s.operation(2)  # read 16 bytes
    s.number(16, 2)
    s.reply([ACK]); s.reply([ACK]); s.reply([ACK]); s.reply(range(16))
    s.operation(1)  # write 4 bytes
    s.number(4, 2)
    s.front += bytes([1, 2, 3, 4])
    s.reply([ACK]); s.reply([ACK]); s.reply([ACK])
    s.operation(4)  # erase sector 1
    s.number(1, 1)
    s.reply([ACK]); s.reply([ACK])
    s.operation(6)  # go
    s.reply([ACK]); s.reply([ACK])
    sessions["connect_read_write_erase_go"] = s.bytes()

    s = Session()
    s.connect(sync=NACK, codes=(0x00, 0x11, 0x43))
    s.operation(5)  # erase chip
    s.reply([ACK]); s.reply([ACK])
    s.operation(3)  # erase two pages
    s.number(2, 1)
    s.reply([ACK]); s.reply([ACK])
    sessions["synchronised_erase_43"] = s.bytes()

    s = Session()
    s.connect()
    s.operation(7, 0x1FFF0E80)  # option bytes: write, connect again, read back
    option_bytes = bytes([0xAA, 0x55] + [0xFF] * 14)
    s.front += option_bytes
    s.reply([ACK]); s.reply([ACK]); s.reply([ACK])
    s.connect()
    s.reply([ACK]); s.reply([ACK]); s.reply([ACK]); s.reply(option_bytes)
    sessions["option_bytes"] = s.bytes()

    sessions["silent"] = b""
    return sessions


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
    write(os.path.join(here, "corpus", "isp_replies"), isp_sessions())


def write(corpus, seeds):
    os.makedirs(corpus, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
