#!/usr/bin/env python3
"""Measures a release build of mmtest and prints the figures as Markdown tables.

Called by bench/run after it has built the programs; see docs/performance.md.

Every ratio of two commands is paired: the two are measured in interleaved rounds (one
hyperfine batch of each, the order swapped every round), so that both meet the same load,
and the ratio is reported as min / median / max over the rounds. Peak memory comes from GNU
time (maximum resident set), the floor and the microbenchmarks from the Google Benchmark
programs in bench/, and instruction counts from callgrind, which repeat exactly and so give
ratios that the load of a shared machine does not blur.

Peak memory is measured twice: with the addresses randomised as a user's runs have them (the
median, min and max of several runs), and with address randomisation off (`setarch -R`),
where the same binary gives the same figure every run; `--baseline BUILD` sets another
build's figures beside this one's, both ways, in the same rounds.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

BENCH_DIR = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = BENCH_DIR.parent
TESTS = ("wave", "capture", "mixer")
MODES = (("non-interactive", {}), ("interactive", {"TARNTEST_INTERACTIVE": "1"}))

RUN_FACTOR = 6.0  # the three tests / the three tests on MM_DEVICES=none
FIXED_FACTOR = 2.5  # MM_DEVICES=none mmtest mixer / /bin/true
GROWTH_FACTOR = 4.2  # the largest device count / the one before it (256 / 64)
CAPTURE_BYTES_FACTOR = 3.0  # interactive capture's extra / T_bytes of its recordings
WAVE_FLOOR_FACTOR = 3.0  # plain wave / floor_bytes of its tones
REALTIME_TOLERANCE = 0.02
MEMORY_LIMIT_KIB = 6 * 1024  # every test, the default profile and the largest device count
NO_DEVICES = {"MM_DEVICES": "none"}
INTERACTIVE = dict(MODES)["interactive"]
# "Recording for 1 second at  8000x 8x1 ...": a buffer of one second in that format.
RECORDING = re.compile(r"Recording for 1 second at +(\d+)x *(\d+)x(\d+) ")


def run_env(extra):
    env = dict(os.environ)
    for key in ("TARNTEST_INTERACTIVE", "TARNTEST_DEBUG", "TARNTEST_REPORT_SUCCESS",
                "TARNTEST_PLATFORM", "MM_DEVICES"):
        env.pop(key, None)
    env.update(extra)
    return env


def hyperfine_ms(command, env, runs, warmup, work, ignore_failure=False, output="null"):
    """Median, minimum and maximum wall time in ms of `command` (a list, run without a shell
    in run_env(env)): one hyperfine batch of `runs` runs after `warmup` warm-up runs, its
    standard output to /dev/null or, with output="pipe", through a pipe. A run that fails
    stops the script unless `ignore_failure`."""
    out = work / "hyperfine.json"
    subprocess.run(
        ["hyperfine", "--shell=none", "--style=none", f"--output={output}", "--warmup",
         str(warmup), "--runs", str(runs), *(["--ignore-failure"] if ignore_failure else []),
         "--export-json", str(out), " ".join(map(str, command))],
        env=run_env(env), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = [t * 1000 for t in json.loads(out.read_text())["results"][0]["times"]]
    return statistics.median(times), min(times), max(times)


def mark(ok):
    return "met" if ok else "MISSED"


class Runner:
    def __init__(self, build, runs, work):
        self.mmtest = build / "mmtest"
        self.bench = build / "bench"
        self.runs = runs
        self.work = work

    def wall_ms(self, command, env, runs, output="null"):
        """Median, minimum and maximum wall time of `command` (a list) in ms."""
        # A failing test is timed all the same: section_default reports its exit code.
        return hyperfine_ms(command, env, runs, 1, self.work, ignore_failure=True, output=output)

    def test_ms(self, test, env, runs):
        return self.wall_ms([self.mmtest, test], env, runs)

    def paired(self, first, second, rounds, runs, output="null"):
        """Ratios first / second over interleaved rounds. Each side is a list of (command,
        env) whose medians are added; in each round every command of both sides is measured
        once (a hyperfine batch of `runs`), alternating sides, the order swapped every round."""
        ratios = []
        for k in range(rounds):
            sides = [(0, first), (1, second)]
            totals = [0.0, 0.0]
            jobs = []
            for i in range(max(len(first), len(second))):
                pair = [(side, items[i]) for side, items in sides if i < len(items)]
                jobs.extend(pair if k % 2 == 0 else pair[::-1])
            for side, (command, env) in jobs:
                totals[side] += self.wall_ms(command, env, runs, output)[0]
            ratios.append(totals[0] / totals[1])
        return ratios

    def paired_extra(self, above, below, rounds, runs, output="null"):
        """Ratios (above[0] - above[1]) / (below[0] - below[1]) over interleaved rounds: the
        four commands (command, env) measured once each round (a hyperfine batch of `runs`),
        the order reversed every other round."""
        ratios = []
        for k in range(rounds):
            jobs = [*above, *below]
            order = range(4) if k % 2 == 0 else reversed(range(4))
            ms = [0.0] * 4
            for i in order:
                ms[i] = self.wall_ms(jobs[i][0], jobs[i][1], runs, output)[0]
            ratios.append((ms[0] - ms[1]) / (ms[2] - ms[3]))
        return ratios

    def floor_command(self, name, sizes):
        """bench/floor_bytes over `sizes` (a list of byte counts, written to a file)."""
        path = self.work / f"{name}.sizes"
        path.write_text("".join(f"{n}\n" for n in sizes))
        return [self.bench / "floor_bytes", path]

    def tone_sizes(self):
        """The byte counts of the tones of a plain wave run, in its order."""
        out = subprocess.run([str(self.bench / "bench_tones"), "--list-bytes"], env=run_env({}),
                             check=True, capture_output=True, text=True).stdout
        return [int(n) for n in out.split()]

    def recording_sizes(self, env=None):
        """The buffers an interactive capture run records into: one second in each format
        it announces recording."""
        out = subprocess.run([str(self.mmtest), "capture"], env=run_env({**INTERACTIVE,
                             **(env or {})}), capture_output=True, text=True).stdout
        return [int(rate) * ((int(bits) + 7) // 8) * int(channels)
                for rate, bits, channels in RECORDING.findall(out)]

    def peak_kib(self, test, env, mmtest=None, fixed=False):
        """Maximum resident set of one run in KiB, and its exit code; with `fixed`, under
        `setarch -R` (no address randomisation), where it repeats exactly."""
        out = self.work / "time.txt"
        command = [str(mmtest or self.mmtest), test]
        if fixed:
            command = ["setarch", "-R", *command]
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(out), *command],
                              env=run_env(env), stdout=subprocess.DEVNULL)
        return int(out.read_text().split()[-1]), done.returncode

    def memory(self, test, env, runs):
        """Peak memory of `runs` runs (randomised addresses) and of one with fixed ones."""
        peaks = [self.peak_kib(test, env) for _ in range(runs)]
        return Memory([p for p, _ in peaks], self.peak_kib(test, env, fixed=True)[0],
                      peaks[-1][1])

    def profiles(self, sizes):
        """Profiles of bench/make_profile.py for each device count, by count."""
        paths = {}
        for n in sizes:
            path = self.work / f"devices-{n}.toml"
            if not path.exists():
                with open(path, "w") as out:
                    subprocess.run([sys.executable, str(BENCH_DIR / "make_profile.py"), str(n)],
                                   stdout=out, check=True)
            paths[n] = str(path)
        return paths

    def benchmark(self, program, args, env=None):
        """The JSON report of one Google Benchmark program."""
        out = self.work / f"{program}.json"
        subprocess.run([str(self.bench / program), f"--benchmark_out={out}",
                        "--benchmark_out_format=json", *args],
                       env=run_env(env or {}), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return json.loads(out.read_text())["benchmarks"]

    def callgrind(self, test, env, function=None):
        """Instructions of a whole run, and the inclusive share of `function` in them."""
        out = self.work / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        str(self.mmtest), test], env=run_env(env), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                 str(out)], capture_output=True, text=True, check=True).stdout
        total = int(re.search(r"^\s*([\d,]+)\s.*PROGRAM TOTALS", report, re.M).group(1)
                    .replace(",", ""))
        inner = None
        if function:
            found = re.search(r"^\s*([\d,]+) .*[:?]" + re.escape(function) + r"\(", report, re.M)
            inner = int(found.group(1).replace(",", "")) if found else 0
        return total, inner


class Memory:
    """Peak memory of one test and mode, KiB: `runs` with randomised addresses, `fixed` the
    figure with address randomisation off, `code` the last exit code."""

    def __init__(self, runs, fixed, code):
        self.runs, self.fixed, self.code = runs, fixed, code

    def median(self):
        return statistics.median(self.runs)

    def worst(self):
        return max(self.runs + [self.fixed])

    def cell(self):
        return (f"{self.median() / 1024:.2f} ({min(self.runs) / 1024:.2f}–"
                f"{max(self.runs) / 1024:.2f}), fixed {self.fixed / 1024:.2f}")


def memory_row(label, memories):
    """A target row: every figure of `memories` (a dict of labels to Memory) under the limit,
    in every run; the one with the largest run named with its figures."""
    worst = max(memories, key=lambda k: memories[k].worst())
    high = memories[worst]
    print(f"| {label} under {MEMORY_LIMIT_KIB // 1024} MiB in every run | highest {worst}: "
          f"{high.cell()} MiB | {mark(high.worst() < MEMORY_LIMIT_KIB)} |")


def aggregate(benchmarks, name):
    """The median of the repetitions of `name`, or its only run."""
    for b in benchmarks:
        if b["name"] == f"{name}_median":
            return b
    runs = [b for b in benchmarks if b["name"] == name]
    return runs[0] if runs else None


def repetitions(benchmarks, name):
    return [b["real_time"] for b in benchmarks
            if b["name"] == name and b.get("run_type") == "iteration"]


def machine_line():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = open("/proc/loadavg").read().split()[:3]
    commit = subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    return f"{os.cpu_count()} CPUs (nproc), {cpu}; load average {' '.join(load)}; commit {commit}"


def spread(ratios):
    return (f"{statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f}, "
            f"{len(ratios)} rounds)")


def budget_rows(r, rounds, output):
    """The two byte budgets as target rows, the runs' standard output to `output` (hyperfine
    --output: "pipe" as a reader of the output takes it, every note a write of its own, or
    "null")."""
    where = "through a pipe" if output == "pipe" else "to /dev/null"
    tones = r.tone_sizes()
    ratios = r.paired([([r.mmtest, "wave"], {})], [(r.floor_command("tones", tones), {})],
                      rounds, r.runs, output=output)
    print(f"| `mmtest wave` / `floor_bytes` of its {len(tones)} tones "
          f"({sum(tones) / 2**20:.1f} MiB), output {where}: at most {WAVE_FLOOR_FACTOR} | "
          f"{spread(ratios)} | {mark(statistics.median(ratios) <= WAVE_FLOOR_FACTOR)} |")
    recordings = r.recording_sizes()
    ratios = r.paired_extra([([r.mmtest, "capture"], INTERACTIVE), ([r.mmtest, "capture"], {})],
                            [(r.floor_command("recordings", recordings), {}),
                             (["/bin/true"], {})], rounds, r.runs, output=output)
    print(f"| interactive capture: (interactive - non-interactive) / T_bytes, T_bytes = "
          f"`floor_bytes` of its {len(recordings)} recordings ({sum(recordings) / 2**20:.1f} MiB) "
          f"- `/bin/true`, output {where}: at most {CAPTURE_BYTES_FACTOR} | "
          f"{spread(ratios)} | {mark(statistics.median(ratios) <= CAPTURE_BYTES_FACTOR)} |")


def section_default(r, floor_ms, rounds):
    print("## Whole runs on the default profile\n")
    print(f"{r.runs} runs each after one warm-up; peak memory the median (min–max) of "
          f"{r.runs} runs, and the figure with address randomisation off.\n")
    print("| test | mode | median ms | range ms | peak memory MiB | exit |")
    print("|---|---|---:|---:|---:|---:|")
    peaks = {}
    for test in TESTS:
        for mode, env in MODES:
            median, low, high = r.test_ms(test, env, r.runs)
            peaks[f"{test} {mode}"] = memory = r.memory(test, env, r.runs)
            print(f"| {test} | {mode} | {median:.1f} | {low:.1f}–{high:.1f} | "
                  f"{memory.cell()} | {memory.code} |")
    none_ms = r.test_ms("mixer", NO_DEVICES, r.runs)[0]
    true_ms = r.wall_ms(["/bin/true"], {}, r.runs)[0]
    print(f"| mixer | `MM_DEVICES=none` | {none_ms:.1f} | | | |")
    print(f"| `/bin/true` | | {true_ms:.1f} | | | |")
    print(f"\nFloor (generating the wave test's tones alone): {floor_ms:.1f} ms median.\n")

    print(f"Paired ratios: {rounds} interleaved rounds of {r.runs} runs of each command; "
          "median (min, max) over the rounds.\n")
    print("| target | figure | |")
    print("|---|---|---|")
    tests = [([r.mmtest, t], {}) for t in TESTS]
    empty = [([r.mmtest, t], NO_DEVICES) for t in TESTS]
    ratios = r.paired(tests, empty, rounds, r.runs)
    print(f"| the three tests / the three on `MM_DEVICES=none`: at most {RUN_FACTOR} | "
          f"{spread(ratios)} | {mark(statistics.median(ratios) <= RUN_FACTOR)} |")
    ratios = r.paired([([r.mmtest, "mixer"], NO_DEVICES)], [(["/bin/true"], {})], rounds, r.runs)
    print(f"| `MM_DEVICES=none mmtest mixer` / `/bin/true`: at most {FIXED_FACTOR} | "
          f"{spread(ratios)} | {mark(statistics.median(ratios) <= FIXED_FACTOR)} |")
    budget_rows(r, rounds, "pipe")
    memory_row("peak memory of every test and mode", peaks)
    print()


def section_floor(r):
    results = r.benchmark("bench_tones", ["--benchmark_repetitions=" + str(max(r.runs, 3))])
    times = repetitions(results, "BM_wave_test_tones/real_time")
    one = aggregate(results, "BM_wave_test_tones/real_time")
    print("## Floor: the wave test's tones alone\n")
    print(f"{int(one['tones'])} tones, {one['frames'] / 1e6:.2f} M frames, "
          f"{one['bytes'] / 2**20:.1f} MiB, generated and freed: median {one['real_time']:.1f} ms, "
          f"range {min(times):.1f}–{max(times):.1f} ms over {len(times)} repetitions.\n")
    return one["real_time"]


def section_growth(r, sizes, runs, rounds, callgrind):
    """The growth table: every test in both modes at each device count, wall time, peak
    memory and instructions; the last two counts' ratio paired, and the targets on it."""
    print("## Growth with the number of devices\n")
    print(f"Profiles from bench/make_profile.py with N devices of each kind; wall time the "
          f"median of {runs} runs, peak memory the median of {runs} runs and the figure with "
          f"address randomisation off, instructions from callgrind; {sizes[-1]} / {sizes[-2]} "
          f"in time paired over {rounds} interleaved rounds.\n")
    profiles = r.profiles(sizes)
    header = " | ".join(f"{n}" for n in sizes)
    print(f"| test | mode | figure | {header} | {sizes[-1]} / {sizes[-2]} |")
    print("|---|---|---|" + "---:|" * len(sizes) + "---|")
    worst = {"time": [], "instructions": []}
    largest = {}
    for test in TESTS:
        for mode, env in MODES:
            at = {n: {**env, "MM_DEVICES": profiles[n]} for n in sizes}
            medians = [r.test_ms(test, at[n], runs)[0] for n in sizes]
            peaks = [r.memory(test, at[n], runs) for n in sizes]
            ratios = r.paired([([r.mmtest, test], at[sizes[-1]])],
                              [([r.mmtest, test], at[sizes[-2]])], rounds, runs)
            worst["time"].append((statistics.median(ratios), test, mode, spread(ratios)))
            largest[f"{test} {mode}"] = peaks[-1]
            cells = " | ".join(f"{m:.1f}" for m in medians)
            print(f"| {test} | {mode} | ms | {cells} | {spread(ratios)} |")
            if callgrind:
                counts = [r.callgrind(test, at[n])[0] for n in sizes]
                ratio = counts[-1] / counts[-2]
                worst["instructions"].append((ratio, test, mode))
                cells = " | ".join(f"{c / 1e6:.1f} M" for c in counts)
                print(f"| {test} | {mode} | instructions | {cells} | {ratio:.2f} |")
            cells = " | ".join(f"{p.median() / 1024:.2f}" for p in peaks)
            print(f"| {test} | {mode} | peak MiB | {cells} | |")
            cells = " | ".join(f"{p.fixed / 1024:.2f}" for p in peaks)
            print(f"| {test} | {mode} | peak MiB, fixed addresses | {cells} | |")
    print()
    print("| target | figure | |")
    print("|---|---|---|")
    high = max(worst["time"])
    print(f"| every test and mode, {sizes[-1]} / {sizes[-2]} devices in time: at most "
          f"{GROWTH_FACTOR} | highest {high[1]} {high[2]}: {high[3]} | "
          f"{mark(all(t[0] <= GROWTH_FACTOR for t in worst['time']))} |")
    if callgrind:
        high = max(worst["instructions"])
        print(f"| every test and mode, {sizes[-1]} / {sizes[-2]} devices in instructions: at "
              f"most {GROWTH_FACTOR} | highest {high[1]} {high[2]}: {high[0]:.2f} | "
              f"{mark(high[0] <= GROWTH_FACTOR)} |")
    else:
        print(f"| {sizes[-1]} / {sizes[-2]} devices in instructions | not measured "
              "(--no-callgrind) | |")
    memory_row(f"peak memory at {sizes[-1]} devices, every test and mode,", largest)
    print()


