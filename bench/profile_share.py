#!/usr/bin/env python3
"""The share of a run that reading its profile costs, measured in pairs.

Reading a profile of N devices of each kind (bench/make_profile.py N) is timed warm by
bench_profile (BM_ReadProfile: read, build the devices, free them), and the shortest run
the profile serves, `MM_DEVICES=FILE mmtest mixer`, by `hyperfine -N`. Both are measured in
each round, one right after the other, and the share is taken within the round, so that the
two meet the same load; the figures are min / median / max over the rounds.

With --before a second build directory is measured the same way in the same rounds, the
order of the two builds swapped every round, for a paired before and after. The share of
the fastest reading and the fastest run of each round is given too: on a shared machine a
burst of other load moves it less than the medians.

    bench/profile_share.py build/release
    bench/profile_share.py build/release --before /tmp/old/build/release --rounds 8
    bench/profile_share.py build/release --callgrind     also the instruction counts

The builds must be Release builds with bench_profile (cmake --preset release).
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile

import measure  # bench/, the script's own directory, is first on sys.path

BENCH_DIR = pathlib.Path(__file__).resolve().parent
TARGET = 0.10  # reading the profile / the mixer run


def profile_env(profile):
    """For measure.run_env: mmtest reads its devices from MM_DEVICES, bench_profile from
    BENCH_PROFILE."""
    return {"MM_DEVICES": str(profile), "BENCH_PROFILE": str(profile)}


def reading_ms(build, profile):
    """The warm time of BM_ReadProfile (median and fastest of 5) and of BM_ReadProfileKept
    (median) in ms."""
    done = subprocess.run(
        [build / "bench" / "bench_profile", "--benchmark_filter=BM_ReadProfile",
         "--benchmark_repetitions=5", "--benchmark_format=json"],
        env=measure.run_env(profile_env(profile)), check=True, capture_output=True, text=True)
    times = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[entry["time_unit"]]
            times.setdefault(entry["run_name"], []).append(entry["real_time"] * scale)
    read = times["BM_ReadProfile"]
    return statistics.median(read), min(read), statistics.median(times["BM_ReadProfileKept"])


# Not measure.spread: this table's cells read "median (min to max)", scaled.
def spread(values, digits, scale=1.0):
    values = sorted(v * scale for v in values)
    return (f"{statistics.median(values):.{digits}f} "
            f"({values[0]:.{digits}f} to {values[-1]:.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path, help="a Release build directory")
    parser.add_argument("--before", type=pathlib.Path, help="a second build, measured in pairs")
    parser.add_argument("--devices", type=int, default=64, help="devices of each kind (64)")
    parser.add_argument("--rounds", type=int, default=8, help="paired rounds (8)")
    parser.add_argument("--runs", type=int, default=20, help="hyperfine runs per round (20)")
    parser.add_argument("--callgrind", action="store_true", help="also count instructions")
    args = parser.parse_args()

    builds = {"after": args.build.resolve()}
    if args.before:
        builds = {"before": args.before.resolve(), **builds}
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        profile = work / f"{args.devices}.toml"
        profile.write_text(subprocess.run(
            [sys.executable, BENCH_DIR / "make_profile.py", str(args.devices)], check=True,
            capture_output=True, text=True).stdout)

        rows = {name: {"share": [], "fastest": [], "kept": [], "read": [], "run": []}
                for name in builds}
        for k in range(args.rounds):
            order = list(builds.items())
            if k % 2:
                order.reverse()
            for name, build in order:
                run, run_fastest, _ = measure.hyperfine_ms(
                    [build / "mmtest", "mixer"], profile_env(profile), args.runs, 3, work)
                read, read_fastest, kept = reading_ms(build, profile)
                row = rows[name]
                row["run"].append(run)
                row["read"].append(read)
                row["kept"].append(kept)
                row["share"].append(read / run)
                # Of the fastest of each within the round, which a burst of load moves less.
                row["fastest"].append(read_fastest / run_fastest)
            print(f"round {k + 1}: " + ", ".join(
                f"{name} {rows[name]['read'][-1]:.3f} / {rows[name]['run'][-1]:.2f} ms = "
                f"{100 * rows[name]['share'][-1]:.1f}%" for name in builds), file=sys.stderr)

        print(f"Reading a profile of {args.devices} devices of each kind "
              f"({profile.stat().st_size} bytes) against `MM_DEVICES=FILE mmtest mixer`, "
              f"{args.rounds} paired rounds, median (min to max):\n")
        print("| build | reading (BM_ReadProfile), ms | the same, kept, ms "
              "| mixer run, ms | share | share of the fastest |")
        print("|---|---|---|---|---|---|")
        for name, row in rows.items():
            share = statistics.median(row["share"])
            print(f"| {name} | {spread(row['read'], 3)} | {spread(row['kept'], 3)} "
                  f"| {spread(row['run'], 2)} | {spread(row['share'], 1, 100)}% "
                  f"({'met' if share <= TARGET else 'MISSED'}: at most {100 * TARGET:.0f}%) "
                  f"| {spread(row['fastest'], 1, 100)}% |")
        if args.callgrind:
            print("\n| build | mixer run, instructions | of which parse_profile | share |")
            print("|---|---|---|---|")
            for name, build in builds.items():
                total, parse = measure.Runner(build, args.runs, work).callgrind(
                    "mixer", profile_env(profile), "parse_profile")
                print(f"| {name} | {total / 1e6:.2f} M | {parse / 1e6:.2f} M "
                      f"| {100 * parse / total:.1f}% |")


if __name__ == "__main__":
    main()
