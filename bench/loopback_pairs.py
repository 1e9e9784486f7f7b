#!/usr/bin/env python3
"""What the loopback checks cost: interactive runs on the default profile against the same
profile without its loopback pair, measured in pairs.

In each round `mmtest TEST` runs in one hyperfine batch on the default profile and in one on
a copy of it without the pair (its `record = "loopback"` and `hears = ...` lines left out, so
that the headset's input records silence and the suites find no pair), both with
TARNTEST_INTERACTIVE=1 (`hyperfine -N -w 3 -r RUNS`), the two in turn and their order
swapped every other round. The ratio is taken within the round; the figures are median
(min–max) over the rounds.

    bench/loopback_pairs.py build/release
    bench/loopback_pairs.py build/release --tests wave --rounds 15

The build should be a Release build (cmake --preset release).
"""
import argparse
import pathlib
import re
import statistics
import tempfile

import measure  # bench/, the script's own directory, is first on sys.path

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAIR_LINE = re.compile(r'^\s*(record\s*=\s*"loopback"|hears\s*=\s*\d+)\s*(#.*)?$')


def without_pair(profile):
    lines = profile.read_text().splitlines(keepends=True)
    kept = [line for line in lines if not PAIR_LINE.match(line)]
    if len(lines) - len(kept) < 2:
        raise SystemExit(f"{profile}: no loopback pair to leave out")
    return "".join(kept)


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path, help="build directory")
    parser.add_argument("--tests", nargs="+", default=["wave", "capture"])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work_dir:
        work = pathlib.Path(work_dir)
        plain = work / "nopair.toml"
        plain.write_text(without_pair(ROOT / "profiles" / "default.toml"))
        profiles = {"without": str(plain), "with": "default"}
        rows = []
        for test in args.tests:
            ms = {name: [] for name in profiles}
            for k in range(args.rounds):
                order = list(profiles) if k % 2 == 0 else list(profiles)[::-1]
                for name in order:
                    env = {"TARNTEST_INTERACTIVE": "1", "MM_DEVICES": profiles[name]}
                    ms[name].append(measure.hyperfine_ms([args.build / "mmtest", test], env,
                                                         args.runs, 3, work)[0])
            ratios = [w / p for w, p in zip(ms["with"], ms["without"])]
            rows.append((test, ms["without"], ms["with"], ratios))
    print(f"interactive runs, {args.rounds} rounds of {args.runs} runs; median (min–max):")
    print()
    print("| test | without the pair ms | with it ms | with / without |")
    print("|---|---:|---:|---:|")
    for test, without, with_pair, ratios in rows:
        print(f"| {test} | {spread(without)} | {spread(with_pair)} | {spread(ratios)} |")


if __name__ == "__main__":
    main()