def section_baseline(r, baseline, sizes, rounds):
    """Peak memory of this build against `baseline` (another build's mmtest) for every test
    and mode on the default profile and at each device count: the figures with fixed
    addresses, and `rounds` paired rounds with randomised ones (one run of each build a
    round, their order swapped every round), the difference taken within each round."""
    print(f"## Peak memory against {baseline}\n")
    print(f"Fixed: address randomisation off (`setarch -R`), where a binary gives the same figure "
          f"every run. Randomised: {rounds} rounds of one run of each build, in turn; the "
          "difference this − baseline is taken within each round: median (min, max). A figure "
          "counts as below when both the fixed figure and the median difference are.\n")
    print("| devices | test | mode | fixed, this / baseline MiB | randomised, this / baseline "
          "MiB | difference MiB | |")
    print("|---|---|---|---|---|---|---|")
    profiles = {"default": "", **r.profiles(sizes)}
    below, closest = 0, None
    for name, profile in profiles.items():
        for test in TESTS:
            for mode, env in MODES:
                env = {**env, "MM_DEVICES": profile} if profile else env
                fixed = [r.peak_kib(test, env, mmtest=m, fixed=True)[0]
                         for m in (r.mmtest, baseline)]
                runs = ([], [])
                for k in range(rounds):
                    order = (0, 1) if k % 2 == 0 else (1, 0)
                    for side in order:
                        runs[side].append(r.peak_kib(test, env, mmtest=(r.mmtest, baseline)[side])[0])
                diff = [a - b for a, b in zip(*runs)]
                ok = fixed[0] < fixed[1] and statistics.median(diff) < 0
                below += ok
                worst = max(fixed[0] - fixed[1], statistics.median(diff))
                if closest is None or worst > closest[0]:
                    closest = (worst, f"{name} {test} {mode}")
                print(f"| {name} | {test} | {mode} | {fixed[0] / 1024:.2f} / {fixed[1] / 1024:.2f}"
                      f" | {statistics.median(runs[0]) / 1024:.2f} / "
                      f"{statistics.median(runs[1]) / 1024:.2f} | "
                      f"{statistics.median(diff) / 1024:+.2f} ({min(diff) / 1024:+.2f}, "
                      f"{max(diff) / 1024:+.2f}) | {'below' if ok else 'NOT BELOW'} |")
    count = len(profiles) * len(TESTS) * len(MODES)
    print("\n| target | figure | |")
    print("|---|---|---|")
    print(f"| peak memory below the baseline's, every device count, test and mode | {below} of "
          f"{count} below; closest {closest[1]}: {closest[0] / 1024:+.2f} MiB | "
          f"{mark(below == count)} |")
    print()


