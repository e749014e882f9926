#!/usr/bin/env python3
"""What the production line's database adds to a 64 KB Download at four stations.

    bench/line_db_bench.py [--kelmprog build/cli/kelmprog] [--runs 7] [--server-cpu N]
                           [--reply-time MICROSECONDS]

The goal: recording in the line database (--line-db) adds no more than 2 % to the wall-clock
time of a round against a station's own files (--serial-file, --log-file).

A round starts four kelmprog processes together, the four stations of a line, each with four
simulated probes (--simulate 4 --probe all) that answer every packet as the probe does on the
bus (--sim-reply-time): the probe is a full-speed device (64-byte interrupt endpoints), whose
replies come with the next 1 ms frame at best, so 1000 us by default; --reply-time 125 takes a
high-speed microframe instead, a run a quarter as long. Each process downloads the same 64 KB
image (pseudo-random data, a blank word for the serial number at 0x0800FFF0) and numbers its
chips from 1000. A round is timed from the first process's start until the last one is reaped.

  - files: each station numbers and logs in its own folder (serial.txt and line.jsonl), as a
    station does alone; the files are kept from round to round, as at the line.
  - line-db: the stations share one series and one table on a PostgreSQL server that this
    program starts on a Unix socket with scripts/line-db-server and removes at the end.

One server and one database serve every round: a line's database lives for months, and each
run at the line finds the tables and the series already there. An untimed first round of
each kind warms the page cache and, on the new database, creates the tables; its time is
shown apart, as the cost of a line's very first run. The two kinds alternate round by round,
in the order files, line-db then line-db, files, so a machine that gets busier or quieter
affects both alike. At the end the database's report must count every chip of every
round, and no record may have waited in a spool: otherwise the times would not be those of
recording in the database.

At a line the server is another computer. On one machine it competes with the stations for
the processors; --server-cpu N gives CPU N to the server alone and the other CPUs to the
stations (in both kinds of round), which is closer to a line; both ways are worth a look.

The medians, the overhead in percent and whether it meets the goal are printed; the status is
0 whatever the overhead is (this is a measurement). It is 0 too, with the reason, when the
PostgreSQL server programs are not installed; 1 when a run fails, as then nothing was measured.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

SIXTY_FOUR_KB = 0x10000
SERIAL_OFFSET = 0xFFF0  # 16 bytes of 0xFF there: the serial number's word is blank
STATIONS = 4
PROBES = 4
FULL_SPEED_FRAME_MICROSECONDS = 1000
GOAL_PERCENT = 2.0
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPT = os.path.join(HERE, os.pardir, "scripts", "line-db-server")


def write_image(folder):
    rng = random.Random(29)
    image = bytearray(rng.getrandbits(8) for _ in range(SIXTY_FOUR_KB))
    image[SERIAL_OFFSET:SERIAL_OFFSET + 16] = b"\xff" * 16
    path = os.path.join(folder, "image-64kb.bin")
    with open(path, "wb") as out:
        out.write(image)
    return path


def station_commands(kelmprog, image, folder, kind, connection, reply_time):
    """The argv of each station's process; each station keeps its files in its own folder."""
    commands = []
    for station in range(STATIONS):
        own = os.path.join(folder, kind, "station-%d" % station)
        os.makedirs(own, exist_ok=True)
        argv = [kelmprog, "--simulate", str(PROBES), "--probe", "all",
                "--sim-reply-time", str(reply_time), "--quiet", "--file", image,
                "--serial", "1000", "--serial-address", "0800FFF0"]
        if kind == "files":
            argv += ["--serial-file", os.path.join(own, "serial.txt"),
                     "--log-file", os.path.join(own, "line.jsonl")]
        else:
            argv += ["--line-db", connection, "--line-spool", os.path.join(own, "spool.jsonl")]
        commands.append((argv + ["download"], os.path.join(own, "output.txt")))
    return commands


def run_round(commands):
    """Starts every station's process at once; the seconds until the last one has ended."""
    outputs = [os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
               for _, output in commands]
    devnull = os.open(os.devnull, os.O_RDONLY)
    try:
        pids = []
        start = time.perf_counter()
        for (argv, _), output in zip(commands, outputs):
            actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, output, 1),
                       (os.POSIX_SPAWN_DUP2, output, 2)]
            pids.append(os.posix_spawn(argv[0], argv, os.environ, file_actions=actions))
        statuses = [os.waitpid(pid, 0)[1] for pid in pids]
        seconds = time.perf_counter() - start
    finally:
        for fd in outputs + [devnull]:
            os.close(fd)
    for (argv, output), status in zip(commands, statuses):
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            with open(output, errors="replace") as text:
                tail = text.read()[-2000:]
            sys.exit("line_db_bench: %s ended with status %d; its output ends:\n%s" %
                     (" ".join(argv), code, tail))
    return seconds


