#!/usr/bin/env python3
"""Builds examples/blinky.hex: a tiny KM64A210 firmware that toggles pin PA5 in a loop.

The image is hand-assembled Thumb code at the flash base 0x08000000: a vector table (initial
stack pointer at the top of the 8 KB SRAM, reset handler, and a catch-all loop for the other
exceptions), the reset handler that enables the GPIOA clock, makes PA5 an output and toggles
it with a busy-wait delay, and the literal pool. Run it from the repository root:

    python3 examples/make_blinky.py > examples/blinky.hex
"""

import struct
import sys

FLASH_BASE = 0x08000000
SRAM_TOP = 0x20002000
RCC_IOPENR = 0x40021034
GPIOA_MODER = 0x50000000
GPIOA_ODR = 0x50000014
DELAY_LOOPS = 200000

CODE = 0x40  # the reset handler follows the 16-entry vector table


def ldr_literal(rd, at, literal):
    """LDR rd, [PC, #offset] at address `at` loading the word at address `literal`."""
    base = (at + 4) & ~3
    return 0x4800 | (rd << 8) | ((literal - base) // 4)


def branch(at, target, condition=None):
    offset = (target - (at + 4)) // 2
    if condition is None:
        return 0xE000 | (offset & 0x7FF)
    return 0xD000 | (condition << 8) | (offset & 0xFF)


def build():
    literals = [RCC_IOPENR, GPIOA_MODER, 0xFFFFF3FF, GPIOA_ODR, DELAY_LOOPS]
    pool = CODE + 0x2C  # after the 22 instructions below
    lit = {name: pool + 4 * i for i, name in enumerate(["rcc", "moder", "mask", "odr", "delay"])}
    loop, delay, default = CODE + 0x18, CODE + 0x22, CODE + 0x28

    code = [
        ldr_literal(0, CODE + 0x00, lit["rcc"]),    # r0 = &RCC_IOPENR
        0x2101,                                      # movs r1, #1
        0x6001,                                      # str  r1, [r0]      GPIOA clock on
        ldr_literal(0, CODE + 0x06, lit["moder"]),  # r0 = &GPIOA_MODER
        0x6801,                                      # ldr  r1, [r0]
        ldr_literal(2, CODE + 0x0A, lit["mask"]),   # r2 = ~(3 << 10)
        0x4011,                                      # ands r1, r2
        0x2201,                                      # movs r2, #1
        0x0292,                                      # lsls r2, r2, #10
        0x4311,                                      # orrs r1, r2
        0x6001,                                      # str  r1, [r0]      PA5 output
        ldr_literal(0, CODE + 0x16, lit["odr"]),    # r0 = &GPIOA_ODR
        0x6801,                                      # loop: ldr r1, [r0]
        0x2220,                                      # movs r2, #0x20
        0x4051,                                      # eors r1, r2
        0x6001,                                      # str  r1, [r0]      toggle PA5
        ldr_literal(3, CODE + 0x20, lit["delay"]),  # r3 = delay count
        0x3B01,                                      # delay: subs r3, #1
        branch(CODE + 0x24, delay, condition=0x1),  # bne delay
        branch(CODE + 0x26, loop),                  # b loop
        0xE7FE,                                      # default handler: b .
        0xBF00,                                      # nop (aligns the pool)
    ]
    assert CODE + 2 * len(code) == pool
    image = bytearray()
    vectors = [SRAM_TOP, FLASH_BASE + CODE + 1] + [FLASH_BASE + default + 1] * 14
    image += struct.pack("<16I", *vectors)
    image += struct.pack("<%dH" % len(code), *code)
    image += struct.pack("<%dI" % len(literals), *literals)
    return bytes(image)


def hex_record(kind, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def main():
    image = build()
    lines = [hex_record(0x04, 0, struct.pack(">H", FLASH_BASE >> 16))]
    for offset in range(0, len(image), 16):
        lines.append(hex_record(0x00, (FLASH_BASE + offset) & 0xFFFF, image[offset:offset + 16]))
    lines.append(hex_record(0x01, 0, b""))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
