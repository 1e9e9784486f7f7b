"""The status line: on a terminal (a pseudo-terminal here) one line on standard error,
rewritten in place and erased at the end; nothing at all when standard error is no terminal,
and standard output the same either way."""
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import termios
import time
import unittest

import mmrun

ARGS = None
ERASE = b"\r\x1b[K"


def run_on_terminal(test, env=None, profile=None, stdout_too=False, columns=None, chunks=None):
    """Runs with standard error (and optionally standard output) on a pseudo-terminal;
    returns (what stdout got when it was a pipe, everything the terminal got, exit code).
    `columns` sets the terminal's width; `chunks`, a list, gets (time, bytes) as they came."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    full = dict(mmrun.BASE_ENV, MM_DEVICES=profile or "default", **(env or {}))
    process = subprocess.Popen([ARGS.mmtest, test], env=full, stderr=slave,
                               stdout=slave if stdout_too else subprocess.PIPE)
    os.close(slave)
    terminal = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        terminal += chunk
        if chunks is not None:
            chunks.append((time.monotonic(), chunk))
    out = b""
    if not stdout_too:
        out = process.stdout.read()
        process.stdout.close()
    code = process.wait(timeout=600)
    os.close(master)
    return out, terminal, code


def screen_lines(stream):
    """The lines a terminal shows for a stream: "\\r" goes back to the line's start and
    overwrites, ESC[K erases to the end of the line. The tty turns "\\n" into "\\r\\n"."""
    lines = []
    for raw in stream.replace(b"\r\n", b"\n").split(b"\n"):
        line, column = bytearray(), 0
        for part in re.split(rb"(\r|\x1b\[K)", raw):
            if part == b"\r":
                column = 0
            elif part == b"\x1b[K":
                del line[column:]
            else:
                line[column:column + len(part)] = part
                column += len(part)
        lines.append(bytes(line))
    return lines


class StatusLine(unittest.TestCase):
    def test_default_runs(self):
        for test in ("wave", "capture", "mixer"):
            with self.subTest(test=test):
                plain_out, plain_err, plain_code = mmrun.run(ARGS.mmtest, test)
                self.assertEqual(plain_err, b"", "nothing on stderr when it is no terminal")
                out, terminal, code = run_on_terminal(test)
                self.assertEqual((out, code), (plain_out, plain_code))
                # One line, rewritten in place, taken away at the end.
                self.assertTrue(terminal.startswith(b"\r" + test.encode() + b": "), terminal)
                self.assertTrue(terminal.endswith(ERASE), terminal[-40:])
                self.assertNotIn(b"\n", terminal)
                self.assertEqual(screen_lines(terminal), [b""])

    def test_a_longer_run_says_where_it_is(self):
        profile = os.path.join(ARGS.source, "tests", "reports", "realtime-quick.toml")
        out, terminal, code = run_on_terminal("wave", {"TARNTEST_INTERACTIVE": "1"}, profile)
        self.assertNotIn(b"\n", terminal)
        self.assertTrue(terminal.endswith(ERASE))
        drawn = [d for d in terminal.split(b"\r") if d and d != b"\x1b[K"]
        self.assertGreater(len(drawn), 5, drawn)
        for line in drawn:
            self.assertTrue(line.endswith(b"\x1b[K"), line)
            self.assertLessEqual(len(line) - 3, 78, line)
        text = b"\n".join(drawn).decode()
        self.assertIn("wave: device 0 (1 of 2) WAVE_FORMAT_PCM 22050x 8x1 plain", text)
        self.assertIn("wave: WAVE_MAPPER (2 of 2)", text)
        self.assertRegex(text, r"about \d+ s left")

    def test_counts_the_selected_devices(self):
        profile = os.path.join(ARGS.source, "tests", "reports", "realtime-quick.toml")
        _, terminal, _ = run_on_terminal("wave", {"TARNTEST_INTERACTIVE": "1",
                                                  "MMTEST_DEVICE": "mapper"}, profile)
        self.assertIn(b"wave: WAVE_MAPPER (1 of 1)", terminal)
        self.assertNotIn(b"device 0", terminal)

    def test_output_on_the_same_terminal_stays_clean(self):
        # The line is taken away before each line of the test, so no line carries a remnant.
        profile = os.path.join(ARGS.source, "tests", "reports", "realtime-quick.toml")
        _, terminal, _ = run_on_terminal("wave", {"TARNTEST_INTERACTIVE": "1"}, profile,
                                         stdout_too=True)
        lines = screen_lines(terminal)
        self.assertEqual(lines[-1], b"", "the status line is erased at the end")
        self.assertRegex(lines[-2], rb"^wave: \d+ tests executed")
        for line in lines[:-2]:
            self.assertRegex(line, rb"^wave\.cpp:\d+:", line)


class StatusLineInSight(unittest.TestCase):
    PROFILE = "realtime-quick.toml"

    def test_seen_while_the_test_waits(self):
        # Whenever the terminal has been still for a while (the test waits for a tone to end),
        # the line under the test's output is the status line; it was redrawn meanwhile.
        profile = os.path.join(ARGS.source, "tests", "reports", self.PROFILE)
        chunks = []
        run_on_terminal("wave", {"TARNTEST_INTERACTIVE": "1"}, profile, stdout_too=True,
                        chunks=chunks)
        stream, still = b"", []
        for (at, chunk), (next_at, _) in zip(chunks, chunks[1:] + [(None, None)]):
            stream += chunk
            if next_at is not None and next_at - at > 0.05:
                still.append(screen_lines(stream)[-1])
        self.assertGreater(len(still), 5, "the run has waits")
        for line in still:
            self.assertRegex(line, rb"^wave: (device 0|WAVE_MAPPER) \(\d of 2\)", line)
        # Redrawn while nothing else happened: the same place drawn again and again.
        drawn = [d.split(b",")[0] for d in b"".join(c for _, c in chunks).split(b"\r")
                 if d.startswith(b"wave: ")]
        repeats = sum(1 for a, b in zip(drawn, drawn[1:]) if a == b)
        self.assertGreater(repeats, 5)

    def test_cut_at_a_word_on_a_narrow_terminal(self):
        profile = os.path.join(ARGS.source, "tests", "reports", self.PROFILE)
        cuts = {40: b"wave: device 0 (1 of 2) WAVE_FORMAT_PCM", 25: b"wave: device 0 (1 of 2)"}
        for columns, cut in cuts.items():
            with self.subTest(columns=columns):
                _, terminal, _ = run_on_terminal("wave", {"TARNTEST_INTERACTIVE": "1"}, profile,
                                                 columns=columns)
                self.assertNotIn(b"\n", terminal)
                drawn = [d[:-3] for d in terminal.split(b"\r")
                         if d.endswith(b"\x1b[K") and d != b"\x1b[K"]
                for line in drawn:
                    self.assertLessEqual(len(line), columns - 1, line)
                    self.assertRegex(line, rb"^wave: (starting|device 0|WAVE_MAPPER)", line)
                    self.assertNotRegex(line, rb"[ ,]$", line)
                self.assertIn(cut, drawn)


if __name__ == "__main__":
    ARGS, rest = mmrun.arguments()
    unittest.main(argv=[sys.argv[0]] + rest)
