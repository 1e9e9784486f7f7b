"""Runs mmtest (or mmtest_fake) as the report tests need it, and reads what it printed."""
import argparse
import os
import re
import shlex
import subprocess

# The summary line: "NAME: E tests executed, T marked as todo, F failure(s)."
SUMMARY = re.compile(rb"^(.*): (-?\d+) tests executed, (-?\d+) marked as todo, (-?\d+) failures?\.$")
# A failure line: "file.cpp:LINE: Test failed: message" (or without the message).
FAILURE = re.compile(rb"^([^:\n]+):(\d+): Test (?:failed|succeeded inside todo block)(?:: (.*))?$")

BASE_ENV = {k: v for k, v in os.environ.items()
            if not k.startswith(("TARNTEST_", "MMTEST_", "FAKE_", "MM_DEVICES"))}


def run(program, test, env=None, profile=None, stderr=subprocess.PIPE):
    """Runs `program test`; returns (stdout bytes, stderr bytes, exit code)."""
    full = dict(BASE_ENV)
    full["MM_DEVICES"] = profile or "default"
    full.update(env or {})
    done = subprocess.run([program, test], env=full, stdout=subprocess.PIPE, stderr=stderr,
                          timeout=600)
    return done.stdout, done.stderr, done.returncode


def summary(output):
    """(executed, todo, failures) of the summary line, the last line of the output."""
    line = output.rstrip(b"\n").split(b"\n")[-1]
    match = SUMMARY.match(line)
    assert match, "no summary line: %r" % line
    return tuple(int(match.group(i)) for i in (2, 3, 4))


def failure_lines(output):
    """[(file, line, message)] of every failure line, in order."""
    found = []
    for line in output.split(b"\n"):
        match = FAILURE.match(line)
        if match:
            found.append((match.group(1).decode(), int(match.group(2)), match.group(3) or b""))
    return found


def scenario(source_dir, name):
    """(test, env, profile) of a scenario case of tests/scenarios."""
    case_dir = os.path.join(source_dir, "tests", "scenarios", name)
    conf = {}
    with open(os.path.join(case_dir, "case.conf")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                conf[key] = " ".join(shlex.split(value))
    env = dict(word.split("=", 1) for word in shlex.split(conf.get("ENV", "")))
    profile = os.path.join(case_dir, "profile.toml")
    return conf["TEST"], env, profile if os.path.exists(profile) else None


def arguments(*extra):
    """The options every report test takes (--mmtest, --fake, --source, --work) and its own
    extra ones, all required; returns them and what is left for unittest."""
    parser = argparse.ArgumentParser()
    for name in ("mmtest", "fake", "source", "work") + extra:
        parser.add_argument("--" + name, required=True)
    return parser.parse_known_args()
