#!/usr/bin/env python3
"""check_sites.py on a tree of its own: two suites files, a stand-in mmtest that prints
failure lines, and scenario cases whose transcripts hold some of them.

Usage: check_sites_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

SUITE = """\
#define CHECK(c, ...) check(c, __VA_ARGS__)  // not a site
void one() {
    CHECK(a == b, "first %d\\n", 1);  // line 3
    // CHECK(x, "in a comment");
    const char* text = "CHECK(in a string)";
    CHECK(c == d,
          "second "
          "part %s\\n",
          name);  // lines 6 to 9
}
"""

# Prints a failure line for each line of FAIL_LINES (comma-separated), which the case's ENV sets.
FAKE_MMTEST = """\
#!/usr/bin/env bash
for line in ${FAIL_LINES//,/ }; do echo "demo.cpp:$line: Test failed: at $line"; done
echo "demo: 2 tests executed, 0 marked as todo, 0 failures."
"""


class CheckSites(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.root, "suites"))
        os.makedirs(os.path.join(self.root, "tests", "scenarios"))
        with open(os.path.join(self.root, "suites", "demo.cpp"), "w") as f:
            f.write(SUITE)
        shutil.copy(os.path.join(SOURCE_DIR, "tests", "scenarios", "run_scenarios.sh"),
                    os.path.join(self.root, "tests", "scenarios"))
        self.mmtest = os.path.join(self.root, "mmtest")
        with open(self.mmtest, "w") as f:
            f.write(FAKE_MMTEST)
        os.chmod(self.mmtest, 0o755)

    def tearDown(self):
        shutil.rmtree(self.root)

    def add_case(self, name, fail_lines, transcript_lines):
        case = os.path.join(self.root, "tests", "scenarios", name)
        os.makedirs(case)
        with open(os.path.join(case, "case.conf"), "w") as f:
            f.write(f'TEST=demo\nENV="FAIL_LINES={",".join(map(str, fail_lines))}"\n')
        with open(os.path.join(case, "expected.txt"), "w") as f:
            f.writelines(f"demo.cpp:NN: Test failed: at {line}\n" for line in transcript_lines)

    def run_check(self):
        result = subprocess.run(
            [sys.executable, os.path.join(SOURCE_DIR, "tests", "scenarios", "check_sites.py"),
             self.mmtest, self.root],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        return result.returncode, result.stdout

    def test_every_site_witnessed_passes(self):
        self.add_case("a", [3], [3])
        self.add_case("b", [8], [8])  # a line inside the second call's span
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn("2 of 2 check sites", out)

    def test_a_site_without_a_failure_is_named_with_its_message(self):
        self.add_case("a", [3], [3])
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("suites/demo.cpp:6: never shown failing: second part %s", out)
        self.assertNotIn("demo.cpp:3:", out)

    def test_a_failure_its_transcript_does_not_hold_is_no_witness(self):
        self.add_case("a", [3, 6], [3])
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("suites/demo.cpp:6: never shown failing", out)

    def test_excuses_cover_a_site_and_fail_once_stale(self):
        self.add_case("a", [3], [3])
        excuses = os.path.join(self.root, "tests", "scenarios", "unwitnessed.txt")
        with open(excuses, "w") as f:
            f.write("suites/demo.cpp | second part | needs two runs\n")
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn("1 excused", out)
        with open(excuses, "a") as f:
            f.write("suites/demo.cpp | first | no longer needed\n")
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("names no unwitnessed site", out)


if __name__ == "__main__":
    unittest.main()
