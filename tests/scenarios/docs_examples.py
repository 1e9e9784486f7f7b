#!/usr/bin/env python3
"""Runs every example profile of docs/profiles.md and holds it to what the text claims.

Each ```toml block there is a whole profile, followed by one or more claim lines:

    > `mmtest wave` on this profile: 2 failures; its output shows `TEXT` and `TEXT`.
    > `TARNTEST_INTERACTIVE=1 mmtest capture` on this profile: 0 failures.

The profile is written to a directory of its own (files it writes stay there), mmtest runs
with MM_DEVICES naming it, the TARNTEST_ variables unset but those the claim sets, and the
summary's failure count and each quoted text must be what the claim says. A block without a
claim fails too.

    docs_examples.py MMTEST SOURCE_DIR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"```toml\n(.*?)```\n", re.S)
CLAIM = re.compile(
    r"> `((?:[A-Z_]+=\S* )*)mmtest (wave|capture|mixer)` on this profile: (\d+) failures?"
    r"(?:; its output shows (.*))?\.\s*$")
QUOTED = re.compile(r"`([^`]+)`")
SUMMARY = re.compile(rb"^(?:wave|capture|mixer): \d+ tests executed, \d+ marked as todo, "
                     rb"(\d+) failures?\.$", re.M)


def claims_after(text, end):
    """The claim lines right after a block (blank lines between are skipped)."""
    claims = []
    for line in text[end:].split("\n"):
        if not line.strip() and not claims:
            continue
        if not line.startswith("> `"):
            break
        claims.append(line)
    return claims


def check(mmtest, profile, claim, number):
    """What is wrong with one claim, or None."""
    parsed = CLAIM.match(claim)
    if not parsed:
        return f"example {number}: a claim not in the form of the others: {claim}"
    settings, test, failures, shows = parsed.groups()
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNTEST_")}
    for setting in settings.split():
        name, value = setting.split("=", 1)
        env[name] = value
    with tempfile.TemporaryDirectory() as work:
        path = pathlib.Path(work) / "example.toml"
        path.write_text(profile)
        env["MM_DEVICES"] = str(path)
        run = subprocess.run([mmtest, test], cwd=work, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
    out = run.stdout
    summary = SUMMARY.search(out)
    head = f"example {number}, {settings}mmtest {test}"
    if not summary:
        return f"{head}: no summary line; the output ends:\n" + out[-600:].decode(errors="replace")
    if summary.group(1).decode() != failures:
        return f"{head}: {summary.group(1).decode()} failures, the text says {failures}"
    for text in QUOTED.findall(shows or ""):
        if text.encode() not in out:
            return f"{head}: the output does not show `{text}`"
    return None


def main():
    mmtest, source = os.path.abspath(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = (source / "docs/profiles.md").read_text()
    problems, passed = [], 0
    for number, block in enumerate(BLOCK.finditer(text), 1):
        claims = claims_after(text, block.end())
        if not claims:
            line = text[:block.start()].count("\n") + 1
            problems.append(f"example {number} (line {line}): no claim follows it")
        for claim in claims:
            problem = check(mmtest, block.group(1), claim, number)
            if problem:
                problems.append(problem)
            else:
                passed += 1
    for problem in problems:
        print(problem)
    print(f"docs_examples: {passed} passed, {len(problems)} failed")
    return 1 if problems or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
