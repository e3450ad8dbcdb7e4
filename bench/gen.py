#!/usr/bin/env python3
"""Seeded generator of realistic file pairs for the benchmark.

Each line is an e-mail address or a "Last, First" name, 8 to 40 bytes, in
mixed case, with first letters skewed as they are in real names. A few lines
start with a digit or a sign (they land in the none bucket), about half of
file #2 also occurs in file #1 (now and then in another letter case), both
files hold a few duplicates, and every line ends in CR LF.

    python3 bench/gen.py --lines1 10000 --lines2 10000 --seed 1 f1.txt f2.txt
"""

import argparse
import random

# How often a surname or a first name starts with each letter, in per mille,
# roughly as in an English-speaking address book.
SURNAME_INITIALS = {
    "s": 100, "m": 90, "b": 85, "c": 75, "h": 70, "w": 55, "g": 50, "p": 50,
    "r": 50, "l": 50, "d": 45, "k": 40, "t": 35, "f": 35, "a": 30, "j": 25,
    "n": 20, "e": 20, "o": 12, "v": 12, "z": 5, "y": 6, "i": 4, "q": 2,
    "u": 2, "x": 1,
}
FIRST_INITIALS = {
    "j": 120, "m": 100, "a": 90, "c": 70, "s": 70, "d": 60, "r": 60, "l": 60,
    "k": 50, "t": 50, "b": 40, "e": 40, "g": 30, "p": 30, "n": 30, "h": 30,
    "w": 20, "v": 15, "f": 15, "i": 10, "o": 7, "z": 5, "y": 3, "u": 1,
    "q": 1, "x": 1,
}

VOWELS = ["a", "e", "i", "o", "u", "a", "e", "o", "ie", "ea", "ou", "y"]
CONSONANTS = [
    "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t",
    "v", "w", "z", "ll", "nn", "rr", "ss", "tt", "ck", "nd", "rt", "st",
    "ng", "rd", "th", "sh", "ch", "ld", "mp", "nt", "rk", "rl", "sk",
]
ONSETS = {  # what may follow a consonant initial before its vowel
    "b": ["", "r", "l"], "c": ["", "h", "l", "r"], "d": ["", "r"],
    "f": ["", "r", "l"], "g": ["", "r", "l"], "k": ["", "r", "l"],
    "p": ["", "r", "l", "h"], "s": ["", "t", "h", "m", "n", "p", "ch", "w"],
    "t": ["", "r", "h"], "w": ["", "h"],
}
DOMAINS = [
    "example.com", "example.org", "example.net", "mail.example.com",
    "post.example.org", "corp.example", "home.test", "uni.example.edu",
    "office.example.net", "lists.example.org", "shop.test", "mx.invalid",
]
SIGNS = ["#", "+", "-", "_", "'", "(", "*", "~", "&", "!", "@", "."]


def _pick(rng, weights):
    return rng.choices(list(weights), weights=list(weights.values()))[0]


def _word(rng, initial, syllables):
    """A pronounceable word that starts with the given letter."""
    word = initial
    if initial in "aeiouy":
        word += rng.choice(CONSONANTS)
    else:
        word += rng.choice(ONSETS.get(initial, [""]))
    for i in range(syllables):
        word += rng.choice(VOWELS)
        if i < syllables - 1 or rng.random() < 0.7:
            word += rng.choice(CONSONANTS)
    return word


def _surname(rng):
    return _word(rng, _pick(rng, SURNAME_INITIALS), rng.choice([1, 2, 2, 3]))


def _first_name(rng):
    return _word(rng, _pick(rng, FIRST_INITIALS), rng.choice([1, 1, 2, 2, 3]))


def _name_line(rng):
    last, first = _surname(rng).capitalize(), _first_name(rng).capitalize()
    line = f"{last}, {first}"
    if rng.random() < 0.2:
        line += f" {rng.choice('ABCDEFGHJKLMNPRSTW')}."
    roll = rng.random()
    if roll < 0.08:
        line = line.upper()
    elif roll < 0.16:
        line = last.upper() + line[len(last):]
    elif roll < 0.22:
        line = line.lower()
    return line


def _email_line(rng):
    first, last = _first_name(rng), _surname(rng)
    style = rng.random()
    if style < 0.35:
        local = f"{first}.{last}"
    elif style < 0.55:
        local = first[0] + last
    elif style < 0.7:
        local = f"{first}_{last}"
    elif style < 0.85:
        local = first + last[0]
    else:
        local = f"{last}.{first}"
    if rng.random() < 0.3:
        local += str(rng.randint(1, 999))
    line = f"{local}@{rng.choice(DOMAINS)}"
    roll = rng.random()
    if roll < 0.15:
        at = line.index("@")
        parts = line[:at].split(".")
        line = ".".join(p.capitalize() for p in parts) + "@" + line[at + 1:].capitalize()
    elif roll < 0.18:
        line = line.upper()
    return line


def _odd_line(rng):
    """A line that starts with a digit or a sign."""
    if rng.random() < 0.5:
        return f"{rng.randint(1, 9999)}{rng.choice(['.', '', '-'])}{_email_line(rng)}"
    return rng.choice(SIGNS) + rng.choice([_name_line, _email_line])(rng)


