#!/usr/bin/env python3
"""Writes main/symbol_order.txt: the functions of mmtest that its runs execute, for the linker
to lay out side by side.

A run maps the program's code in windows of 64 KiB or more (the kernel's fault-around and the
page cache's large folios), so the code a run needs, scattered over 2.5 MiB of text, kept most
of that text resident. Laid out together it is a few hundred KiB. The list comes from
callgrind runs of the three tests in both modes on the default profile and on a profile of
8 devices of each kind (bench/make_profile.py; `--devices 8,256` adds 256, for what only
large profiles run), grouped by the tests that run them.

    bench/symbol_order.py [BUILD]     BUILD: a release build (default build/release)

Run it again when the code has changed much: a function missing from the list still works,
it only lies among the code that runs seldom. `bench/symbol_order.py --check` prints how many
functions of those runs the list lacks, and changes nothing.
"""
import argparse
import collections
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

BENCH_DIR = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = BENCH_DIR.parent
ORDER_FILE = SOURCE_DIR / "main" / "symbol_order.txt"
TESTS = ("wave", "capture", "mixer")
HEADER = """\
# The functions of mmtest that its runs execute, laid out together by the linker (ld.lld
# --symbol-ordering-file; CMakeLists.txt). Written by bench/symbol_order.py: run it again
# rather than edit this list by hand.
"""
# "fn=(12) name", "cfn=(12)", "ob=(3) /path/mmtest": callgrind's compressed names.
NAMED = re.compile(r"^(c?)(fn|ob)=\((\d+)\)(?: (.*))?$")
# A callgrind name in a recursion cycle ends in 'N.
CYCLE = re.compile(r"'\d+$")


def executed(path):
    """The functions of mmtest that have cost in one callgrind file."""
    names = {"fn": {}, "ob": {}}
    current = {"fn": None, "ob": None}
    found = set()
    for line in open(path, errors="replace"):
        m = NAMED.match(line.rstrip("\n"))
        if m:
            called, kind, key, name = m.groups()
            if name:
                names[kind][key] = name
            if not called:
                current[kind] = names[kind].get(key)
            continue
        if line[:1] in "0123456789+-*" and current["fn"] and current["ob"] and \
                current["ob"].endswith("/mmtest"):
            found.add(CYCLE.sub("", current["fn"]))
    # Code without a symbol (callgrind names it by its address) cannot be placed by name.
    return {name for name in found if name != "(below main)" and not name.startswith("0x")}


def run(mmtest, test, env, out):
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                    f"--callgrind-out-file={out}", str(mmtest), test],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return executed(out)


def collect(build, jobs, sizes=(8,)):
    """How many runs execute each function, over every test, mode and profile (the default
    one and one of each of `sizes` devices of each kind), and which tests run it."""
    with tempfile.TemporaryDirectory(prefix="mmtest-order-") as work:
        work = pathlib.Path(work)
        profiles = []
        for size in sizes:
            profiles.append(work / f"devices-{size}.toml")
            with open(profiles[-1], "w") as out:
                subprocess.run([sys.executable, str(BENCH_DIR / "make_profile.py"), str(size)],
                               stdout=out, check=True)
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("TARNTEST_", "MM_DEVICES"))}
        runs = []
        for devices in (None, *profiles):
            for interactive in (False, True):
                for test in TESTS:
                    env = dict(base)
                    if devices:
                        env["MM_DEVICES"] = str(devices)
                    if interactive:
                        env["TARNTEST_INTERACTIVE"] = "1"
                    runs.append((test, env, work / f"callgrind.{len(runs)}.out"))
        counts = collections.Counter()
        tests = collections.defaultdict(set)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for (test, _, _), found in zip(runs, pool.map(lambda r: run(build / "mmtest", *r),
                                                          runs)):
                counts.update(found)
                for name in found:
                    tests[name].add(test)
        return counts, tests


def missing_from_list(build, jobs=4, sizes=(8,)):
    """The functions that the runs execute and the list lacks (sorted), and how many
    functions the runs execute."""
    counts, _ = collect(build, jobs, sizes)
    listed = {line.split("#")[0].strip() for line in ORDER_FILE.read_text().splitlines()}
    return sorted(set(counts) - listed), len(counts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", type=pathlib.Path,
                        default=SOURCE_DIR / "build" / "release")
    parser.add_argument("--check", action="store_true",
                        help="print how many executed functions the list lacks")
    parser.add_argument("--jobs", type=int, default=4, help="callgrind runs at once (default 4)")
    parser.add_argument("--devices", default="8",
                        help="device counts of the generated profiles run besides the default "
                        "one (default 8; 8,256 also meets what only large profiles run, in "
                        "some minutes)")
    args = parser.parse_args()
    sizes = [int(n) for n in args.devices.split(",")]
    if args.check:
        missing, executed_count = missing_from_list(args.build.resolve(), args.jobs, sizes)
        print(f"{len(missing)} of {executed_count} functions executed are not in "
              f"{ORDER_FILE.relative_to(SOURCE_DIR)}")
        for name in missing:
            print(f"  {name}")
        return
    counts, tests = collect(args.build.resolve(), args.jobs, sizes)
    # Grouped by the tests that run them, so that each test's code lies together: the mixer
    # test's own, what all three run, what capture and wave share, wave's own, capture's own
    # (a test's code spans only the groups it runs, but for capture wave's own code). Within
    # a group, met in the most runs first, then by name, so that the file changes little
    # between runs.
    groups = [{"mixer"}, {"mixer", "wave"}, {"mixer", "capture"}, set(TESTS),
              {"capture", "wave"}, {"wave"}, {"capture"}]
    order = sorted(counts, key=lambda name: (groups.index(tests[name]), -counts[name], name))
    ORDER_FILE.write_text(HEADER + "".join(f"{name}\n" for name in order))
    print(f"{ORDER_FILE.relative_to(SOURCE_DIR)}: {len(order)} functions")


if __name__ == "__main__":
    main()
