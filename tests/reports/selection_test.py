"""Choosing what runs: MMTEST_DEVICE runs some devices (by id, by name, the mapper or not),
and their checks and messages are exactly those of a whole run; a selection that matches
nothing is one line and exit code 1. MMTEST_REPEAT runs the test N times, with a line per
pass and which checks failed in which passes."""
import os
import re
import sys
import unittest

import mmrun

ARGS = None
DEVICE_NOTE = re.compile(rb'^\w+\.cpp:\d+:  (\d+): "(.*)" \(')


def body(output):
    """The output without its summary line."""
    lines = output.split(b"\n")
    assert lines[-1] == b"" and mmrun.SUMMARY.match(lines[-2]), lines[-2:]
    return lines[:-2]


def walks_of(lines):
    """The lines of each walk over the devices: a new one at each "--- Testing" note."""
    walks = [[]]
    for line in lines:
        if b"--- Testing " in line and walks[-1]:
            walks.append([])
        walks[-1].append(line)
    return walks


class DeviceSelection(unittest.TestCase):
    def run_selected(self, test, selection, env=None, profile=None):
        out, err, code = mmrun.run(ARGS.mmtest, test, dict(env or {}, MMTEST_DEVICE=selection),
                                   profile)
        self.assertEqual(err, b"")
        return out, code

    def check_split(self, test, env=None, profile=None):
        """A whole run is its run-level lines, then each device's part; a run of one device
        is those same run-level lines and that device's part, to the byte."""
        whole, whole_code = mmrun.run(ARGS.mmtest, test, env, profile)[0::2]
        count = int(re.search(rb"found (\d+) \w+ devices", whole).group(1))
        parts = [str(i) for i in range(count)] + ([] if test == "mixer" else ["mapper"])
        runs = [self.run_selected(test, part, env, profile) for part in parts]
        if len(parts) == 1:
            self.assertEqual(runs[0], (whole, whole_code))
            return whole, runs
        # The mixer test walks its mixers twice (ANSI, then wide): each walk on its own.
        walks = [walks_of(body(out)) for out, _ in runs]
        whole_walks = walks_of(body(whole))
        for w, whole_walk in enumerate(whole_walks):
            bodies = [run_walks[w] for run_walks in walks]
            # The walk's own lines come before its first device and are the same in every run.
            common = (sum(len(b) for b in bodies) - len(whole_walk)) // (len(bodies) - 1)
            prefix = whole_walk[:common]
            for part, b in zip(parts, bodies):
                self.assertEqual(b[:common], prefix, part)
            self.assertEqual(prefix + [line for b in bodies for line in b[common:]], whole_walk)
        # Every device's failures are counted in its own run.
        self.assertGreaterEqual(sum(code for _, code in runs), whole_code)
        return whole, runs

    def test_each_device_alone_is_its_part_of_the_whole_run(self):
        for test in ("wave", "capture", "mixer"):
            with self.subTest(test=test):
                self.check_split(test)
        for name in ("wave-badformat-announced", "capture-busy", "mixer-readback-two-off"):
            with self.subTest(scenario=name):
                test, env, profile = mmrun.scenario(ARGS.source, name)
                whole, runs = self.check_split(test, env, profile)
                self.assertGreater(sum(mmrun.summary(out)[2] for out, _ in runs), 0)
        for test in ("wave", "capture"):
            with self.subTest(test=test + " interactive"):
                self.check_split(test, {"TARNTEST_INTERACTIVE": "1"})

    def test_by_name_and_lists(self):
        whole = mmrun.run(ARGS.mmtest, "wave")[0]
        names = [m.group(2).decode() for m in map(DEVICE_NOTE.match, whole.split(b"\n")) if m]
        one = self.run_selected("wave", "1")
        self.assertEqual(self.run_selected("wave", names[1]), one)
        # A list runs its devices in the order of a whole run, each once.
        both = body(self.run_selected("wave", "mapper,1,1")[0])
        first, mapper = body(one[0]), body(self.run_selected("wave", "mapper")[0])
        common = len(first) + len(mapper) - len(both)
        self.assertEqual(first[:common], mapper[:common])
        self.assertEqual(both, first + mapper[common:])

    def test_a_selection_that_matches_nothing(self):
        cases = {"9": b"3 output devices or the mapper", "no such device": b"output devices",
                 "mapper": b"mixers"}
        for selection, words in cases.items():
            with self.subTest(selection=selection):
                test = "mixer" if selection == "mapper" else "wave"
                out, err, code = mmrun.run(ARGS.mmtest, test, {"MMTEST_DEVICE": selection})
                self.assertEqual((out, code), (b"", 1))
                self.assertEqual(err.count(b"\n"), 1, err)
                self.assertIn(b"MMTEST_DEVICE=" + selection.encode() + b" matches none", err)
                self.assertIn(words, err)


