#!/usr/bin/env python3
"""A test's interactive / non-interactive ratio for one or more builds, measured in pairs.

In each round every build's `mmtest TEST` is run in one hyperfine batch without and one
with TARNTEST_INTERACTIVE=1 (`hyperfine -N -w 3 -r RUNS`), the builds and the two modes in
turn, both orders swapped every other round, so that all of them meet the same load. Each
build's ratio is taken within the round; the figures are median (min–max) over the rounds.

    bench/interactive_pairs.py build/release
    bench/interactive_pairs.py /tmp/old/build build/release --test capture --rounds 15

The builds should be Release builds (cmake --preset release).
"""
import argparse
import pathlib
import statistics
import tempfile

import measure  # bench/, the script's own directory, is first on sys.path

MODE_ENV = {False: {}, True: {"TARNTEST_INTERACTIVE": "1"}}


# Not measure.spread: this table's cells read "median (min–max)".
def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", type=pathlib.Path, help="build directories")
    parser.add_argument("--test", default="capture")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    figures = {build: ([], [], []) for build in args.builds}
    with tempfile.TemporaryDirectory() as work:
        for k in range(args.rounds):
            builds = args.builds if k % 2 == 0 else args.builds[::-1]
            modes = (False, True) if k % 2 == 0 else (True, False)
            for build in builds:
                ms = {mode: measure.hyperfine_ms([build / "mmtest", args.test], MODE_ENV[mode],
                                                 args.runs, 3, pathlib.Path(work))[0]
                      for mode in modes}
                plain, interactive, ratios = figures[build]
                plain.append(ms[False])
                interactive.append(ms[True])
                ratios.append(ms[True] / ms[False])
    print(f"`mmtest {args.test}`, {args.rounds} rounds of {args.runs} runs; median (min–max):")
    print()
    print("| build | non-interactive ms | interactive ms | interactive / non-interactive |")
    print("|---|---:|---:|---:|")
    for build, (plain, interactive, ratios) in figures.items():
        print(f"| {build} | {spread(plain)} | {spread(interactive)} | {spread(ratios)} |")


if __name__ == "__main__":
    main()
