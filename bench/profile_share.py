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
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

BENCH_DIR = pathlib.Path(__file__).resolve().parent
TARGET = 0.10  # reading the profile / the mixer run


def run_env(profile):
    env = dict(os.environ)
    for key in ("TARNTEST_INTERACTIVE", "TARNTEST_DEBUG", "TARNTEST_REPORT_SUCCESS",
                "TARNTEST_PLATFORM"):
        env.pop(key, None)
    env["MM_DEVICES"] = str(profile)
    env["BENCH_PROFILE"] = str(profile)
    return env


def mixer_ms(build, profile, runs, work):
    """Median and fastest wall time of the mixer run in ms."""
    out = work / "hyperfine.json"
    subprocess.run(
        ["hyperfine", "-N", "--style=none", "--warmup", "3", "--runs", str(runs),
         "--export-json", str(out), f"{build / 'mmtest'} mixer"],
        env=run_env(profile), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = json.loads(out.read_text())["results"][0]["times"]
    return statistics.median(times) * 1000, min(times) * 1000


def reading_ms(build, profile):
    """The warm time of BM_ReadProfile (median and fastest of 5) and of BM_ReadProfileKept
    (median) in ms."""
    done = subprocess.run(
        [build / "bench" / "bench_profile", "--benchmark_filter=BM_ReadProfile",
         "--benchmark_repetitions=5", "--benchmark_format=json"],
        env=run_env(profile), check=True, capture_output=True, text=True)
    times = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[entry["time_unit"]]
            times.setdefault(entry["run_name"], []).append(entry["real_time"] * scale)
    read = times["BM_ReadProfile"]
    return statistics.median(read), min(read), statistics.median(times["BM_ReadProfileKept"])


def instructions(build, profile, work):
    """Instructions of the mixer run, and of them those of parse_profile (inclusive)."""
    out = work / "callgrind.out"
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", build / "mmtest",
         "mixer"], env=run_env(profile), check=True, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(out)], check=True,
                          capture_output=True, text=True).stdout
    count = lambda line: int(line.split()[0].replace(",", ""))
    total = next(count(l) for l in text.splitlines() if "PROGRAM TOTALS" in l)
    parse = next(count(l) for l in text.splitlines() if re.search(r"virt::parse_profile\(", l))
    return total, parse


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
                run, run_fastest = mixer_ms(build, profile, args.runs, work)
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
                total, parse = instructions(build, profile, work)
                print(f"| {name} | {total / 1e6:.2f} M | {parse / 1e6:.2f} M "
                      f"| {100 * parse / total:.1f}% |")


if __name__ == "__main__":
    main()