def section_realtime(r, build):
    print("## Realtime clock: write to done of a 1 s buffer\n")
    results = r.benchmark("bench_realtime", ["--benchmark_repetitions=" + str(r.runs)])
    times = repetitions(results, "BM_realtime_write_to_done/iterations:1/manual_time")
    if times:
        median = statistics.median(times)
        off = abs(median - 1000) / 1000
        print(f"Virtual device, clock = \"realtime\": median {median:.2f} ms, range "
              f"{min(times):.2f}–{max(times):.2f} ms over {len(times)} buffers; "
              f"{off * 100:.2f}% from 1000 ms (target within {REALTIME_TOLERANCE * 100:.0f}%: "
              f"{mark(off <= REALTIME_TOLERANCE)}).\n")
    else:
        print("Virtual device: no figure (the benchmark skipped; run "
              f"{build}/bench/bench_realtime to see why).\n")

    # A sound-server benchmark is bench/pulse_NAME.sh, which starts a private server and
    # runs the program pulse_NAME of the build.
    scripts = sorted(BENCH_DIR.glob("pulse_*.sh"))
    if not scripts:
        print("Sound-server driver: skipped, no bench/pulse_*.sh benchmark in this tree.\n")
        return
    for script in scripts:
        program = build / "bench" / script.stem
        if not program.exists():
            print(f"Sound-server driver, {script.name}: skipped, {program.name} was not built "
                  "(no libpulse in the build).\n")
            continue
        out = r.work / f"{script.stem}.json"
        done = subprocess.run(["bash", str(script), str(build),
                               "--benchmark_filter=BM_WaveOutWriteToDone",
                               f"--benchmark_out={out}", "--benchmark_out_format=json"],
                              env=run_env({}), capture_output=True, text=True)
        if done.returncode == 77:
            reason = [line for line in done.stderr.splitlines() if "skipping" not in line]
            print(f"Sound-server driver, {script.name}: skipped, no server could be started"
                  f" ({reason[0] if reason else 'no reason given'}).\n")
            continue
        if done.returncode != 0 or not out.exists():
            print(f"Sound-server driver, {script.name}: failed (exit {done.returncode}):\n\n```")
            sys.stdout.write(done.stdout[-2000:] + done.stderr[-2000:])
            print("```\n")
            continue
        results = json.loads(out.read_text())["benchmarks"]
        print(f"Sound-server driver ({script.name}, private server), waveOutWrite to done:\n")
        # The program sets its own repetitions and reports only their aggregates.
        rows = {}
        for b in results:
            if b.get("run_type") == "aggregate":
                rows.setdefault(b["run_name"], {"label": b.get("label", "")})[b["aggregate_name"]] = b["real_time"]
        print("| format | median ms | stddev ms | off 1000 ms | |")
        print("|---|---:|---:|---:|---|")
        for name, row in rows.items():
            off = abs(row["median"] - 1000) / 1000
            print(f"| {row['label'] or name} | {row['median']:.1f} | {row.get('stddev', 0):.1f} | "
                  f"{off * 100:.2f}% | {mark(off <= REALTIME_TOLERANCE)} |")
        print()


