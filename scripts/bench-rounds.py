#!/usr/bin/env python3
"""bench-rounds.py: whole-process times of a few commands, measured in interleaved rounds.

    bench-rounds.py [--rounds N] [--warmup N] [--compare A/B]... NAME=COMMAND...

On a noisy machine two commands timed one block after the other meet different
weather, and a ratio of their means wanders from run to run. Here every round runs
each command once, in an order rotated by one place each round, and a ratio is taken
within each round; the figures are the median of those per-round ratios with their
minimum and maximum, and each command's median time with its range.

COMMAND is split like a shell line (shlex) and run without a shell, its output
discarded; a command that ends with a non-zero exit code stops the benchmark.
--compare A/B (names) prints the per-round ratio time(A) / time(B); by default every
command is compared with the last one.
Exit code: 0 after printing the figures, 1 when a command failed, 2 on wrong usage.
"""
import argparse
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    code = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if code != 0:
        sys.exit("bench-rounds: %s ended with exit code %d" % (shlex.join(argv), code))
    return elapsed


def spread(values, fmt):
    return "%s [%s .. %s]" % (fmt % statistics.median(values), fmt % min(values),
                              fmt % max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=3, help="runs of each before measuring")
    parser.add_argument("--compare", action="append", default=[], metavar="A/B")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()

    commands = {}
    for item in args.commands:
        name, sep, line = item.partition("=")
        if not sep or not name or not line:
            parser.error("expected NAME=COMMAND, got %r" % item)
        commands[name] = shlex.split(line)
    names = list(commands)
    pairs = [c.split("/", 1) for c in args.compare] or [[n, names[-1]] for n in names[:-1]]
    for pair in pairs:
        if len(pair) != 2 or not set(pair) <= set(names):
            parser.error("--compare names two of: " + ", ".join(names))

    for name in names:
        for _ in range(args.warmup):
            run_once(commands[name])
    times = {name: [] for name in names}
    for round_index in range(args.rounds):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(run_once(commands[name]))

    print("%d interleaved rounds (order rotated each round), %d warm-up runs each" %
          (args.rounds, args.warmup))
    width = max(len(n) for n in names)
    for name in names:
        print("  %-*s  %s ms" % (width, name, spread([t * 1e3 for t in times[name]], "%.1f")))
    print("per-round ratios, median [min .. max]:")
    for a, b in pairs:
        ratios = [x / y for x, y in zip(times[a], times[b])]
        print("  %s / %s: %s" % (a, b, spread(ratios, "%.2f")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
