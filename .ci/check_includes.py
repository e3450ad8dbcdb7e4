#!/usr/bin/env python3
"""Fails when a source includes a folder above its own.

The folders of src/ from the bottom up (a file may include its own folder and any lower one):

    base < platform < vt < files, console < comparison, ending < main

main stands for the files directly in src/ (main.cpp and its neighbours). A folder below one of
these is part of it: platform/posix/ and platform/windows/, the two systems' code behind the
headers of platform/, are platform. vt/ holds the pure
logic of the terminal's language (the frame composer, the key decoder, the glyphs): it makes no
system call, so it stands above platform/, and the console uses it. Folders on one level
do not include each other: files/ and console/ are two sides of the program that meet only in
comparison/ and ending/, and those two meet only in main. Test code (src/testing/, every
*_test.cpp, tests/, fuzz/ and bench/) may include any folder; the program never includes
src/testing/. Only quoted includes are looked at: angle brackets name the system's headers.

    .ci/check_includes.py [root]      (root: the checkout, by default the one holding .ci/)
"""

import pathlib
import re
import sys

LEVELS = {
    "base": 0,
    "platform": 1,
    "vt": 2,
    "files": 3,
    "console": 3,
    "comparison": 4,
    "ending": 4,
    "main": 5,
}
ORDER = "base < platform < vt < files, console < comparison, ending < main"
TEST_FOLDER = "testing"
SOURCE_SUFFIXES = {".cpp", ".h"}
TEST_TREES = ("tests", "fuzz", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path, src):
    """The folder of src/ a path lies in: its first level below src/, or main for src/ itself."""
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "main"


def is_test_code(path, root, src):
    if path.name.endswith("_test.cpp"):
        return True
    if path.is_relative_to(src):
        return folder_of(path, src) == TEST_FOLDER
    return path.relative_to(root).parts[0] in TEST_TREES


def resolve(name, including, src):
    """The file an include names: beside the including file first, then under src/."""
    for base in (including.parent, src):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def generated(name, root):
    """True for a header the build makes from a template of cmake/ (the version header)."""
    return (root / "cmake" / (name + ".in")).is_file()


def problem(path, name, target, root, src):
    """What is wrong with one include, or None."""
    if target is None and generated(name, root):
        return None  # a leaf made by the build, with no includes of its own
    if target is None:
        return "names no file beside it or under src/"
    if is_test_code(path, root, src):
        return None
    if not target.is_relative_to(src):
        return "the program includes nothing from outside src/"
    wanted = folder_of(target, src)
    if wanted == TEST_FOLDER:
        return "the program never includes the test helpers of src/testing/"
    own = folder_of(path, src)
    for folder in (own, wanted):
        if folder not in LEVELS:
            return f"{folder}/ has no place in the order {ORDER} (add it in {sys.argv[0]})"
    if wanted == own or LEVELS[wanted] < LEVELS[own]:
        return None
    side = "beside" if LEVELS[wanted] == LEVELS[own] else "above"
    return f"{own} may not include {wanted}, which stands {side} it ({ORDER})"


def sources(root):
    for tree in ("src",) + TEST_TREES:
        for path in sorted((root / tree).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path.resolve()


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    src = root / "src"
    faults = 0
    for path in sources(root):
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            why = problem(path, name, resolve(name, path, src), root, src)
            if why:
                print(f'{path.relative_to(root)}:{number}: #include "{name}": {why}')
                faults += 1
    if faults:
        print(f"{faults} include(s) against the folder order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
