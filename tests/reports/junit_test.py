"""The JUnit file of MMTEST_JUNIT: written at the end of a run, parsed by a real XML parser,
its counts those of the summary line, and the console output the same as without it."""
import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import mmrun

ARGS = None


def parse(path):
    root = ET.parse(path).getroot()
    assert root.tag == "testsuites", root.tag
    suites = root.findall("testsuite")
    assert len(suites) == 1, len(suites)
    return suites[0]


def prop(case, name):
    for p in case.find("properties").findall("property"):
        if p.get("name") == name:
            return int(p.get("value"))
    raise AssertionError("no property " + name)


class JUnitFile(unittest.TestCase):
    def run_with_junit(self, program, test, env=None, profile=None):
        """Runs with and without MMTEST_JUNIT; both outputs and exit codes must agree."""
        plain = mmrun.run(program, test, env, profile)
        path = os.path.join(tempfile.mkdtemp(dir=ARGS.work), "junit.xml")
        with_env = dict(env or {}, MMTEST_JUNIT=path)
        reported = mmrun.run(program, test, with_env, profile)
        self.assertEqual(plain[0], reported[0], "standard output differs with MMTEST_JUNIT")
        self.assertEqual(plain[2], reported[2], "exit code differs with MMTEST_JUNIT")
        self.assertEqual(reported[1], b"")
        return reported[0], parse(path)

    def check_counts(self, output, suite, name):
        executed, todo, failures = mmrun.summary(output)
        self.assertEqual(suite.get("name"), name)
        self.assertEqual(
            (int(suite.get("tests")), int(suite.get("skipped")), int(suite.get("failures"))),
            (executed, todo, failures))
        cases = suite.findall("testcase")
        self.assertEqual(sum(prop(c, "runs") for c in cases), executed)
        self.assertEqual(sum(prop(c, "todo") for c in cases), todo)
        self.assertEqual(sum(prop(c, "failures") for c in cases), failures)
        sites = [(c.get("file"), int(c.get("line"))) for c in cases]
        self.assertEqual(len(sites), len(set(sites)), "one testcase per check site")

    def check_failures(self, output, suite):
        """Each site's failure elements are its failure lines, in order, up to the cap."""
        by_site = {}
        for file, line, message in mmrun.failure_lines(output):
            by_site.setdefault((file, line), []).append(message.decode("utf-8", "replace"))
        for case in suite.findall("testcase"):
            site = (case.get("file"), int(case.get("line")))
            wanted = by_site.pop(site, [])
            got = [f.get("message") for f in case.findall("failure")]
            self.assertEqual(got, [m for m in wanted[:len(got)]], site)
            self.assertEqual(len(got) + prop(case, "failure_messages_left_out"), len(wanted),
                             site)
            if wanted:
                self.assertTrue(case.get("name").startswith("%s:%d " % site))
        self.assertEqual(by_site, {}, "failure lines without a testcase")

    def test_default_runs(self):
        for test in ("wave", "capture", "mixer"):
            with self.subTest(test=test):
                output, suite = self.run_with_junit(ARGS.mmtest, test)
                self.check_counts(output, suite, test)
                self.assertGreater(len(suite.findall("testcase")), 10)
                # The traces of the run, as printed.
                traces = suite.find("system-out").text
                self.assertRegex(traces, r"\.cpp:\d+:found \d+ ")
                # Every testcase names an operation its messages name.
                names = [c.get("name").split(" ", 1)[1] for c in suite.findall("testcase")]
                self.assertTrue(any(n.startswith("wave") or n.startswith("mixer") for n in names))

    def test_scenarios_with_failures(self):
        for name in ("wave-badformat-announced", "wave-position-offset", "capture-busy",
                     "capture-short-recording", "mixer-readback-two-off", "mixer-write-refused"):
            with self.subTest(scenario=name):
                test, env, profile = mmrun.scenario(ARGS.source, name)
                output, suite = self.run_with_junit(ARGS.mmtest, test, env, profile)
                self.check_counts(output, suite, test)
                self.assertGreater(int(suite.get("failures")), 0)
                self.check_failures(output, suite)

    def test_argument_as_given_names_the_suite(self):
        output, suite = self.run_with_junit(ARGS.fake, "dir/wave.c", {"FAKE_PASS": "1"})
        self.check_counts(output, suite, "dir/wave.c")

    def test_todo_blocks_and_the_cap(self):
        env = {"FAKE_PASS": "2", "FAKE_FAIL": "30", "FAKE_TODO_FAIL": "3",
               "FAKE_TODO_PASS": "1", "FAKE_NOTE": "1"}
        output, suite = self.run_with_junit(ARGS.fake, "wave", env)
        self.check_counts(output, suite, "wave")
        self.check_failures(output, suite)
        cases = {c.get("name").split(" ", 1)[1]: c for c in suite.findall("testcase")}
        fail = cases["fail"]
        self.assertEqual(len(fail.findall("failure")), 20)
        self.assertEqual(prop(fail, "failure_messages_left_out"), 10)
        self.assertIn("10 more", fail.find("system-out").text)
        # Expected failures are skipped, unexpected passes failures.
        todo_fail = cases["todo fail"]
        self.assertEqual(todo_fail.findall("failure"), [])
        self.assertEqual(prop(todo_fail, "todo"), 3)
        self.assertIn("todo fail 1", todo_fail.find("skipped").text)
        todo_pass = cases["todo pass"]
        self.assertEqual(len(todo_pass.findall("failure")), 1)
        self.assertIsNone(todo_pass.find("skipped"))
        self.assertIn("note from wave", suite.find("system-out").text)

    def test_odd_names_stay_well_formed(self):
        # Markup characters, control characters and bytes that are no UTF-8 at all.
        text = b"dev <a&b> \"q\" 'a' \x01\x1b[31m \xff\xc3( \xed\xa0\x80 end"
        output, suite = self.run_with_junit(ARGS.fake, "wave", {"FAKE_FAIL_TEXT": text})
        (failure,) = suite.find("testcase").findall("failure")
        self.assertEqual(failure.get("message"),
                         "dev <a&b> \"q\" 'a' \\x01\\x1B[31m \\xFF\\xC3( \\xED\\xA0\\x80 end")
        profile = os.path.join(ARGS.source, "tests", "reports", "odd-names.toml")
        names = {"wave": 'A<B&C"D\'E\\x01F\\x1BG', "capture": "In <&> \\x07",
                 "mixer": 'Mix"er <&>\\x02'}
        for test, name in names.items():
            with self.subTest(test=test):
                output, suite = self.run_with_junit(ARGS.mmtest, test,
                                                    {"TARNTEST_INTERACTIVE": "1"}, profile)
                self.check_counts(output, suite, test)
                # The traces as printed, control characters shown as \xNN.
                traces = [line for line in output.split(b"\n")[:-2]
                          if not mmrun.FAILURE.match(line)]
                shown = [re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]",
                                lambda m: "\\x%02X" % ord(m.group()), line.decode())
                         for line in traces]
                self.assertEqual(suite.find("system-out").text.split("\n")[:-1], shown)
                self.assertIn(name, suite.find("system-out").text)

    def test_missing_directories_are_made(self):
        # As MMTEST_REPORT's are: every missing directory above the file.
        nested = os.path.join(ARGS.work, "made", "a", "b", "junit.xml")
        shutil.rmtree(os.path.join(ARGS.work, "made"), ignore_errors=True)
        out, err, code = mmrun.run(ARGS.fake, "wave", {"FAKE_FAIL": "1", "MMTEST_JUNIT": nested})
        self.assertEqual(err, b"")
        self.assertEqual(ET.parse(nested).getroot().tag, "testsuites")

    def test_unwritable_path_leaves_the_run_alone(self):
        plain = mmrun.run(ARGS.fake, "wave", {"FAKE_FAIL": "1"})
        # A directory cannot be made under a regular file.
        blocker = os.path.join(ARGS.work, "a-file")
        with open(blocker, "w") as f:
            f.write("x")
        unwritable = os.path.join(blocker, "dir", "junit.xml")
        out, err, code = mmrun.run(ARGS.fake, "wave",
                                   {"FAKE_FAIL": "1", "MMTEST_JUNIT": unwritable})
        self.assertEqual((out, code), (plain[0], plain[2]))
        self.assertIn(b"cannot write the JUnit file", err)
        self.assertFalse(os.path.exists(unwritable))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("mmtest", "fake", "source", "work"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)
