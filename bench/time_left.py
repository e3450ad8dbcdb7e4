#!/usr/bin/env python3
"""The time left that the status row shows during the lookup, held against the real time.

    python3 bench/time_left.py --lofra build/lofra
    python3 bench/time_left.py --lofra build/lofra --lines 1000000 --orders sorted

For each shape of data (a word list compared with itself, sorted and shuffled, and a shuffled
file #2 of new lines) lofra runs on a pseudo-terminal of 80 x 30, whose row 26 is the status
row. Every time that row changes, the share done and the time left it shows are noted with the
time since the lookup began; once the lookup is over, each note's predicted end (the time so
far plus the time left) is held against the real end. The table gives the predicted end at
each tenth of the lookup, the largest miss from the first tenth on, and the most tenths in a
row in which the predicted end rose by more than 2 % of the run.
"""

import argparse
import errno
import os
import random
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

ROWS, COLS = 30, 80
STATUS_ROW = 26
# The shares of a word list's words by first letter, none first (in thousandths).
SHARES = [10, 60, 55, 90, 55, 40, 40, 30, 35, 35, 8, 10, 30, 55, 20, 25, 80, 5, 50, 110, 50,
          30, 15, 20, 1, 3, 3]
CSI = re.compile(rb"\x1b\[([0-?]*)([ -/]*)([@-~])")
LEFT = re.compile(r"about (?:(\d+) h )?(?:(\d+) min )?(\d+)(?: s| min)? left")


class Screen:
    """The few sequences that lofra's frames use, enough to read the rows back."""

    def __init__(self):
        self.rows = [[" "] * COLS for _ in range(ROWS)]
        self.row, self.col = 0, 0
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        at = 0
        while at < len(data):
            byte = data[at]
            if byte == 0x1B:
                match = CSI.match(data, at)
                if match is None:
                    if len(data) - at < 16:
                        self.pending = data[at:]
                        return
                    at += 2  # another escape: passed over
                    continue
                self.csi(match.group(1), match.group(3))
                at = match.end()
                continue
            if byte == 0x0D:
                self.col = 0
            elif byte == 0x0A:
                self.row = min(self.row + 1, ROWS - 1)
            elif byte >= 0x20:
                length = 1 if byte < 0x80 else 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
                if at + length > len(data):
                    self.pending = data[at:]
                    return
                if self.col < COLS:
                    self.rows[self.row][self.col] = data[at:at + length].decode("utf-8", "replace")
                self.col += 1
                at += length
                continue
            at += 1

    def csi(self, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(b";")] if params else []
        if final == b"H":
            row = numbers[0] if numbers and numbers[0] else 1
            col = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row, self.col = min(row, ROWS) - 1, min(col, COLS) - 1
        elif final == b"K":
            for col in range(self.col, COLS):
                self.rows[self.row][col] = " "
        elif final == b"J" and numbers[:1] == [2]:
            self.rows = [[" "] * COLS for _ in range(ROWS)]

    def text(self, row):
        return "".join(self.rows[row - 1]).rstrip()


def seconds_of(text):
    match = LEFT.search(text)
    if match is None:
        return None
    hours, minutes, seconds = (int(g) if g else 0 for g in match.groups())
    if "min left" in text:
        return hours * 3600 + seconds * 60  # "1 h 05 min left": the last number is minutes
    return hours * 3600 + minutes * 60 + seconds


def words(count, seed):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    lines = set()
    for bucket, share in enumerate(SHARES):
        wanted = count * share // 1000
        made = 0
        while made < wanted:
            first = rng.choice("0123456789") if bucket == 0 else letters[bucket - 1]
            word = first + "".join(rng.choice(letters) for _ in range(rng.randint(3, 13)))
            if word not in lines:
                lines.add(word)
                made += 1
    return sorted(lines)


def write_lines(path, lines):
    with open(path, "wb") as out:
        out.write("".join(line + "\r\n" for line in lines).encode())


def run_lofra(lofra, cwd, timeout):
    """Runs lofra through its screens on the pseudo-terminal; the status row's notes."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    env = dict(os.environ, TERM="xterm-256color")
    proc = subprocess.Popen([lofra], cwd=cwd, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                            env=env, start_new_session=True)
    os.close(slave)
    screen = Screen()
    steps = [("EXACT name of file #1", b"f1\r"), ("EXACT name of file #2", b"f2\r"),
             ("Press either C", b"c"), ("DONE!", b"x")]
    notes, began, ended, last = [], None, None, ""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError as error:
                if error.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            now = time.monotonic()
            screen.feed(chunk)
            status = screen.text(STATUS_ROW)
            if status.startswith("Looking up file #2") and began is None:
                began = now
            if began is not None and ended is None and status != last:
                share = re.search(r"(\d+)%", status)
                if share:
                    notes.append((now - began, int(share.group(1)), seconds_of(status)))
            if began is not None and ended is None and not status.startswith("Looking up"):
                ended = now
            last = status
            whole = "\n".join(screen.text(r) for r in range(1, ROWS + 1))
            if steps and steps[0][0] in whole:
                os.write(master, steps.pop(0)[1])
    finally:
        os.close(master)
        proc.wait(timeout=30)
    if began is None or ended is None:
        raise SystemExit("lofra's lookup was not seen on the status row")
    return notes, ended - began


def judge(notes, total):
    """The predicted end at each tenth, the worst miss from a tenth on, the longest rise."""
    at_tenths, worst, rising, longest = [], 0.0, 0, 0
    tenth = 1
    for seconds, _, left in notes:
        if seconds < total / 10 or left is None:
            continue
        end = seconds + left
        worst = max(worst, abs(end - total) / total)
        while tenth < 10 and seconds >= total * tenth / 10:
            if at_tenths and end > at_tenths[-1] + 0.02 * total:
                rising += 1
            elif at_tenths:
                rising = 0
            longest = max(longest, rising)
            at_tenths.append(end)
            tenth += 1
    return at_tenths, worst, longest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lofra", required=True)
    parser.add_argument("--lines", type=int, default=600000)
    parser.add_argument("--orders", default="sorted,shuffled,new")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--scratch", default=None)
    args = parser.parse_args()
    lofra = os.path.abspath(args.lofra)
    root = tempfile.mkdtemp(prefix="lofra-time-left-", dir=args.scratch)
    try:
        base = words(args.lines, args.seed)
        print(f"{len(base):,} lines x {len(base):,} lines, a word list's buckets")
        print(f"{'data':<10} {'lookup s':>9}  predicted end at each tenth (s)"
              f"{'':<36} {'worst':>6} {'rises':>5}")
        for order in args.orders.split(","):
            cwd = os.path.join(root, order)
            os.mkdir(cwd)
            first = list(base)
            second = list(base)
            if order != "sorted":
                random.Random(args.seed).shuffle(second)
            if order == "new":
                second = [line + "~" for line in second]  # the same buckets, none found
            write_lines(os.path.join(cwd, "f1"), first)
            write_lines(os.path.join(cwd, "f2"), second)
            print(f"  running lofra on {order} data", file=sys.stderr)
            notes, total = run_lofra(lofra, cwd, args.timeout)
            tenths, worst, longest = judge(notes, total)
            ends = " ".join(f"{end:.0f}" if end >= 10 else f"{end:.1f}" for end in tenths)
            print(f"{order:<10} {total:>9.1f}  {ends:<68} {100 * worst:>5.0f}% {longest:>5}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
