#!/usr/bin/env python3
"""Every check site of the suites is shown failing by at least one scenario transcript.

Lists the CHECK(...) call sites of suites/*.cpp from the sources (file, the lines the call
spans, its message), runs every scenario of tests/scenarios the way its test does but with
line numbers left in (run_scenarios.sh --unmasked), and maps each "FILE:LINE: Test failed"
line to the site whose call spans LINE. A failure line counts only when its transcript
(expected.txt, line numbers masked) holds it too, so a site is witnessed by a transcript,
not by a run alone. Exits 1 naming every site no transcript shows failing, with its message.

A site that no single run can show failing (one that needs a second mmtest run holding a
resource for the whole wait) is listed in tests/scenarios/unwitnessed.txt with the reason;
an entry there that names no such site any more fails the test as well, so the list cannot
outlive what it excuses.

Usage: check_sites.py MMTEST SOURCE_DIR
"""
import concurrent.futures
import os
import re
import subprocess
import sys

FAILURE = re.compile(r"^([A-Za-z_]+\.cpp):(\d+): Test failed")


def strip_code(text):
    """The text with comments blanked and string and character literals marked, line
    breaks kept: a list of (char, kind) with kind 'c' code, 's' inside a string literal."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.extend((ch, "c") if ch == "\n" else (" ", "c") for ch in text[i:end])
            i = end
            continue
        if c in "\"'":
            quote = c
            out.append((c, "q"))
            i += 1
            while i < n and text[i] != quote:
                if text[i] == "\\" and i + 1 < n:
                    out.append((text[i], "s"))
                    i += 1
                out.append((text[i], "s"))
                i += 1
            out.append((quote, "q"))
            i += 1
            continue
        out.append((c, "c"))
        i += 1
    return out


def check_sites(path):
    """(first line, last line, message) of every CHECK( call in the file."""
    chars = strip_code(open(path, encoding="utf-8").read())
    code = "".join(ch if kind == "c" else ("\x00" if kind == "s" else '"') for ch, kind in chars)
    sites = []
    for match in re.finditer(r"(?<![A-Za-z0-9_])CHECK\s*\(", code):
        line_start = code.rfind("\n", 0, match.start()) + 1
        if code[line_start:match.start()].lstrip().startswith("#"):
            continue  # the macro's own definition
        depth, i, commas = 0, match.end() - 1, []
        while i < len(code):
            if code[i] == "(":
                depth += 1
            elif code[i] == ")":
                depth -= 1
                if depth == 0:
                    break
            elif code[i] == "," and depth == 1:
                commas.append(i)
            i += 1
        first = code.count("\n", 0, match.start()) + 1
        last = code.count("\n", 0, i) + 1
        # The message: the string literals of the second argument, joined.
        end = commas[1] if len(commas) > 1 else i
        start = commas[0] + 1 if commas else i
        literal = "".join(ch for ch, kind in chars[start:end] if kind == "s")
        sites.append((first, last, literal.replace("\\n", "").strip()))
    return sites


def read_excuses(path):
    """(file base name, message start) of every "suites/FILE | MESSAGE START | REASON" line."""
    excuses = []
    if not os.path.exists(path):
        return excuses
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [part.strip() for part in line.split("|")]
            if len(parts) != 3 or not parts[0].startswith("suites/") or not parts[2]:
                raise SystemExit(f"unwitnessed.txt: not FILE | MESSAGE START | REASON: {line}")
            excuses.append((parts[0][len("suites/"):], parts[1]))
    return excuses


def run_case(mmtest, runner, case_dir):
    result = subprocess.run(
        ["bash", runner, mmtest, case_dir, "--unmasked"],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
        check=False,
    )
    with open(os.path.join(case_dir, "expected.txt"), encoding="utf-8", errors="replace") as f:
        transcript = set(f.read().splitlines())
    shown = set()
    for line in result.stdout.splitlines():
        found = FAILURE.match(line)
        if not found:
            continue
        masked = re.sub(r"^([A-Za-z_]+\.cpp):\d+:", r"\1:NN:", line)
        if masked in transcript:
            shown.add((found.group(1), int(found.group(2))))
    return shown


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    mmtest, source_dir = sys.argv[1], sys.argv[2]
    suites = os.path.join(source_dir, "suites")
    scenarios = os.path.join(source_dir, "tests", "scenarios")
    runner = os.path.join(scenarios, "run_scenarios.sh")

    sites = {}
    for name in sorted(os.listdir(suites)):
        if name.endswith(".cpp"):
            sites[name] = check_sites(os.path.join(suites, name))
    if not any(sites.values()):
        print("check_sites: no CHECK site found under suites/", file=sys.stderr)
        return 1

    cases = sorted(
        os.path.join(scenarios, d)
        for d in os.listdir(scenarios)
        if os.path.isfile(os.path.join(scenarios, d, "case.conf"))
    )
    shown = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for lines in pool.map(lambda case: run_case(mmtest, runner, case), cases):
            shown |= lines

    excused = read_excuses(os.path.join(scenarios, "unwitnessed.txt"))
    used = set()
    missing = []
    total = 0
    for name, found in sites.items():
        for first, last, message in found:
            total += 1
            if any(f == name and first <= line <= last for f, line in shown):
                continue
            excuse = next((e for e in excused if e[0] == name and message.startswith(e[1])), None)
            if excuse:
                used.add(excuse)
                continue
            missing.append(f"suites/{name}:{first}: never shown failing: {message}")
    for excuse in excused:
        if excuse not in used:
            missing.append(f"unwitnessed.txt: suites/{excuse[0]} | {excuse[1]}: names no "
                           "unwitnessed site (shown failing now, or gone)")
    for line in missing:
        print(line)
    print(f"check_sites: {total - len(missing) - len(used)} of {total} check sites shown "
          f"failing by the transcripts of {len(cases)} scenarios, {len(used)} excused")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
