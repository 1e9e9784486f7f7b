"""The JSON result file of MMTEST_JSON: valid against docs/result.schema.json (checked by
python3-jsonschema), its counts those of the summary line and its testcases those of the
JUnit file; scripts/compare_results finds a planted regression and says what it fixed."""
import collections
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema
from lxml import etree

import mmrun

ARGS = None
SCHEMA = None


class JsonFile(unittest.TestCase):
    def run_with_json(self, program, test, env=None, profile=None, same_as_plain=True):
        """Runs with MMTEST_JSON and MMTEST_JUNIT, and (unless the run is on the real clock,
        whose output varies) without: output and exit code must not change."""
        work = tempfile.mkdtemp(dir=ARGS.work)
        paths = os.path.join(work, "result.json"), os.path.join(work, "junit.xml")
        reported = mmrun.run(program, test, dict(env or {}, MMTEST_JSON=paths[0],
                                                 MMTEST_JUNIT=paths[1]), profile)
        if same_as_plain:
            plain = mmrun.run(program, test, env, profile)
            self.assertEqual((plain[0], plain[2]), (reported[0], reported[2]))
        self.assertEqual(reported[1], b"")
        with open(paths[0], encoding="utf-8") as f:
            data = json.load(f)
        jsonschema.Draft7Validator(SCHEMA).validate(data)
        return reported[0], data, etree.parse(paths[1]).getroot().find("testsuite"), paths[0]

    def check_run(self, output, data, suite):
        executed, todo, failures = mmrun.summary(output)
        run = data["run"]
        self.assertEqual((run["checks"], run["checks_todo"], run["checks_failed"]),
                         (executed, todo, failures))
        sites = data["sites"]
        self.assertEqual(sum(s["runs"] for s in sites), executed)
        self.assertEqual(sum(s["failures"] for s in sites), failures)
        for s in sites:
            self.assertEqual(sum(u["runs"] for u in s["uses"]), s["runs"], s)
            self.assertEqual(sum(u["failures"] for u in s["uses"]), s["failures"], s)
        # The failure lines, by site, as the console printed them.
        printed = collections.Counter(("suites/" + f, l, m.decode("utf-8", "replace"))
                                      for f, l, m in mmrun.failure_lines(output))
        shown = collections.Counter((s["file"], s["line"], m) for s in sites
                                    for u in s["uses"] for m in u["messages"])
        self.assertEqual(shown, printed)
        self.assertEqual([(t["classname"], t["name"]) for t in data["testcases"]],
                         [(c.get("classname"), c.get("name")) for c in suite.findall("testcase")])
        self.assertEqual(sum(d["checks"] for d in data["devices"]) +
                         sum(u["runs"] for s in sites for u in s["uses"] if u["device"] == "run"),
                         executed)

    def test_runs_with_and_without_failures(self):
        cases = [("wave", {}, None), ("capture", {}, None), ("mixer", {}, None),
                 ("wave", {"TARNTEST_INTERACTIVE": "1"}, None)]
        cases += [mmrun.scenario(ARGS.source, name) for name in
                  ("wave-badformat-announced", "wave-done-never", "capture-busy",
                   "mixer-readback-two-off")]
        for test, env, profile in cases:
            with self.subTest(test=test, env=env, profile=profile):
                output, data, suite, _ = self.run_with_json(ARGS.mmtest, test, env, profile)
                self.check_run(output, data, suite)
                details = data["run"]["details"]
                self.assertEqual(details["devices"], "profile" if profile else "default")
                self.assertEqual(details["mode"], "interactive" if env.get(
                    "TARNTEST_INTERACTIVE") else "non-interactive")
                names = [d["capabilities"].get("name") for d in data["devices"]]
                self.assertTrue(all(names), names)
        # The tones' durations are measurements; a playback that never ended has none.
        output, data, _, _ = self.run_with_json(ARGS.mmtest,
                                                *mmrun.scenario(ARGS.source, "wave-done-never"))
        durations = [m for d in data["devices"] for m in d["measurements"]
                     if m["name"] == "duration"]
        self.assertEqual(sum(m["value"] is None for m in durations),
                         output.count(b"no buffer done notification"))

    def test_odd_names_and_bytes(self):
        text = b"dev \"q\" \\ \x01 \xff end"
        _, data, _, _ = self.run_with_json(ARGS.fake, "wave", {"FAKE_FAIL_TEXT": text})
        (site,) = data["sites"]
        self.assertEqual(site["uses"][0]["messages"], ['dev "q" \\ \\x01 \\xFF end'])

    def test_measurements_of_the_suites(self):
        _, data, _, _ = self.run_with_json(ARGS.fake, "wave", {"FAKE_MEASURE": "1"})
        (device,) = data["devices"]
        self.assertEqual(device["measurements"],
                         [{"item": "", "name": "latency", "value": 12.5, "unit": "ms"},
                          {"item": "tone loopback", "name": "level", "value": -3.25,
                           "unit": "dB"}])

    def test_testcase_times_are_the_platform_clocks(self):
        """A testcase's time is the platform clock's, from each of its checks' previous check:
        on simulated devices simulated time, the same in every run (the JUnit file's too), so
        the devices' testcases last as long as their playbacks at least; on the real clock,
        together no longer than the run."""
        env = {"TARNTEST_INTERACTIVE": "1"}
        quick = os.path.join(ARGS.source, "tests", "reports", "realtime-quick.toml")
        for profile in (None, quick):
            with self.subTest(profile=profile):
                _, data, suite, _ = self.run_with_json(ARGS.mmtest, "wave", env, profile,
                                                       same_as_plain=profile is None)
                times = {(t["classname"], t["name"]): t["time"] for t in data["testcases"]}
                self.assertEqual({(c.get("classname"), c.get("name")): float(c.get("time"))
                                  for c in suite.findall("testcase")},
                                 {name: round(time, 3) for name, time in times.items()})
                played = collections.Counter()
                for device in data["devices"]:
                    for m in device["measurements"]:
                        if m["name"] == "duration" and m["value"] is not None:
                            played["wave." + device["key"]] += m["value"] / 1000
                self.assertTrue(played)
                spent = collections.Counter()
                for (classname, _), time in times.items():
                    spent[classname] += time
                wall = data["run"]["seconds"]
                if profile is None:
                    for classname, seconds in played.items():
                        self.assertGreaterEqual(spent[classname], seconds, classname)
                    self.assertGreater(sum(times.values()), 100 * wall)
                    again = self.run_with_json(ARGS.mmtest, "wave", env)[1]["testcases"]
                    self.assertEqual({(t["classname"], t["name"]): t["time"] for t in again},
                                     times)
                else:
                    # A playback ends when its device says so: the platform clock may see it
                    # a millisecond earlier than the suite's measurement does.
                    for classname, seconds in played.items():
                        self.assertGreaterEqual(spent[classname], 0.95 * seconds, classname)
                    # The platform clock counts whole milliseconds: one more at most.
                    self.assertLessEqual(sum(times.values()), wall + 0.0015)

    def test_a_streams_underruns_are_a_measurement_of_its_cell(self):
        _, data, _, _ = self.run_with_json(ARGS.fake, "wave", {"FAKE_UNDERRUNS": "2"})
        (device,) = data["devices"]
        self.assertEqual(device["measurements"],
                         [{"item": "tone plain", "name": "underruns", "value": 2, "unit": ""}])

    def compare(self, old, new, *extra):
        done = subprocess.run([sys.executable, os.path.join(ARGS.source, "scripts",
                                                            "compare_results"), old, new, *extra],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.stdout.decode(), done.stderr.decode(), done.returncode

    def test_comparison_finds_a_planted_regression(self):
        env = {"TARNTEST_INTERACTIVE": "1"}
        profile = os.path.join(ARGS.source, "tests", "reports", "compare-%s.toml")
        _, _, _, before = self.run_with_json(ARGS.mmtest, "wave", env, profile % "before")
        _, _, _, after = self.run_with_json(ARGS.mmtest, "wave", env, profile % "after")
        out, _, code = self.compare(before, after)
        self.assertEqual(code, 1, out)
        lines = out.split("\n")
        start = lines.index("newly failing (3):")
        self.assertEqual(lines[start + 1:start + 4],
                         ["  wave.device_0 / WAVE_FORMAT_PCM 44100x16x2 %s: 1 of 2 checks failed"
                          % variant for variant in ("plain", "direct", "mapped")])
        self.assertIn("  wave.device_0 / WAVE_FORMAT_PCM 8000x 8x1 plain duration: "
                      "1000 ms -> 1050 ms", lines[:20])
        # The reference tone and the first tone of its format are told apart.
        self.assertIn("  wave.device_0 / WAVE_FORMAT_PCM 22050x 8x1 plain duration #2: "
                      "1000 ms -> 1050 ms", lines)
        self.assertNotIn("fixed", out)
        # The other way round it is a fix, and no failure.
        out, _, code = self.compare(after, before)
        self.assertEqual(code, 0, out)
        self.assertIn("fixed (3):", out)
        # Within the tolerance the durations did not change; a file with itself: no difference.
        out, _, code = self.compare(before, after, "--tolerance", "5")
        self.assertNotIn("measurements changed", out)
        self.assertEqual(self.compare(before, before)[0::2], ("no difference\n", 0))

    def test_comparison_refuses_what_is_no_result(self):
        _, _, _, good = self.run_with_json(ARGS.fake, "wave")
        bad = os.path.join(ARGS.work, "not-a-result.json")
        with open(bad, "w") as f:
            f.write('{"schema_version": 99}')
        for old, new in ((good, bad), (good, bad + ".missing")):
            out, err, code = self.compare(old, new)
            self.assertEqual((out, code), ("", 2))
            self.assertIn("compare_results: " + new, err)


if __name__ == "__main__":
    ARGS, rest = mmrun.arguments()
    os.makedirs(ARGS.work, exist_ok=True)
    with open(os.path.join(ARGS.source, "docs", "result.schema.json")) as f:
        SCHEMA = json.load(f)
    jsonschema.Draft7Validator.check_schema(SCHEMA)
    unittest.main(argv=[sys.argv[0]] + rest)
