#!/usr/bin/env python3
"""Writes a device profile with N output devices, N input devices and N mixers.

The devices are copies of those of a model profile (the default profile unless --model
names another), taken in turn: device i is the model's device i modulo the model's count
of that kind, so every generated profile keeps the model's mix of device kinds. Each copy
gets " #i" after its name so that the devices can be told apart in the output, and a
loopback input's copy hears the copy of its output made in the same round.

    bench/make_profile.py 64 > /tmp/64.toml
    bench/make_profile.py 1 --clock realtime > /tmp/rt.toml
"""
import argparse
import pathlib
import re
import sys

KINDS = ("output", "input", "mixer")
HEADER = re.compile(r"^\s*\[\[\s*([A-Za-z_.]+)\s*\]\]")
TOP_HEADER = re.compile(r"^\s*\[")
NAME = re.compile(r'^(\s*name\s*=\s*")([^"]*)(".*)$')
HEARS = re.compile(r"^(\s*hears\s*=\s*)(\d+)(.*)$")
CLOCK = re.compile(r"^\s*clock\s*=")


def split_blocks(text):
    """The top-level keys before the first table, and the blocks of each kind in order."""
    preamble, blocks = [], {kind: [] for kind in KINDS}
    current = None
    for line in text.splitlines():
        header = HEADER.match(line)
        if header:
            root = header.group(1).split(".")[0]
            if root not in KINDS:
                raise SystemExit(f"make_profile: unexpected table [[{header.group(1)}]]")
            if "." not in header.group(1):
                current = []
                blocks[root].append(current)
            current.append(line)
        elif TOP_HEADER.match(line) and current is None:
            raise SystemExit(f"make_profile: unexpected table line: {line}")
        elif current is None:
            preamble.append(line)
        elif not line.lstrip().startswith("#"):  # comments between blocks describe the model
            current.append(line)
    return preamble, blocks


def renamed(block, suffix):
    """The block with suffix added to the name of its first table (the device itself)."""
    out, done = [], False
    for line in block:
        match = NAME.match(line)
        if match and not done:
            line = f"{match.group(1)}{match.group(2)}{suffix}{match.group(3)}"
            done = True
        out.append(line)
    return out


def paired(block, index, inputs, outputs, count):
    """An input block with its `hears` moved to the output of its own copy: copy i of the
    model's inputs is in round i // inputs, whose copy of the model's output K is
    round * outputs + K (kept at K when the profile has no such output), so that each
    loopback pair stays a pair instead of every copy hearing the model's output."""
    out = []
    for line in block:
        match = HEARS.match(line)
        if match:
            heard = (index // inputs) * outputs + int(match.group(2))
            if heard >= count:
                heard = int(match.group(2))
            line = f"{match.group(1)}{heard}{match.group(3)}"
        out.append(line)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int, help="devices of each kind")
    default_model = pathlib.Path(__file__).resolve().parent.parent / "profiles" / "default.toml"
    parser.add_argument("--model", type=pathlib.Path, default=default_model)
    parser.add_argument("--clock", choices=("simulated", "realtime"))
    args = parser.parse_args()
    if args.count < 0:
        parser.error("count must be 0 or more")

    preamble, blocks = split_blocks(args.model.read_text())
    lines = [f"# {args.count} devices of each kind, copied in turn from {args.model.name}.", ""]
    for line in preamble:
        if args.clock and CLOCK.match(line):
            continue
        if line.strip() and not line.lstrip().startswith("#"):
            lines.append(line)
    if args.clock:
        lines.append(f'clock = "{args.clock}"')
    for kind in KINDS:
        model = blocks[kind]
        if not model and args.count:
            raise SystemExit(f"make_profile: {args.model} has no [[{kind}]] to copy")
        for i in range(args.count):
            block = renamed(model[i % len(model)], f" #{i}")
            if kind == "input":
                block = paired(block, i, len(model), len(blocks["output"]), args.count)
            while block and not block[-1].strip():
                block.pop()
            lines.append("")
            lines.extend(block)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
