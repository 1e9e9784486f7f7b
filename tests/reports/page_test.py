"""The device report page of MMTEST_REPORT, rendered in headless Chromium: its matrix holds
the cells the run produced, its failures are the run's failure lines, its chart the tones'
durations and its tree the mixer's controls. Pages and screenshots stay in the build
directory (reports/pages/CASE/)."""
import collections
import os
import re
import sys
import unittest

import mmrun
import page

ARGS = None

# The capability bit of each standard format that has one: 11025, 22050, 44100, 48000 and
# 96000 Hz, each in mono and stereo at 8 and 16 bits.
RATES = [11025, 22050, 44100, 48000, 96000]
DEVICE_NOTE = re.compile(rb'^\w+\.cpp:\d+:  (\d+|WAVE_MAPPER): "(.*)" \(')
FORMATS_NOTE = re.compile(rb"^\w+\.cpp:\d+:     channels=\d+ formats=([0-9a-f]+)")
ROW = re.compile(r"^WAVE_FORMAT_PCM +(\d+)x *(\d+)x(\d+)$")
# A sound's figures in the trace at debug level 2, and as the page gives them.
SOUND_TRACE = re.compile(rb"^\w+\.cpp:\d+:(?:loopback|signal)\(\d+\): (?:recorded )? *(\d+)x *(\d+)x(\d+)"
                         rb"(?: \w+)? channel (\d+): ([\d.]+) Hz, (-?[\d.]+) dB, gap ([\d.]+) ms",
                         re.M)
SOUND_SHOWN = re.compile(r"channel (\d+): ([\d.]+) Hz, ([+-]?[\d.]+) dB[^,]*, gap ([\d.]+) ms")
OPEN_FAILURE = re.compile(r"^wave(?:In|Out)Open\((\w+)\): format=(\d+)x *(\d+)x(\d+) "
                          r"flags=([0-9a-f]+)\(.*\) rc=(\w+)")


def caps_bit(rate, bits, channels):
    if rate not in RATES or bits not in (8, 16) or channels not in (1, 2):
        return 0
    return 1 << (4 * RATES.index(rate) + (2 if bits == 16 else 0) + (1 if channels == 2 else 0))


def column_of(flags):
    if flags & 0x8:
        return "direct"
    if flags & 0x4:
        return "mapped"
    return "plain"


