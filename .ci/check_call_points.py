#!/usr/bin/env python3
"""Fails when a file of the program makes a call point of its own without a number for it.

A function declared with a parameter `const CallSite& at = CallSite::current()` takes its call
point from the line of the call. The report address then carries the number of the calling file
(CallFile in src/base/run_end.h), and a file that is not in that table silently gets `other`.
Every file whose calls leave that parameter to its default must therefore check its number with
`static_assert(callFileOf(__FILE__) == CallFile::...)`, which fails the build when the file is
missing from the table or renamed. A call that passes a site on (its last argument is `at`,
`at_` or a CallSite) makes no call point of its own and needs none.

    .ci/check_call_points.py [root]      (root: the checkout, by default the one holding .ci/)
"""

import pathlib
import re
import sys

DEFAULTED = re.compile(r"(\w+)\s*\(([^;{}]*?)CallSite&\s*\w+\s*=\s*CallSite::current\(\)", re.S)
NUMBERED = re.compile(r"static_assert\(\s*callFileOf\(__FILE__\)\s*==\s*CallFile::\w+\s*\)")
PASSED_ON = re.compile(r"^(at_?|site|.*CallSite.*)$", re.S)
COMMENT = re.compile(r"//[^\n]*")


def program_files(src, suffix):
    for path in sorted(src.rglob("*" + suffix)):
        parts = path.relative_to(src).parts
        if parts[0] == "testing" or path.stem.endswith("_test"):
            continue
        yield path


def arguments(text, open_paren):
    """The top-level arguments of the call whose "(" stands at open_paren, stripped."""
    depth = 0
    found = []
    start = open_paren + 1
    for i in range(open_paren, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                last = text[start:i].strip()
                return found + [last] if last or found else found
        elif c == "," and depth == 1:
            found.append(text[start:i].strip())
            start = i + 1
    return found


def required_arguments(params):
    """How many of the parameters before the call site a call must give (those without a default)."""
    params = params.rsplit(",", 1)[0] if "," in params else ""
    return sum(1 for p in params.split(",") if p.strip() and "=" not in p)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    # Each function with a defaulted call site, and the fewest arguments a call of it has.
    names = {}
    for header in program_files(src, ".h"):
        for name, params in DEFAULTED.findall(COMMENT.sub("", header.read_text())):
            names[name] = min(names.get(name, 99), required_arguments(params + "x"))
    if not names:
        return 0
    call = re.compile(r"\b(" + "|".join(sorted(names)) + r")\s*\(")
    faults = []
    for source in program_files(src, ".cpp"):
        text = COMMENT.sub("", source.read_text())
        if NUMBERED.search(text):
            continue
        for match in call.finditer(text):
            # ::close(fd) and the like are the system's; a call with too few arguments is
            # another function of that name (a handle's close()).
            if text[max(0, match.start() - 2):match.start()] == "::" and (
                    match.start() < 3 or not re.match(r"[\w>]", text[match.start() - 3])):
                continue
            given = arguments(text, match.end() - 1)
            if len(given) < names[match.group(1)] or (given and PASSED_ON.match(given[-1])):
                continue
            line = text.count("\n", 0, match.start()) + 1
            faults.append(f"{source.relative_to(root)}:{line}: {match.group(1)}() takes its call "
                          "point here, but the file has no number in CallFile: add it to the table "
                          "in src/base/run_end.h and check it with static_assert(callFileOf(__FILE__) "
                          "== CallFile::...)")
            break
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