class Repeat(unittest.TestCase):
    def test_passes_of_the_real_test(self):
        test, env, profile = mmrun.scenario(ARGS.source, "wave-badformat-announced")
        once, _, once_code = mmrun.run(ARGS.mmtest, test, env, profile)
        out, err, code = mmrun.run(ARGS.mmtest, test, dict(env, MMTEST_REPEAT="3"), profile)
        self.assertEqual(err, b"")
        lines = out.split(b"\n")
        executed, todo, failures = mmrun.summary(once)
        # Each pass is the single run's output, then its own line.
        single = body(once)
        per_pass = single + [b"wave: pass %d of 3: %d tests executed, %d marked as todo, "
                             b"%d failures." % (0, executed, todo, failures)]
        for i in range(3):
            chunk = lines[i * len(per_pass):(i + 1) * len(per_pass)]
            self.assertEqual(chunk[:-1], single, i)
            self.assertEqual(chunk[-1], per_pass[-1].replace(b"pass 0", b"pass %d" % (i + 1)))
        self.assertEqual(mmrun.summary(out), (3 * executed, 3 * todo, 3 * failures))
        self.assertEqual(code, min(255, 3 * failures))
        tail = lines[3 * len(per_pass):-2]
        self.assertEqual(tail[0], b"wave: checks that failed, by pass:")
        sites = {(f, l) for f, l, _ in mmrun.failure_lines(once)}
        self.assertEqual(len(tail) - 1, len(sites))
        for line in tail[1:]:
            self.assertRegex(line, rb"^  wave\.cpp:\d+ \w+: 3 of 3 passes \(1, 2, 3\)$")

    def test_which_checks_failed_in_which_passes(self):
        out, _, code = mmrun.run(ARGS.fake, "wave", {"MMTEST_REPEAT": "4", "FAKE_FLAKY": "2,4",
                                                     "FAKE_PASS": "1"})
        self.assertIn(b"wave: pass 1 of 4: 2 tests executed, 0 marked as todo, 0 failures.\n", out)
        self.assertIn(b"wave: pass 2 of 4: 2 tests executed, 0 marked as todo, 1 failure.\n", out)
        self.assertRegex(out, rb"\n  fake_suites\.cpp:\d+ flaky in run: 2 of 4 passes \(2, 4\)\n")
        self.assertEqual(mmrun.summary(out), (8, 0, 2))
        self.assertEqual(code, 2)
        out, _, code = mmrun.run(ARGS.fake, "wave", {"MMTEST_REPEAT": "2", "FAKE_PASS": "1"})
        self.assertIn(b"wave: no check failed in 2 passes\n", out)
        self.assertEqual(code, 0)

    def test_a_number_of_passes_that_is_none(self):
        for value in ("0", "-1", "two", "3x", "99999999999"):
            with self.subTest(value=value):
                out, err, code = mmrun.run(ARGS.fake, "wave", {"MMTEST_REPEAT": value})
                self.assertEqual((out, code), (b"", 1))
                self.assertIn(b"MMTEST_REPEAT=" + value.encode(), err)
        # Unset and empty are one pass, the run as it always was.
        plain = mmrun.run(ARGS.fake, "wave", {"FAKE_FAIL": "1"})
        self.assertEqual(mmrun.run(ARGS.fake, "wave", {"FAKE_FAIL": "1", "MMTEST_REPEAT": ""}),
                         plain)
        self.assertEqual(mmrun.run(ARGS.fake, "wave", {"FAKE_FAIL": "1", "MMTEST_REPEAT": "1"}),
                         plain)


if __name__ == "__main__":
    ARGS, rest = mmrun.arguments()
    unittest.main(argv=[sys.argv[0]] + rest)
