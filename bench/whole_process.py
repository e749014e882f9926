#!/usr/bin/env python3
"""Whole-process timings of kelmprog beside the standard tool doing the same work.

    bench/whole_process.py [--kelmprog build/cli/kelmprog] [--baseline OTHER] [--runs 7]

Every run starts a fresh process; the commands are run in turn (one of each, then the next
round), so a machine that gets busier or quieter affects them all alike. The medians and the
minor page faults of each command are printed as a table:

  - `kelmprog info` of a HEX file with 2 MB of data (16 bytes a line, 5.8 MB of text), beside
    `objcopy -I ihex -O binary` of the same file;
  - `kelmprog info` of a 64 KB .bin;
  - a whole 64 KB Download on the simulated probe;
  - `kelmprog --help`.

With --baseline, the same commands of another kelmprog (say, a build of the previous commit)
run in the same rounds, so a change is measured against what it replaces on an equally busy
machine.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

TWO_MEGABYTES = 0x200000
SIXTY_FOUR_KB = 0x10000


def hex_line(address, record_type, data):
    body = bytes([len(data), address >> 8, address & 0xFF, record_type]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X\n" % checksum


def write_fixtures(folder):
    rng = random.Random(13)
    image = bytes(rng.getrandbits(8) for _ in range(TWO_MEGABYTES))
    hex_path = os.path.join(folder, "image-2mb.hex")
    with open(hex_path, "w") as out:
        for base in range(0, TWO_MEGABYTES, 0x10000):
            upper = 0x0800 + base // 0x10000
            out.write(hex_line(0, 0x04, [upper >> 8, upper & 0xFF]))
            for offset in range(0, 0x10000, 16):
                out.write(hex_line(offset, 0x00, image[base + offset:base + offset + 16]))
        out.write(":00000001FF\n")
    bin_path = os.path.join(folder, "image-64kb.bin")
    with open(bin_path, "wb") as out:
        out.write(image[:SIXTY_FOUR_KB])
    return hex_path, bin_path


def run_once(argv):
    """Runs argv with its output discarded; returns (seconds, minor page faults)."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("whole_process: %s failed (status %d)" % (" ".join(argv), status))
    return seconds, usage.ru_minflt


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelmprog", default="build/cli/kelmprog")
    parser.add_argument("--baseline", help="another kelmprog to time in the same rounds")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    kelmprog = os.path.abspath(args.kelmprog)
    objcopy = shutil.which("objcopy")
    if not os.access(kelmprog, os.X_OK):
        sys.exit("whole_process: %s is not a program; build it first" % kelmprog)

    with tempfile.TemporaryDirectory(prefix="kelm-whole-") as folder:
        hex_path, bin_path = write_fixtures(folder)
        commands = {}
        programs = [("", kelmprog)]
        if args.baseline:
            programs.append(("baseline ", os.path.abspath(args.baseline)))
        for prefix, program in programs:
            commands.update({
                prefix + "info 2 MB HEX": [program, "info", hex_path],
                prefix + "info 64 KB .bin": [program, "info", bin_path],
                prefix + "download 64 KB (simulated)":
                    [program, "--simulate", "--quiet", "--file", bin_path, "download"],
                prefix + "--help": [program, "--help"],
            })
        if objcopy:
            commands["objcopy ihex -> binary"] = [
                objcopy, "-I", "ihex", "-O", "binary", hex_path, os.path.join(folder, "out.bin")]
        times = {name: [] for name in commands}
        faults = {name: [] for name in commands}
        for name, argv in commands.items():  # one untimed round warms the page cache
            run_once(argv)
        for _ in range(args.runs):
            for name, argv in commands.items():
                seconds, minor = run_once(argv)
                times[name].append(seconds)
                faults[name].append(minor)

    median = {name: statistics.median(values) * 1000 for name, values in times.items()}
    print("whole processes, medians of %d alternating runs" % args.runs)
    print("%-37s %10s %12s" % ("what", "median ms", "page faults"))
    for name in commands:
        print("%-37s %10.1f %12d" % (name, median[name], statistics.median(faults[name])))
    if objcopy:
        for prefix, _ in programs:
            print("%sinfo 2 MB HEX / objcopy: %.2f" %
                  (prefix, median[prefix + "info 2 MB HEX"] / median["objcopy ihex -> binary"]))


if __name__ == "__main__":
    main()