def start_server(state, cpu):
    """The connection string of a new server, or nothing with the reason it cannot be had."""
    pin = [] if cpu is None else ["taskset", "-c", str(cpu)]
    started = subprocess.run(pin + ["bash", SERVER_SCRIPT, "start", state], capture_output=True,
                             text=True)
    if started.returncode != 0:
        return None, "scripts/line-db-server could not start a server: " + (
            started.stderr.strip() or started.stdout.strip())
    with open(state) as text:
        first = text.readline().strip()
    if first.startswith("unavailable:"):
        return None, first[len("unavailable:"):].strip()
    return first, None


def chips_reported(kelmprog, connection):
    """The chips the database counts as programmed, from kelmprog's own report."""
    report = subprocess.run([kelmprog, "line-db", "--line-db", connection, "--report"],
                            capture_output=True, text=True)
    if report.returncode != 0:
        sys.exit("line_db_bench: the line database's report failed: " + report.stderr.strip())
    for line in report.stdout.splitlines():
        words = line.split()
        if words and words[0] == "Total":
            return int(words[1])
    sys.exit("line_db_bench: the line database's report has no total:\n" + report.stdout)


def spooled_records(folder):
    count = 0
    for station in range(STATIONS):
        spool = os.path.join(folder, "line-db", "station-%d" % station, "spool.jsonl")
        if os.path.exists(spool):
            with open(spool) as text:
                count += sum(1 for line in text if line.strip())
    return count


def summary_row(name, times):
    ms = [t * 1000 for t in times]
    return "%-9s %10.1f %10.1f %10.1f" % (name, statistics.median(ms), min(ms), max(ms))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelmprog", default="build/cli/kelmprog")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--reply-time", type=int, default=FULL_SPEED_FRAME_MICROSECONDS,
                        help="microseconds until a simulated probe answers (default 1000)")
    parser.add_argument("--server-cpu", type=int, default=None,
                        help="the server runs on this CPU alone, the stations on the others")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("line_db_bench: --runs takes 1 or more")
    kelmprog = os.path.abspath(args.kelmprog)
    if not os.access(kelmprog, os.X_OK):
        sys.exit("line_db_bench: %s is not a program; build it first" % kelmprog)

    with tempfile.TemporaryDirectory(prefix="kelm-line-db-bench-") as folder:
        state = os.path.join(folder, "server.state")
        connection, reason = start_server(state, args.server_cpu)
        if connection is None:
            print("line_db_bench: not measured: %s" % reason)
            return 0
        if args.server_cpu is not None:
            stations = os.sched_getaffinity(0) - {args.server_cpu}
            if not stations:
                sys.exit("line_db_bench: --server-cpu leaves no CPU to the stations")
            os.sched_setaffinity(0, stations)  # the stations' processes inherit it
        try:
            image = write_image(folder)
            kinds = {kind: station_commands(kelmprog, image, folder, kind, connection,
                                           args.reply_time)
                     for kind in ("files", "line-db")}
            run_round(kinds["files"])
            first_db_round = run_round(kinds["line-db"])
            times = {kind: [] for kind in kinds}
            for round_number in range(args.runs):
                order = ["files", "line-db"] if round_number % 2 == 0 else ["line-db", "files"]
                for kind in order:
                    times[kind].append(run_round(kinds[kind]))
            chips = chips_reported(kelmprog, connection)
            spooled = spooled_records(folder)
        finally:
            subprocess.run(["bash", SERVER_SCRIPT, "stop", state], capture_output=True)

    expected = (args.runs + 1) * STATIONS * PROBES
    if chips != expected or spooled != 0:
        sys.exit("line_db_bench: the database counts %d chips of %d, and %d record(s) waited in "
                 "a spool: the line-db rounds did not record in the database" %
                 (chips, expected, spooled))

    files = statistics.median(times["files"])
    database = statistics.median(times["line-db"])
    overhead = (database / files - 1) * 100
    paired = statistics.median(d / f for d, f in zip(times["line-db"], times["files"]))
    print("64 KB Download, %d stations x %d simulated probes, replies after %d us; "
          "%d alternating rounds" % (STATIONS, PROBES, args.reply_time, args.runs))
    print("%-9s %10s %10s %10s" % ("round", "median ms", "min ms", "max ms"))
    print(summary_row("files", times["files"]))
    print(summary_row("line-db", times["line-db"]))
    print("first line-db round on the new database (tables created), untimed in the medians: "
          "%.1f ms" % (first_db_round * 1000))
    print("chips recorded in the database: %d, none spooled" % chips)
    print("line-db overhead: %+.2f %% of the medians (paired rounds: %+.2f %%)" %
          (overhead, (paired - 1) * 100))
    verdict = "meets" if overhead <= GOAL_PERCENT else "misses"
    print("%s the goal of at most %.0f %%" % (verdict, GOAL_PERCENT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
