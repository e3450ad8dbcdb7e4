#!/usr/bin/env python3
"""Prints each test that a ctest run skipped, with the reason it gave, from ctest's JUnit file.

Usage: skipped.py JUNIT_XML [LABEL]. A skipped test whose output holds no reason is named as
such, so that no test is ever skipped in silence.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    # GoogleTest: "file:line: Skipped" and the message below it; a script: "skipped: ...".
    match = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    if match:
        return " ".join(match.group(1).split())
    match = re.search(r"^skipped: (.*)$", output, re.M)
    if match:
        rest = output[match.end():].strip().splitlines()
        return " ".join([match.group(1)] + [line.strip() for line in rest[:3]])
    return "(no reason given)"


def main():
    label = sys.argv[2] if len(sys.argv) > 2 else ""
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    skipped = [case for case in cases if case.find("skipped") is not None]
    for case in skipped:
        output = case.findtext("system-out") or ""
        print(f"{label}skipped {case.get('name')}: {reason(output)}")
    print(f"{label}{len(skipped)} skipped, each with its reason above")


if __name__ == "__main__":
    main()