def section_front(r):
    print("## The front's hot calls (default profile, output device 0)\n")
    results = r.benchmark("bench_front", ["--benchmark_repetitions=3"])
    print("| call | median ns | range ns |")
    print("|---|---:|---:|")
    names = []
    for b in results:
        if b.get("run_type") == "iteration" and b["name"] not in names:
            names.append(b["name"])
    for name in names:
        times = repetitions(results, name)
        print(f"| {name.removeprefix('BM_')} | {statistics.median(times):.1f} | "
              f"{min(times):.1f}–{max(times):.1f} |")
    print()


def section_callgrind(r):
    print("## Instruction counts (callgrind)\n")
    print("Exact and repeatable, free of the machine's load: where the time goes. The targets "
          "are judged on the paired wall times above; callgrind counts neither the kernel's "
          "work (exec, page faults) nor a large `memset` fairly (one instruction per byte).\n")
    print("| test | mode | instructions | ratio |")
    print("|---|---|---:|---|")
    counts = {}
    for test in TESTS:
        for mode, env in MODES:
            counts[(test, mode)] = r.callgrind(test, env)[0]
    for test in TESTS:
        for mode, _ in MODES:
            total = counts[(test, mode)]
            ratio = ("" if mode == "non-interactive" else
                     f"{total / counts[(test, 'non-interactive')]:.2f} × non-interactive")
            print(f"| {test} | {mode} | {total:,} | {ratio} |")
    empty = sum(r.callgrind(test, NO_DEVICES)[0] for test in TESTS)
    tests = sum(counts[(test, "non-interactive")] for test in TESTS)
    print(f"| the three | `MM_DEVICES=none` | {empty:,} | the three on the default profile: "
          f"{tests / empty:.2f} × |")
    print()


