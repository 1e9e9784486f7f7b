"""The JUnit file of MMTEST_JUNIT: valid against the Jenkins JUnit schema, parsed by a real
XML parser; a testcase per device and operation or cell, named without line numbers, so that
a build whose checks all moved to other lines names every testcase the same; one failure
element per testcase holding all its messages; the console output the same as without it."""
import collections
import os
import re
import shutil
import sys
import tempfile
import unittest

from lxml import etree

import mmrun

ARGS = None
SCHEMA = None


def parse(path):
    document = etree.parse(path)
    if not SCHEMA.validate(document):
        raise AssertionError("%s is not valid against the Jenkins JUnit schema: %s"
                             % (path, SCHEMA.error_log))
    root = document.getroot()
    assert root.tag == "testsuites", root.tag
    suites = root.findall("testsuite")
    assert len(suites) == 1, len(suites)
    return suites[0]


def props(suite):
    return {p.get("name"): p.get("value") for p in suite.find("properties").findall("property")}


def message_lines(case):
    """The message lines of a testcase's one failure: "path:line: message"."""
    failures = case.findall("failure")
    if not failures:
        return []
    assert len(failures) == 1, "one failure element per testcase"
    lines = failures[0].text.split("\n")
    assert re.match(r"^\d+ of \d+ checks failed$", lines[0]), lines[0]
    return [l for l in lines[1:] if l and not l.endswith("more failures left out")]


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
        """tests and failures count testcases; the summary line's counts are properties."""
        executed, todo, failures = mmrun.summary(output)
        self.assertEqual(suite.get("name"), name)
        p = props(suite)
        self.assertEqual((int(p["checks"]), int(p["checks_todo"]), int(p["checks_failed"])),
                         (executed, todo, failures))
        cases = suite.findall("testcase")
        failed = [c for c in cases if c.find("failure") is not None]
        skipped = [c for c in cases if c.find("failure") is None and c.find("skipped") is not None]
        self.assertEqual((int(suite.get("tests")), int(suite.get("failures")),
                          int(suite.get("skipped"))), (len(cases), len(failed), len(skipped)))
        ids = [(c.get("classname"), c.get("name")) for c in cases]
        self.assertEqual(len(ids), len(set(ids)), "testcase names are unique")
        for classname, case_name in ids:
            self.assertNotRegex(case_name, r"\.cpp:\d+", "no line number in a name")
        for attribute in ("timestamp", "hostname", "time"):
            self.assertTrue(suite.get(attribute), attribute)

    def check_failures(self, output, suite):
        """The failure elements' lines are the run's failure lines with the file's path."""
        printed = collections.Counter()
        for file, line, message in mmrun.failure_lines(output):
            printed[(file, line, message.decode("utf-8", "replace"))] += 1
        shown = collections.Counter()
        left_out = 0
        for case in suite.findall("testcase"):
            for text in message_lines(case):
                match = re.match(r"^(?:pass \d+: )?([\w/]+/)?([\w.]+):(\d+): (.*)$", text, re.S)
                self.assertTrue(match, text)
                self.assertIn(match.group(1), ("suites/", "tests/support/"), text)
                shown[(match.group(2), int(match.group(3)), match.group(4))] += 1
            failure = case.find("failure")
            if failure is not None:
                found = re.search(r"(\d+) more failures left out", failure.text)
                left_out += int(found.group(1)) if found else 0
                first = message_lines(case)[0]
                self.assertEqual(failure.get("message"), first)
        self.assertEqual(shown - printed, collections.Counter(), "shown but not printed")
        self.assertEqual(sum((printed - shown).values()), left_out)

    def test_default_runs(self):
        for test in ("wave", "capture", "mixer"):
            with self.subTest(test=test):
                output, suite = self.run_with_junit(ARGS.mmtest, test)
                self.check_counts(output, suite, test + "@default")
                # The traces of the run, as printed.
                self.assertRegex(suite.find("system-out").text, r"\.cpp:\d+:found \d+ ")
                classes = {c.get("classname") for c in suite.findall("testcase")}
                self.assertIn(test + ".run", classes)
                expected = ({"mixer.mixer_0_ANSI", "mixer.mixer_0_wide"} if test == "mixer"
                            else {test + ".device_0", test + ".device_1", test + ".WAVE_MAPPER"})
                self.assertLessEqual(expected, classes)
                p = props(suite)
                self.assertEqual((p["devices"], p["argument"], p["mode"], p["passes"]),
                                 ("default", test, "non-interactive", "1"))
                self.assertTrue(p["version"])

    def test_scenarios_with_failures(self):
        for name in ("wave-badformat-announced", "wave-position-offset", "capture-busy",
                     "capture-short-recording", "mixer-readback-two-off", "mixer-write-refused"):
            with self.subTest(scenario=name):
                test, env, profile = mmrun.scenario(ARGS.source, name)
                output, suite = self.run_with_junit(ARGS.mmtest, test, env, profile)
                self.check_counts(output, suite, test + "@profile")
                self.assertGreater(int(suite.get("failures")), 0)
                self.check_failures(output, suite)
                self.assertEqual(props(suite)["profile"], profile)

    def test_names_survive_an_edit_above_the_checks(self):
        # mmtest_shifted is built from the same suites with lines added at their top.
        for name in ("wave-badformat-announced", "capture-busy", "mixer-readback-two-off"):
            with self.subTest(scenario=name):
                test, env, profile = mmrun.scenario(ARGS.source, name)
                _, suite = self.run_with_junit(ARGS.mmtest, test, env, profile)
                _, shifted = self.run_with_junit(ARGS.shifted, test, env, profile)

                def names(s):
                    return [(c.get("classname"), c.get("name"), c.find("failure") is not None)
                            for c in s.findall("testcase")]

                self.assertEqual(names(shifted), names(suite))

                def lines(s):
                    return [l for c in s.findall("testcase") for l in message_lines(c)]

                moved = [(a, b) for a, b in zip(lines(suite), lines(shifted)) if a != b]
                self.assertTrue(moved, "the shifted build's checks are on other lines")
                for a, b in moved:
                    self.assertEqual(re.sub(r":\d+:", ":N:", a, 1), re.sub(r":\d+:", ":N:", b, 1))

    def test_argument_as_given_is_a_property(self):
        output, suite = self.run_with_junit(ARGS.fake, "dir/wave.c", {"FAKE_PASS": "1"})
        self.check_counts(output, suite, "wave@default")
        self.assertEqual(props(suite)["argument"], "dir/wave.c")

    def test_todo_blocks_and_the_cap(self):
        env = {"FAKE_PASS": "2", "FAKE_FAIL": "30", "FAKE_TODO_FAIL": "3",
               "FAKE_TODO_PASS": "1", "FAKE_NOTE": "1"}
        output, suite = self.run_with_junit(ARGS.fake, "wave", env)
        self.check_counts(output, suite, "wave@default")
        self.check_failures(output, suite)
        cases = {c.get("name"): c for c in suite.findall("testcase")}
        fail = cases["fail"]
        self.assertEqual(len(message_lines(fail)), 20)
        self.assertIn("30 of 30 checks failed", fail.find("failure").text)
        self.assertIn("10 more failures left out", fail.find("failure").text)
        # Expected failures are skipped, unexpected passes failures.
        todo_fail = cases["todo fail"]
        self.assertEqual(todo_fail.findall("failure"), [])
        self.assertIn("todo fail 1", todo_fail.find("skipped").text)
        self.assertIn("3 failed inside a todo block", todo_fail.find("skipped").get("message"))
        todo_pass = cases["todo pass"]
        self.assertEqual(len(message_lines(todo_pass)), 1)
        self.assertIsNone(todo_pass.find("skipped"))
        self.assertIn("note from wave", suite.find("system-out").text)

    def test_odd_names_stay_well_formed(self):
        # Markup characters, control characters and bytes that are no UTF-8 at all.
        text = b"dev <a&b> \"q\" 'a' \x01\x1b[31m \xff\xc3( \xed\xa0\x80 end"
        output, suite = self.run_with_junit(ARGS.fake, "wave", {"FAKE_FAIL_TEXT": text})
        (failure,) = suite.find("testcase").findall("failure")
        self.assertEqual(failure.get("message"), "tests/support/fake_suites.cpp:%d: "
                         "dev <a&b> \"q\" 'a' \\x01\\x1B[31m \\xFF\\xC3( \\xED\\xA0\\x80 end"
                         % mmrun.failure_lines(output)[0][1])
        profile = os.path.join(ARGS.source, "tests", "reports", "odd-names.toml")
        names = {"wave": 'A<B&C"D\'E\\x01F\\x1BG', "capture": "In <&> \\x07",
                 "mixer": 'Mix"er <&>\\x02'}
        for test, name in names.items():
            with self.subTest(test=test):
                output, suite = self.run_with_junit(ARGS.mmtest, test,
                                                    {"TARNTEST_INTERACTIVE": "1"}, profile)
                self.check_counts(output, suite, test + "@odd-names")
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
        self.assertEqual(etree.parse(nested).getroot().tag, "testsuites")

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

    def test_the_schema_refuses_what_jenkins_refuses(self):
        # The schema itself: a testcase attribute Jenkins does not know, or a suite without
        # its counts, is refused, so a valid file means something.
        for bad in (b'<testsuites><testsuite name="a" tests="1" failures="0" errors="0">'
                    b'<testcase name="x" file="y"/></testsuite></testsuites>',
                    b'<testsuites><testsuite name="a" tests="1"><testcase name="x"/>'
                    b'</testsuite></testsuites>',
                    b'<testsuites><testsuite name="a" tests="1" failures="0" errors="0" '
                    b'time="1 s"/></testsuites>'):
            self.assertFalse(SCHEMA.validate(etree.fromstring(bad)), bad)


if __name__ == "__main__":
    ARGS, rest = mmrun.arguments("shifted")
    os.makedirs(ARGS.work, exist_ok=True)
    SCHEMA = etree.XMLSchema(etree.parse(os.path.join(os.path.dirname(__file__),
                                                      "jenkins-junit.xsd")))
    unittest.main(argv=[sys.argv[0]] + rest)