class ReportPage(unittest.TestCase):
    def make_page(self, case, test, env=None, profile=None, program=None):
        """Runs the test with MMTEST_REPORT; returns its output and the rendered page."""
        program = program or ARGS.mmtest
        plain = mmrun.run(program, test, env, profile)
        out_dir = os.path.join(ARGS.work, "pages", case)
        os.makedirs(out_dir, exist_ok=True)
        output, err, code = mmrun.run(program, test, dict(env or {}, MMTEST_REPORT=out_dir),
                                      profile)
        self.assertEqual((output, code), (plain[0], plain[2]), "the run changed with the page")
        self.assertEqual(err, b"")
        html = os.path.join(out_dir, test + ".html")
        with open(html, "rb") as f:
            source = f.read()
        # Self-contained: nothing is fetched from anywhere.
        self.assertNotRegex(source, rb"(?i)<(script|link|img|iframe)\b|url\(|https?:")
        dom = page.render(ARGS.chromium, html, os.path.join(out_dir, test + ".png"),
                          os.path.join(out_dir, test + "-narrow.png"))
        result = page.read(dom)
        self.check_frame(output, result, source)
        # axe-core finds nothing serious in the rendered page.
        self.assertTrue(os.path.exists(ARGS.axe), "no axe-core: run scripts/bootstrap")
        violations = page.axe_violations(ARGS.chromium, html, ARGS.axe,
                                         os.path.join(out_dir, test + ".axe.html"))
        serious = [v for v in violations if v["impact"] in ("serious", "critical")]
        self.assertEqual(serious, [], "axe-core on %s" % html)
        return output, result

    def check_frame(self, output, result, source):
        """What every page has: a main landmark and a viewport, the run's details, and an
        overview with a row and a link per device section; every failure open, with its
        source file and line."""
        self.assertTrue(result.has_main)
        self.assertEqual(result.viewport, "width=device-width, initial-scale=1")
        for name in ("test", "devices", "mode", "version", "host", "started"):
            self.assertTrue(result.details.get(name), name)
        self.assertEqual([r["device"] for r in result.overview],
                         [s.name for s in result.sections])
        for i, (row, section) in enumerate(zip(result.overview, result.sections)):
            self.assertEqual(row["link"], "#device-%d" % i)
            self.assertIn(b'id="device-%d"' % i, source)
            self.assertEqual(int(row["tds"][3]), len(section.failures), section.name)
            self.assertEqual(row["tds"][1], "FAIL" if section.failures else "PASS")
        self.assertEqual(result.closed_failures, 0, "every failure is shown open")
        printed = collections.Counter(
            ("suites/%s:%d" % (file, line), message.decode("utf-8", "replace"))
            for file, line, message in mmrun.failure_lines(output))
        self.assertEqual(collections.Counter(result.failure_sites), printed)

    def check_failures_shown(self, output, shown):
        """The page's failure texts are exactly the run's failure lines."""
        printed = [m.decode("utf-8", "replace") for _, _, m in mmrun.failure_lines(output)]
        self.assertEqual(collections.Counter(shown), collections.Counter(printed))

    def check_wave_matrix(self, output, result, test):
        devices = [(m.group(1).decode(), m.group(2).decode()) for m in
                   map(DEVICE_NOTE.match, output.split(b"\n")) if m]
        formats = [int(m.group(1), 16) for m in
                   map(FORMATS_NOTE.match, output.split(b"\n")) if m]
        self.assertEqual(len(devices), len(formats))
        self.assertEqual([(s.name, s.fields["name"]) for s in result.sections],
                         [("WAVE_MAPPER" if d == "WAVE_MAPPER" else "device " + d, name)
                          for d, name in devices])
        for section, dwformats in zip(result.sections, formats):
            mapper = section.name == "WAVE_MAPPER"
            self.assertEqual(int(section.fields["dwFormats"], 16), dwformats)
            columns = ["plain", "direct"] + ([] if mapper else ["mapped"])
            # The standard rows are the plain PCM ones opened in every variant; the impossible
            # formats are PCM too, but opened direct only.
            standard = collections.defaultdict(list)
            plain_rows = {c["row"] for c in section.cells if c["column"] == "plain"}
            for cell in section.cells:
                match = ROW.match(cell["row"])
                if match and cell["row"] in plain_rows:
                    standard[tuple(map(int, match.groups()))].append(cell)
            self.assertEqual(len(standard), 29, section.name)
            for (rate, bits, channels), cells in standard.items():
                self.assertEqual(sorted(c["column"] for c in cells), sorted(columns))
                bit = caps_bit(rate, bits, channels)
                announced = "n/a" if bit == 0 else "yes" if dwformats & bit else "no"
                for cell in cells:
                    self.assertEqual(cell["announced"], announced, (section.name, cell))
            guarded = [c for c in section.cells if c["row"].endswith("(guarded record)")]
            self.assertEqual(sorted(c["column"] for c in guarded), sorted(columns))
            # The impossible formats and the six special ones, each once with a direct open.
            others = [c for c in section.cells
                      if c not in guarded and not (ROW.match(c["row"]) and c["row"] in plain_rows)]
            direct = [c for c in others if c["column"] == "direct"]
            self.assertEqual(len(direct), (2 if test == "wave" else 1) + 6, section.name)

    def test_default_profile_pages(self):
        for test in ("wave", "capture"):
            with self.subTest(test=test):
                output, result = self.make_page("default", test)
                self.check_wave_matrix(output, result, test)
                for section in result.sections:
                    self.assertEqual({c["checks"] for c in section.cells}, {"pass"})
                    self.assertEqual({c["result"] for c in section.cells} -
                                     {"MMSYSERR_NOERROR", "WAVERR_BADFORMAT"}, set())
        output, result = self.make_page("default", "mixer")
        count = int(re.search(rb"found (\d+) Mixer devices", output).group(1))
        self.assertEqual([s.name for s in result.sections],
                         ["mixer %d (%s)" % (i, form) for form in ("ANSI", "wide")
                          for i in range(count)])
        for section in result.sections:
            changed = [n for n in section.nodes if n["came_back"] is not None]
            self.assertGreater(len(changed), 0, section.name)
            self.assertEqual({n["came_back"] for n in changed}, {"yes"})

    def test_scenario_pages_with_failures(self):
        for name in ("wave-badformat-announced", "capture-busy", "mixer-readback-two-off"):
            with self.subTest(scenario=name):
                test, env, profile = mmrun.scenario(ARGS.source, name)
                output, result = self.make_page(name, test, env, profile)
                shown = result.run_failures + [f for s in result.sections for f in s.failures]
                self.check_failures_shown(output, shown)
                self.assertGreater(len(shown), 0)
                for _, _, message in mmrun.failure_lines(output):
                    match = OPEN_FAILURE.match(message.decode())
                    if not match:
                        continue
                    device, rate, bits, channels, flags, rc = match.groups()
                    section = next(s for s in result.sections if s.name.endswith(" " + device))
                    cells = [c for c in section.cells
                             if c["row"] == "WAVE_FORMAT_PCM %sx%2sx%s" % (rate, bits, channels)
                             and c["column"] == column_of(int(flags, 16))]
                    self.assertTrue(cells, message)
                    self.assertTrue(all(c["checks"] == "fail" and c["result"] == rc
                                        for c in cells), cells)
                if test == "wave":
                    self.check_wave_matrix(output, result, test)
                if test == "mixer":
                    not_back = re.findall(rb"control \d+ \((.*?)\) was not put back", output)
                    came_back_no = [n["name"] for s in result.sections for n in s.nodes
                                    if n["came_back"] == "NO"]
                    self.assertEqual(sorted(came_back_no), sorted(n.decode() for n in not_back))

    def test_interactive_tone_chart(self):
        # At debug level 2 the run prints each tone's measured duration.
        output, result = self.make_page("interactive", "wave",
                                        {"TARNTEST_INTERACTIVE": "1", "TARNTEST_DEBUG": "2"})
        printed = [int(d) for d in re.findall(rb":sound duration=(-?\d+)", output)]
        shown = [t for s in result.sections for t in s.timings]
        self.assertGreater(len(shown), 100)
        self.assertEqual([int(t["tds"][2].split()[0]) for t in shown], printed)
        self.assertEqual({t["tds"][4] for t in shown}, {"inside"})
        self.assertEqual({t["class"] for t in shown}, {"pass"})
        # The position checks of each playback are listed beside its bar, and every bar says
        # in words what it shows.
        self.assertTrue(all("waveOutGetPosition: 16 of 16 passed" in t["tds"][6] for t in shown))
        for t in shown:
            self.assertEqual(t["svg"], "measured %s against a window of %s" % (
                t["tds"][2], t["tds"][3]))
        # What the headset's loopback input heard of each tone is beside its bar.
        self.check_sound_shown(output, [(t["row"], t["tds"][7]) for t in shown])

    def check_sound_shown(self, output, rows):
        """The sound's figures that the trace prints are on the page, in the same order: each
        channel's frequency, level and longest gap beside its format. `rows`: (row, text)."""
        printed = [(int(rate), int(bits), int(channels), int(channel), float(hz), float(db),
                    float(gap)) for rate, bits, channels, channel, hz, db, gap
                   in SOUND_TRACE.findall(output)]
        shown = []
        for row, words in rows:
            rate, bits, channels = map(int, re.search(r"(\d+)x *(\d+)x(\d+)", row).groups())
            shown += [(rate, bits, channels, int(channel), float(hz), float(db), float(gap))
                      for channel, hz, db, gap in SOUND_SHOWN.findall(words)]
        self.assertGreater(len(printed), 50)
        self.assertEqual(shown, printed)

    def test_interactive_recordings(self):
        # Input 1 hears the headset's output; inputs 0 and 2 are given their signal.
        output, result = self.make_page("recordings", "capture", {
            "TARNTEST_INTERACTIVE": "1", "TARNTEST_DEBUG": "2",
            "MMTEST_INPUT_SIGNAL": "0=tone:440:-6,2=tone:1000:-12"})
        rows = [(r["row"], r["tds"][2]) for s in result.sections for r in s.recordings]
        self.check_sound_shown(output, rows)
        against = {s.name: {w for r in s.recordings for w in
                            re.findall(r"dB of ([a-z ]+),", r["tds"][2])}
                   for s in result.sections}
        self.assertEqual(against, {"device 0": {"the stated level"},
                                   "device 1": {"what was played"},
                                   "device 2": {"the stated level"}, "WAVE_MAPPER": set()})

    def test_chart_of_playbacks_that_went_wrong(self):
        # Positions off: the durations are inside, but the rows are not green.
        test, env, profile = mmrun.scenario(ARGS.source, "wave-position-offset")
        _, result = self.make_page("wave-position-offset", test, env, profile)
        failed = [t for s in result.sections for t in s.timings if t["checks"] == "fail"]
        self.assertTrue(failed)
        for t in failed:
            self.assertEqual(t["class"], "fail")
            self.assertEqual(t["tds"][4], "inside, checks FAILED")
        # A playback whose end never came has its row.
        test, env, profile = mmrun.scenario(ARGS.source, "wave-done-never")
        output, result = self.make_page("wave-done-never", test, env, profile)
        never = [t for s in result.sections for t in s.timings if t["tds"][4].startswith("NEVER")]
        lost = re.findall(rb"no buffer done notification within (\d+) ms", output)
        self.assertEqual(len(never), len(lost))
        self.assertTrue(never)
        for t, waited in zip(never, lost):
            self.assertEqual(t["tds"][2], "no end within %s ms" % waited.decode())
            self.assertEqual(t["class"], "fail")
        # Durations off the chart are said to be so, and point off its ends.
        profile = os.path.join(ARGS.source, "tests", "reports", "off-the-chart.toml")
        _, result = self.make_page("off-the-chart", "wave", {"TARNTEST_INTERACTIVE": "1"},
                                   profile)
        for section, words in zip(result.sections, ("above", "below")):
            self.assertTrue(section.timings, section.name)
            for t in section.timings:
                self.assertTrue(t["tds"][2].endswith(" ms (%s the chart)" % words), t)
                self.assertEqual((t["tds"][4][:7], t["class"]), ("OUTSIDE", "fail"))
                self.assertIn("(%s the chart)" % words, t["svg"])

    def test_measurements(self):
        _, result = self.make_page("measurements", "wave", {"FAKE_MEASURE": "1"},
                                   program=ARGS.fake)
        (section,) = result.sections
        self.assertEqual(section.measurements, [["the device", "latency", "12.5 ms"],
                                                ["tone loopback", "level", "-3.25 dB"]])

    def test_odd_names(self):
        profile = os.path.join(ARGS.source, "tests", "reports", "odd-names.toml")
        output, result = self.make_page("odd-names", "wave", {}, profile)
        self.assertEqual(result.sections[0].heading,
                         'device 0: A<B&C"D\'E\\x01F\\x1BGxxxxxxxxxxxxxxxxx')
        output, result = self.make_page("odd-names", "mixer", {}, profile)
        self.assertEqual([n["name"] for n in result.sections[0].nodes],
                         ["Dest <&> \\x03", "Src <&> \\x05", "Vol <&> \\x04"])


if __name__ == "__main__":
    ARGS, rest = mmrun.arguments("chromium", "axe")
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)