def layout_line(build):
    """Whether main/symbol_order.txt still lists the functions the runs execute (a function
    missing from it works, but lies among the code that runs seldom, and a run keeps more
    of the program's text resident)."""
    import symbol_order  # bench/, the script's own directory, is first on sys.path
    missing, executed_count = symbol_order.missing_from_list(build)
    state = ("up to date" if not missing else
             "rewrite it with bench/symbol_order.py and rebuild")
    shown = ", ".join(missing[:5]) + (", ..." if len(missing) > 5 else "")
    print(f"Code layout: {len(missing)} of {executed_count} functions executed are not in "
          f"main/symbol_order.txt{f' ({shown})' if missing else ''}: {state}.\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path, help="release build directory")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (default 5)")
    parser.add_argument("--rounds", type=int, default=7,
                        help="interleaved rounds per paired ratio (default 7)")
    parser.add_argument("--growth-runs", "--scaling-runs", dest="growth_runs", type=int, default=3,
                        help="runs per figure of the growth table (default 3)")
    parser.add_argument("--sizes", default="1,8,64,256",
                        help="device counts for the growth table (default 1,8,64,256)")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    parser.add_argument("--baseline", type=pathlib.Path,
                        help="another release build (its directory) to compare peak memory with")
    parser.add_argument("--memory", action="store_true",
                        help="only the peak memory against --baseline")
    parser.add_argument("--growth", action="store_true",
                        help="only the growth table with its targets")
    parser.add_argument("--budgets", action="store_true",
                        help="only the two byte budgets, output through a pipe and to /dev/null")
    args = parser.parse_args()
    sizes = [int(n) for n in args.sizes.split(",")]
    baseline = args.baseline.resolve() / "mmtest" if args.baseline else None
    if args.memory and not baseline:
        raise SystemExit("bench: --memory compares with a build: give --baseline BUILD")
    for tool in ("hyperfine", "/usr/bin/time", "setarch"):
        if not shutil.which(tool):
            raise SystemExit(f"bench: {tool} is missing; scripts/bootstrap bench installs it")

    with tempfile.TemporaryDirectory(prefix="mmtest-bench-") as work:
        r = Runner(args.build.resolve(), args.runs, pathlib.Path(work))
        print("# mmtest benchmarks\n")
        print(f"Machine: {machine_line()}.\n")
        callgrind = not args.no_callgrind and shutil.which("valgrind") is not None
        if callgrind:
            layout_line(args.build.resolve())
        else:
            print("Code layout: not checked (needs valgrind; --no-callgrind skips it).\n")
        if args.memory:
            section_baseline(r, baseline, sizes, args.rounds)
            return
        if args.growth:
            section_growth(r, sizes, args.growth_runs, args.rounds, callgrind)
            return
        if args.budgets:
            print(f"Paired: {args.rounds} interleaved rounds of {args.runs} runs of each "
                  "command; median (min, max) over the rounds.\n")
            print("| target | figure | |")
            print("|---|---|---|")
            for output in ("pipe", "null"):
                budget_rows(r, args.rounds, output)
            return
        floor_ms = section_floor(r)
        section_default(r, floor_ms, args.rounds)
        section_growth(r, sizes, args.growth_runs, args.rounds, callgrind)
        if baseline:
            section_baseline(r, baseline, sizes, args.rounds)
        section_realtime(r, args.build.resolve())
        section_front(r)
        if args.no_callgrind:
            print("Instruction counts: skipped (--no-callgrind).\n")
        elif not shutil.which("valgrind"):
            print("Instruction counts: skipped, valgrind is not installed.\n")
        else:
            section_callgrind(r)
        print(f"Load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}.")


if __name__ == "__main__":
    main()
