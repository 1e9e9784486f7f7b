#!/usr/bin/env python3
"""Plain `mmtest wave` and `mmtest capture` on a private PulseAudio and a private PipeWire,
for one or more builds, measured in pairs.

The script starts both servers (tests/pulse/server.sh, the tests' full layout) and stops
them at the end. In each round every build runs each test in one hyperfine batch on each
server (`hyperfine -N -w 3 -r RUNS`), the builds and the servers in turn, both orders
swapped every other round, so that all of them meet the same load. The PipeWire /
PulseAudio ratio is taken within the round; the figures are median (min–max) over rounds.

    bench/server_pairs.py build/release
    bench/server_pairs.py /tmp/old/build build/release --rounds 9 --runs 10

The builds should be Release builds (cmake --preset release) with libpulse.
"""
import argparse
import pathlib
import statistics
import subprocess
import tempfile

import measure  # bench/, the script's own directory, is first on sys.path

SERVERS = ("pulseaudio", "pipewire")
TESTS = ("wave", "capture")
SERVER_SCRIPT = measure.SOURCE_DIR / "tests" / "pulse" / "server.sh"


# Not measure.spread: this table's cells read "median (min–max)".
def spread(values, digits=1):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", type=pathlib.Path, help="build directories")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    # figures[build][test][server]: ms per round; ratios[build][test]: PipeWire / PulseAudio
    figures = {b: {t: {s: [] for s in SERVERS} for t in TESTS} for b in args.builds}
    ratios = {b: {t: [] for t in TESTS} for b in args.builds}
    with tempfile.TemporaryDirectory(prefix="mmpairs-", dir="/tmp") as work:
        work = pathlib.Path(work)
        dirs = {s: work / s for s in SERVERS}
        try:
            for server, path in dirs.items():
                subprocess.run(["bash", str(SERVER_SCRIPT), "start", str(path), "full", server],
                               check=True, stdout=subprocess.DEVNULL)
            for k in range(args.rounds):
                builds = args.builds if k % 2 == 0 else args.builds[::-1]
                servers = SERVERS if k % 2 == 0 else SERVERS[::-1]
                for build in builds:
                    for test in TESTS:
                        ms = {}
                        for server in servers:
                            env = {"MM_DEVICES": "pulse",
                                   "PULSE_SERVER": f"unix:{dirs[server]}/native"}
                            ms[server] = measure.hyperfine_ms([build / "mmtest", test], env,
                                                              args.runs, 3, work)[0]
                            figures[build][test][server].append(ms[server])
                        ratios[build][test].append(ms["pipewire"] / ms["pulseaudio"])
        finally:
            for path in dirs.values():
                subprocess.run(["bash", str(SERVER_SCRIPT), "stop", str(path)])
    print(f"Plain runs on the sound servers, {args.rounds} rounds of {args.runs} runs; "
          "median (min–max):")
    print()
    print("| build | test | PulseAudio ms | PipeWire ms | PipeWire / PulseAudio |")
    print("|---|---|---:|---:|---:|")
    for build in args.builds:
        for test in TESTS:
            f = figures[build][test]
            print(f"| {build} | {test} | {spread(f['pulseaudio'])} | {spread(f['pipewire'])} "
                  f"| {spread(ratios[build][test], 2)} |")
    if len(args.builds) > 1:
        # The last build against the first, on PulseAudio, within each round.
        first, last = args.builds[0], args.builds[-1]
        print()
        print(f"PulseAudio, {last} / {first} within each round:")
        for test in TESTS:
            r = [b / a for a, b in zip(figures[first][test]["pulseaudio"],
                                       figures[last][test]["pulseaudio"])]
            print(f"- {test}: {spread(r, 2)}")


if __name__ == "__main__":
    main()
