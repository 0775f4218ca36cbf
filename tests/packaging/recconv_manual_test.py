#!/usr/bin/env python3
"""recconv's manual page and `recconv --help` list the same options, with the same argument names and
the same descriptions.

    recconv_manual_test.py RECCONV MANUAL.scd
"""
import re
import subprocess
import sys


def words(text):
    return " ".join(text.split())


def options_in_help(help_text):
    """Option lines begin with two spaces and a dash; their descriptions start two or more spaces after
    the option and go on in deeper-indented lines."""
    options, current = {}, None
    for line in help_text.splitlines():
        head = re.match(r"^  +(-\S.*?)(?:  +(.*))?$", line)
        if head and not line.startswith(" " * 10):
            current = words(head.group(1))
            options[current] = head.group(2) or ""
        elif current and line.startswith(" " * 10):
            options[current] += " " + line.strip()
        else:
            current = None
    return {name: words(text) for name, text in options.items()}


def options_in_manual(source):
    """The OPTIONS section of an scdoc page: a line of markup naming the option, then its description
    indented by tabs."""
    section = re.search(r"^# OPTIONS\n(.*?)(?=^# )", source, re.S | re.M)
    if not section:
        raise SystemExit("no OPTIONS section in the manual page")
    options, current = {}, None
    for line in section.group(1).splitlines():
        if line.startswith("\t") and current:
            options[current] += " " + line.strip()
        elif line.strip():
            current = words(re.sub(r"(?<!\\)[*_]", "", line).replace("\\", ""))
            options[current] = ""
    return {name: words(text.replace("\\", "")) for name, text in options.items()}


def main():
    recconv, manual = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([recconv, "--help"], capture_output=True, text=True, check=True).stdout
    with open(manual, encoding="utf-8") as f:
        in_manual = options_in_manual(f.read())
    in_help = options_in_help(help_text)
    if len(in_help) < 5:
        print(f"FAIL: found only {sorted(in_help)} in recconv --help; has its layout changed?")
        return 1
    failures = []
    for name in sorted(in_help.keys() | in_manual.keys()):
        if name not in in_manual:
            failures.append(f"{name}: in --help, not in the manual page")
        elif name not in in_help:
            failures.append(f"{name}: in the manual page, not in --help")
        elif in_help[name] != in_manual[name]:
            failures.append(f"{name}:\n  --help: {in_help[name]}\n  manual: {in_manual[name]}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(in_help)} options agree: {', '.join(sorted(in_help))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