def fresh_line(rng):
    """One new line of 8 to 40 bytes."""
    while True:
        roll = rng.random()
        if roll < 0.02:
            line = _odd_line(rng)
        elif roll < 0.51:
            line = _email_line(rng)
        else:
            line = _name_line(rng)
        if 8 <= len(line) <= 40:
            return line


def _recase(rng, line):
    roll = rng.random()
    if roll < 0.3:
        return line.upper()
    if roll < 0.6:
        return line.lower()
    if roll < 0.8:
        return line.swapcase()
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in line)


# ----------------------------------------------------------------------------- other shapes
#
# Lists that are not names: each maker gives one new line, and make_pair builds the files from
# it as it does from names (half of file #2 from file #1, some of that in another case).

FIELD_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-_/"
TINY_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789#+-_'(*~&!@."


def _text(rng, length, chars=FIELD_CHARS):
    return "".join(rng.choices(chars, k=length))


def _csv_row(rng, length):
    """A row of an export: comma-separated fields, one first letter for all, exactly length."""
    fields, size = ["C" + _text(rng, 7)], 8
    while size < length:
        field = _text(rng, rng.randint(2, 30))
        fields.append(field)
        size += len(field) + 1
    return ",".join(fields)[:length]


def _mixed_long(rng):
    return rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + _text(rng, rng.randint(999, 4999))


def _longest(rng):
    return rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + _text(rng, 32765)


def _tiny(rng):
    return _text(rng, rng.randint(1, 3), TINY_CHARS)


def _fixed_id(rng):
    return rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ") + _text(rng, 11, "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789")


PREFIX = "https://www.example.com/catalogue/2024/items/by-supplier/"
SUFFIX = "@mail.headquarters.corporation-of-the-example.test"


def _shared_prefix(rng):
    return PREFIX + _email_line(rng).split("@")[0]


def _shared_suffix(rng):
    return _email_line(rng).split("@")[0] + SUFFIX


def _one_bucket(rng):
    while True:
        line = _word(rng, "s", rng.choice([1, 2, 2, 3])).capitalize() + ", " + \
            _first_name(rng).capitalize()
        if 8 <= len(line) <= 40:
            return line


# name: (lines of file #1, lines of file #2, maker, what the lines are). Sized so that lofra
# takes from a tenth of a second to one second on each.
SHAPES = {
    "names": (40000, 40000, fresh_line, "the generator's names, 8 to 40 bytes"),
    "wide-csv": (4000, 400, lambda rng: _csv_row(rng, 1400), "1,400 bytes, one first letter"),
    "long-mixed": (3000, 1500, _mixed_long, "1,000 to 5,000 bytes"),
    "longest": (300, 100, _longest, "32,766 bytes"),
    "tiny": (20000, 20000, _tiny, "1 to 3 bytes"),
    "one-length": (40000, 40000, _fixed_id, "ids of 12 bytes"),
    "prefix": (20000, 20000, _shared_prefix, "a shared prefix of 57 bytes, one bucket"),
    "suffix": (20000, 20000, _shared_suffix, "a shared suffix of 50 bytes"),
    "one-bucket": (20000, 20000, _one_bucket, "names, all in one bucket"),
}


def make_pair(lines1, lines2, seed=1, dup_rate=0.01, shared=0.5, recase_rate=0.2, shape="names"):
    """Return (file #1, file #2) as lists of lines without their line ends."""
    fresh_line = SHAPES[shape][2]
    tag = "" if shape == "names" else f"-{shape}"
    rng = random.Random(f"lofra-bench-{seed}-{lines1}-{lines2}{tag}")
    first, seen = [], set()
    while len(first) < lines1:
        if first and rng.random() < dup_rate:
            first.append(rng.choice(first))
            continue
        line = fresh_line(rng)
        if line.lower() not in seen:
            seen.add(line.lower())
            first.append(line)
    # Shared lines are drawn without replacement, so file #2 repeats only where it is meant to.
    order = list(range(len(first)))
    rng.shuffle(order)
    second, fresh = [], set()
    while len(second) < lines2:
        roll = rng.random()
        if second and roll < dup_rate:
            second.append(rng.choice(second))
        elif first and roll < dup_rate + shared:
            line = first[order[len(second) % len(order)]]
            second.append(_recase(rng, line) if rng.random() < recase_rate else line)
        else:
            line = fresh_line(rng)
            if line.lower() not in seen and line.lower() not in fresh:
                fresh.add(line.lower())
                second.append(line)
    return first, second


def encode(lines):
    """The bytes of a text file of these lines, each ended by CR LF."""
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines1", type=int, default=10000)
    parser.add_argument("--lines2", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--shape", default="names", choices=sorted(SHAPES))
    parser.add_argument("file1")
    parser.add_argument("file2")
    args = parser.parse_args()
    first, second = make_pair(args.lines1, args.lines2, args.seed, shape=args.shape)
    with open(args.file1, "wb") as out:
        out.write(encode(first))
    with open(args.file2, "wb") as out:
        out.write(encode(second))


if __name__ == "__main__":
    main()
