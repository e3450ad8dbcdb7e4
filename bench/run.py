#!/usr/bin/env python3
"""Benchmark of lofra against a bare reference of its algorithm and the usual one-liners.

    python3 bench/run.py --lofra build/lofra            # the full table
    python3 bench/run.py --lofra build/lofra --quick    # small sizes, one run each

See bench/README.md for what the table shows.
"""

import argparse
import errno
import fcntl
import os
import platform
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
FULL_SIZES = [2000, 10000, 40000, 100000]
QUICK_SIZES = [2000, 10000]
LARGE = 100000
# The size at which the scan's kernels are timed by themselves.
KERNEL_SIZE = 100000
TERM_ROWS, TERM_COLS = 25, 80
IDLE_SECONDS = 3.0
STALL_SECONDS = 60  # a terminal run that shows nothing for this long is stuck

# What each screen shows that waits for a key, with blanks left out (a terminal frame may move
# the cursor over a blank instead of sending it), and what the user types there.
PROMPT_1 = b"EXACTnameoffile#1tocompare"
PROMPT_2 = b"EXACTnameoffile#2tocompare"
CONFIRM = b"PresseitherCtocontinueorQtoquit:"
DONE = b"DONE!-Pressanykeytocontinue!"
STREAM_KEYS = b"file1.txt\rfile2.txt\rcx"

DSR = b"\x1b[6n"  # DSR: device status report (cursor position)
CPR = b"\x1b[1;1R"  # CPR: cursor position report, the answer to DSR
ESCAPES = re.compile(
    rb"\x1b\[[0-?]*[ -/]*[@-~]"  # CSI sequences
    rb"|\x1b[\]P^_][^\x07\x1b]*(?:\x07|\x1b\\)?"  # OSC, DCS, PM, APC strings
    rb"|\x1b[ -/]*[0-~]"  # two-byte escapes and charset selections
)
INVISIBLE = re.compile(rb"[\x00-\x20\x7f]")


# ----------------------------------------------------------------------------- helpers


class Measure:
    """One run of one program: wall and CPU seconds, peak memory, bytes to the screen."""

    def __init__(self, wall, cpu, maxrss_kib, screen_bytes=None, status=0, anon_kib=0,
                 file_kib=0):
        self.wall, self.cpu, self.maxrss = wall, cpu, maxrss_kib
        # The largest anonymous memory and memory of mapped files seen while it ran (sampled).
        self.anon, self.file = anon_kib, file_kib
        self.screen_bytes, self.status = screen_bytes, status
        self.stalled = False


def visible(data):
    """The text a stream of terminal output shows, without escapes, blanks and controls."""
    return INVISIBLE.sub(b"", ESCAPES.sub(b"", data))


def cpu_seconds(pid):
    """CPU time a process has used so far, in nanosecond resolution where the kernel tells."""
    try:
        with open(f"/proc/{pid}/schedstat") as stat:
            return int(stat.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ----------------------------------------------------------------------------- the programs


class Spawn:
    """Starts commands through the small spawn helper, which measures them."""

    def __init__(self, helper, timeout):
        self.helper, self.timeout = helper, timeout

    def start(self, cmd, cwd, result, take_terminal=False, **popen):
        args = [self.helper, result] + (["--take-terminal"] if take_terminal else []) + cmd
        return subprocess.Popen(args, cwd=cwd, **popen)

    def finish(self, proc, result, screen_bytes=None):
        try:
            proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            os.kill(child_pid(result), signal.SIGKILL)
            proc.wait()
        with open(result) as lines:
            wall, cpu, rss, status, anon, mapped = lines.read().split("\n")[1].split()
        return Measure(float(wall), float(cpu), int(rss), screen_bytes, int(status), int(anon),
                       int(mapped))

    def stream(self, cmd, cwd, stdin_path, stdout_path):
        """A command with standard input and output redirected to files."""
        result = os.path.join(cwd, "measure.txt")
        with open(stdin_path, "rb") as keys, open(stdout_path, "wb") as screen:
            proc = self.start(cmd, cwd, result, stdin=keys, stdout=screen,
                              stderr=subprocess.DEVNULL)
            measure = self.finish(proc, result)
        measure.screen_bytes = os.path.getsize(stdout_path)
        return measure

    def plain(self, cmd, cwd):
        result = os.path.join(cwd, "measure.txt")
        env = dict(os.environ, LC_ALL="C")
        proc = self.start(cmd, cwd, result, env=env, stdin=subprocess.DEVNULL)
        return self.finish(proc, result)


def child_pid(result):
    """The measured process's id, which the spawn helper writes first."""
    for _ in range(5000):
        try:
            with open(result) as lines:
                first = lines.readline()
        except FileNotFoundError:
            first = ""
        if first.endswith("\n"):
            return int(first)
        time.sleep(0.001)
    raise RuntimeError("spawn helper did not start")


class PtyDriver:
    """Runs a command on a pseudo-terminal of 80 x 25, answers its screens, counts its bytes."""

    def __init__(self, spawn, cmd, cwd, steps):
        self.spawn, self.cmd, self.cwd, self.steps = spawn, cmd, cwd, steps
        self.total = 0
        self.idle_cpu = None
        self.stalled = False
        self.result = os.path.join(cwd, "measure.txt")

    def run(self):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", TERM_ROWS, TERM_COLS, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", COLUMNS="80", LINES="25")
        proc = self.spawn.start(self.cmd, self.cwd, self.result, take_terminal=True, stdin=slave,
                                stdout=slave, stderr=slave, env=env)
        os.close(slave)
        started = time.perf_counter()
        try:
            self._converse(master, proc, started)
        finally:
            os.close(master)
        measure = self.spawn.finish(proc, self.result, self.total)
        measure.stalled = self.stalled
        return measure

    def _converse(self, master, proc, started):
        window, tail, step = b"", b"", 0
        while True:
            chunk = self._read(master, proc, started)
            if chunk is None:
                return
            self.total += len(chunk)
            for _ in range((tail + chunk).count(DSR)):
                os.write(master, CPR)
            tail = chunk[-(len(DSR) - 1):]
            window = (window + chunk)[-32768:]
            if step < len(self.steps) and self.steps[step][0] in visible(window):
                phrase, keys, pause = self.steps[step]
                if pause:
                    self.idle_cpu = self._idle(master, proc, pause)
                os.write(master, keys)
                step, window = step + 1, b""

    def _read(self, master, proc, started):
        """The next bytes from the terminal, or None once the program has closed it."""
        quiet_since = time.perf_counter()
        while True:
            now = time.perf_counter()
            if now - started > self.spawn.timeout or now - quiet_since > STALL_SECONDS:
                self.stalled = True
                os.kill(child_pid(self.result), signal.SIGKILL)
            ready, _, _ = select.select([master], [], [], 1.0)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError as error:
                if error.errno == errno.EIO:
                    return None
                raise
            return chunk or None

    def _idle(self, master, proc, seconds):
        """CPU the program spends over `seconds` while it waits for a key (the screen drained)."""
        pid = child_pid(self.result)
        before = cpu_seconds(pid)
        until = time.perf_counter() + seconds
        while (left := until - time.perf_counter()) > 0:
            ready, _, _ = select.select([master], [], [], left)
            if ready:
                self.total += len(os.read(master, 65536))
        return cpu_seconds(pid) - before


def pty_steps(confirm_key=b"c", pause=0.0):
    steps = [(PROMPT_1, b"file1.txt\r", 0.0), (PROMPT_2, b"file2.txt\r", 0.0),
             (CONFIRM, confirm_key, pause)]
    if confirm_key == b"c":
        steps.append((DONE, b"x", 0.0))
    return steps


AWK = ("awk 'NR == FNR { seen[tolower($0)]; next } "
       "!(tolower($0) in seen) { print tolower($0) }' file1.txt file2.txt > out.lst")
GREP = ("tr A-Z a-z < file1.txt > low1 && tr A-Z a-z < file2.txt | grep -Fxv -f low1 > out.lst;"
        " test $? -le 1")
JOIN = ("tr A-Z a-z < file1.txt | sort -u > s1 && tr A-Z a-z < file2.txt | sort > s2 &&"
        " join -t \"$(printf '\\001')\" -v 2 s1 s2 > out.lst")


class Program:
    """A row of the table: how to run it, where its output lands, how it is checked."""

    def __init__(self, name, run, output, ordered=True, lofra=False, checked=True):
        self.name, self.run, self.output = name, run, output
        self.ordered, self.lofra, self.checked = ordered, lofra, checked


def programs(spawn, lofra, reference, floor):
    def lofra_file(cwd, size_run):
        keys = os.path.join(cwd, "keys.in")
        with open(keys, "wb") as out:
            out.write(STREAM_KEYS)
        measure = spawn.stream([lofra], cwd, keys, os.path.join(cwd, "screen.out"))
        size_run.screen_bytes = measure.screen_bytes
        return measure

    def floor_calls(cwd, size_run):
        devnull = os.path.join(cwd, "screen.out")
        return spawn.stream([floor, "calls", size_run.plan, "file1.txt", "file2.txt",
                             str(size_run.screen_bytes or 0)], cwd, os.devnull, devnull)

    def floor_mapped(cwd, size_run):
        devnull = os.path.join(cwd, "screen.out")
        return spawn.stream([floor, "mapped", size_run.plan, "file1.txt", "file2.txt",
                             str(size_run.screen_bytes or 0)], cwd, os.devnull, devnull)

    def floor_scan(cwd, size_run):
        out = subprocess.run([floor, "scan", size_run.plan, "file1.txt"], cwd=cwd,
                             capture_output=True, text=True, check=True)
        seconds = float(out.stdout.split()[0])
        return Measure(seconds, seconds, 0)

    def shell(script):
        return lambda cwd, _: spawn.plain(["sh", "-c", script], cwd)

    return [
        Program("lofra-file", lofra_file, "LOFRA.LST", lofra=True),
        Program("lofra-pty",
                lambda cwd, _: PtyDriver(spawn, [lofra], cwd, pty_steps()).run(),
                "LOFRA.LST", lofra=True),
        Program("reference",
                lambda cwd, _: spawn.plain([reference, "file1.txt", "file2.txt"], cwd),
                "LOFRA.LST"),
        Program("floor-calls", floor_calls, "LOFRA.LST"),
        Program("floor-scan", floor_scan, None, checked=False),
        Program("floor-mapped", floor_mapped, "LOFRA.LST"),
        Program("awk", shell(AWK), "out.lst"),
        Program("tr+grep -Fxv", shell(GREP), "out.lst"),
        Program("sort+join -v2", shell(JOIN), "out.lst", ordered=False),
    ]


# ----------------------------------------------------------------------------- checking


def expected_output(first, second):
    """What the comparison must write: the lowercased lines of file #2 not in file #1."""
    seen = {gen_lower(line) for line in first}
    return b"".join(gen_lower(line) + b"\r\n" for line in second if gen_lower(line) not in seen)


def write_plan(first, second, path):
    """What each lookup looks at, for the floors: its bucket, the bucket bytes from the start
    to the end of the line found (or all of them), and whether it was found. Returns the sum
    of those bytes, the bytes the lookups compare."""
    def bucket(lowered):
        return lowered[0] - ord("a") + 1 if lowered[:1].isalpha() and lowered[:1].islower() else 0
    size = [len(b"eeeeeeeee\r\n")] * 27
    ends = {}
    for line in first:
        low = gen_lower(line)
        b = bucket(low)
        size[b] += len(low) + 2
        ends.setdefault(low, size[b])
    compared = 0
    with open(path, "w") as plan:
        for line in second:
            low = gen_lower(line)
            b = bucket(low)
            end = ends.get(low)
            seen = end if end is not None else size[b]
            compared += seen
            plan.write(f"{b} {seen} {1 if end is not None else 0}\n")
    return compared


def gen_lower(line):
    return line.encode("ascii").lower()  # bytes.lower changes A-Z only


def find_output(cwd, name):
    """The output file, whatever letter case the program gave its name."""
    for entry in os.listdir(cwd):
        if entry.upper() == name.upper():
            return os.path.join(cwd, entry)
    return None


def check_run(program, cwd, measure, expected):
    """An empty string when the run left the right output and no bucket file, else why not."""
    problems = []
    if not program.checked:
        return ""
    if measure.stalled:
        problems.append(f"no output for {STALL_SECONDS} s, killed")
    if measure.status != 0:
        problems.append(f"exit status {measure.status}")
    path = find_output(cwd, program.output)
    if path is None:
        problems.append("no output file")
    else:
        with open(path, "rb") as out:
            got = out.read()
        if program.ordered and got != expected:
            problems.append("output differs")
        if not program.ordered and sorted(got.split(b"\r\n")) != sorted(expected.split(b"\r\n")):
            problems.append("output differs (sorted)")
    left = [entry for entry in os.listdir(cwd) if entry.endswith(".$$$")]
    if left:
        problems.append(f"{len(left)} bucket files left")
    return ", ".join(problems)


# ----------------------------------------------------------------------------- one size


class SizeRun:
    """The inputs of one size in the scratch directory and fresh run directories beside them.
    File #2 has `lines2` lines when given, else as many as file #1; the lines are the
    generator's names unless a shape is named (which then names its directories too)."""

    def __init__(self, root, size, seed, lines2=None, shape=None):
        self.size, self.root = size, root
        self.lines2 = lines2 or size
        first, second = gen.make_pair(size, self.lines2, seed, shape=shape or "names")
        self.label = str(size) if self.lines2 == size else f"{size}x{self.lines2}"
        if shape:
            self.label = f"{shape}-{self.label}"
        self.longest = max(len(line) for line in first + second)
        self.data = os.path.join(root, f"data-{self.label}")
        os.makedirs(self.data)
        for name, lines in (("file1.txt", first), ("file2.txt", second)):
            with open(os.path.join(self.data, name), "wb") as out:
                out.write(gen.encode(lines))
        self.expected = expected_output(first, second)
        self.plan = os.path.join(self.data, "plan.txt")
        self.compared = write_plan(first, second, self.plan)
        self.screen_bytes = None
        self.count = 0

    def fresh_dir(self, label):
        self.count += 1
        cwd = os.path.join(self.root, f"run-{self.label}-{self.count}-{label.split()[0]}")
        os.makedirs(cwd)
        for name in ("file1.txt", "file2.txt"):
            os.link(os.path.join(self.data, name), os.path.join(cwd, name))
        return cwd


class Progress:
    """Where the benchmark is, on one line of standard error that each step rewrites (on a
    terminal), or a line a step elsewhere."""

    def __init__(self, steps):
        self.steps, self.done = steps, 0
        self.started = time.monotonic()
        self.tty = sys.stderr.isatty()

    def show(self, text):
        elapsed = time.monotonic() - self.started
        line = f"[{self.done + 1}/{self.steps} {elapsed:4.0f} s] {text}"
        if self.tty:
            print(f"\r\x1b[K{line}", end="", file=sys.stderr, flush=True)
        else:
            print(line, file=sys.stderr, flush=True)

    def step_done(self):
        self.done += 1

    def end(self):
        if self.tty:
            print(file=sys.stderr, flush=True)
        print(f"benchmark done in {time.monotonic() - self.started:.0f} s", file=sys.stderr)


def time_size(size_run, progs, runs, warmup, keep, progress=None):
    """Median measures of each program over `runs` rounds, after `warmup` unmeasured rounds."""
    results = {p.name: [] for p in progs}
    problems = {p.name: "" for p in progs}
    for round_no in range(warmup + runs):
        for program in progs:
            if progress:
                kind = "warm-up" if round_no < warmup else f"run {round_no - warmup + 1}/{runs}"
                progress.show(f"{size_run.label} lines: {program.name}, {kind}")
            cwd = size_run.fresh_dir(program.name)
            measure = program.run(cwd, size_run)
            problem = check_run(program, cwd, measure, size_run.expected)
            if problem:
                problems[program.name] = problem
            if round_no >= warmup:
                results[program.name].append(measure)
            if not keep:
                shutil.rmtree(cwd)
    return results, problems


def strace_counts(size_run, program, spawn, lofra, reference, floor):
    """System calls of one run under strace -c -f: the total and a count per call name."""
    if program.name not in ("lofra-file", "lofra-pty", "reference", "floor-calls"):
        return None
    cwd = size_run.fresh_dir("strace-" + program.name)
    log = os.path.join(size_run.root, f"strace-{size_run.size}-{program.name}.txt")
    prefix = ["strace", "-c", "-f", "-o", log, "--"]
    if program.name == "lofra-file":
        keys = os.path.join(cwd, "keys.in")
        with open(keys, "wb") as out:
            out.write(STREAM_KEYS)
        spawn.stream(prefix + [lofra], cwd, keys, os.path.join(cwd, "screen.out"))
    elif program.name == "lofra-pty":
        PtyDriver(spawn, prefix + [lofra], cwd, pty_steps()).run()
    elif program.name == "floor-calls":
        spawn.stream(prefix + [floor, "calls", size_run.plan, "file1.txt", "file2.txt",
                               str(size_run.screen_bytes or 0)], cwd, os.devnull,
                     os.path.join(cwd, "screen.out"))
    else:
        spawn.plain(prefix + [reference, "file1.txt", "file2.txt"], cwd)
    shutil.rmtree(cwd)
    return parse_strace(log)


def parse_strace(path):
    calls = {}
    with open(path) as log:
        for line in log:
            fields = line.split()
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


# ----------------------------------------------------------------------------- the report


def fmt_num(value, digits=3):
    if value is None:
        return "-"
    if isinstance(value, int) or abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def print_table(rows, headers):
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    line = "  ".join(h.ljust(w) if i < 2 else h.rjust(w) for i, (h, w) in
                     enumerate(zip(headers, widths)))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(str(c).ljust(w) if i < 2 else str(c).rjust(w) for i, (c, w) in
                        enumerate(zip(row, widths))))


def summarize(measures):
    if not measures:
        return None
    screen = [m.screen_bytes for m in measures if m.screen_bytes is not None]
    return {
        "wall": statistics.median(m.wall for m in measures),
        "range": (max(m.wall for m in measures) - min(m.wall for m in measures)),
        "cpu": statistics.median(m.cpu for m in measures),
        "rss": max(m.maxrss for m in measures),
        "anon": max(m.anon for m in measures),
        "file": max(m.file for m in measures),
        "screen": statistics.median(screen) if screen else None,
        "runs": len(measures),
        "walls": [m.wall for m in measures],
    }


def goal(rows, text, value, limit, unit="", spread=None):
    """A goal's row. spread: the lowest and highest ratio over the rounds, each round's runs
    taken together; a goal that some rounds meet and others miss is neither PASS nor SHORT."""
    shown = f"<= {fmt_num(limit)}{unit}"
    if value is None:
        rows.append((text, "n/a", shown, "n/a (not run)"))
        return
    verdict = "PASS" if value <= limit else "SHORT"
    if spread and spread[0] <= limit < spread[1]:
        verdict = f"SPREAD {fmt_num(spread[0], 2)}-{fmt_num(spread[1], 2)}"
    rows.append((text, f"{fmt_num(value)}{unit}", shown, verdict))


def ratio(table, size, a, b):
    try:
        return table[size][a]["wall"] / table[size][b]["wall"]
    except (KeyError, TypeError, ZeroDivisionError):
        return None


def round_walls(table, size, name):
    """Each round's wall time of a program, or of the floor (its two parts added)."""
    try:
        if name == "floor":
            return [c + s for c, s in zip(table[size]["floor-calls"]["walls"],
                                          table[size]["floor-scan"]["walls"])]
        return table[size][name]["walls"]
    except (KeyError, TypeError):
        return None


def spread(table, size, a, b):
    """The lowest and the highest of the ratios a / b taken round by round."""
    top, bottom = round_walls(table, size, a), round_walls(table, size, b)
    if not top or not bottom:
        return None
    ratios = [x / y for x, y in zip(top, bottom) if y > 0]
    return (min(ratios), max(ratios)) if ratios else None


def floor_of(table, size):
    """The sum of the two floors at a size: the system calls alone and the memory pass alone."""
    try:
        return table[size]["floor-calls"]["wall"] + table[size]["floor-scan"]["wall"]
    except (KeyError, TypeError):
        return None


def over_mapped(table, size, name="lofra-file"):
    """lofra over the floor of the same calls with kept mappings and their count."""
    return ratio(table, size, name, "floor-mapped")


def over_floor(table, size, name="lofra-file"):
    floor = floor_of(table, size)
    try:
        return table[size][name]["wall"] / floor
    except (KeyError, TypeError, ZeroDivisionError):
        return None


def report_floor(table, compared):
    rows = []
    for size in sorted(table):
        floor = floor_of(table, size)
        ratio_file = over_floor(table, size)
        ratio_pty = over_floor(table, size, "lofra-pty")
        rows.append((f"{size:,}", f"{compared[size] / 1e9:.3f}",
                     f"{compared[size] / size / 1e3:.1f}",
                     fmt_num(table[size]["floor-calls"]["wall"]),
                     fmt_num(table[size]["floor-scan"]["wall"]), fmt_num(floor),
                     fmt_num(ratio_file, 2), fmt_num(ratio_pty, 2),
                     fmt_num((table[size].get("floor-mapped") or {}).get("wall")),
                     fmt_num(over_mapped(table, size), 2)))
    print("\nThe floor: bytes the lookups compare (from the model), the system calls alone,"
          " one memory pass over those bytes, lofra over their sum; the same calls with the"
          " buckets' mappings kept and their bytes counted in them, and lofra over that:")
    print_table(rows, ["lines", "compared GB", "KB/lookup", "calls s", "scan s", "floor s",
                       "file/floor", "pty/floor", "mapped s", "file/mapped"])


def report_goals(table, idle_cpu, matrix, short):
    rows = []
    for size, limit in ((10000, 0.85), (40000, 0.50), (100000, 0.28)):
        value = ratio(table, size, "lofra-file", "reference")
        goal(rows, f"lofra-file / reference, wall, {size:,}", value, limit,
             spread=spread(table, size, "lofra-file", "reference"))
    for size, limit in ((40000, 1.5), (100000, 0.9), (400000, 0.65)):
        if size in table:
            goal(rows, f"lofra-file / floor, wall, {size:,}", over_floor(table, size), limit,
                 spread=spread(table, size, "lofra-file", "floor"))
    for size in (100000, 400000):
        if size in table:
            goal(rows, f"lofra-file / floor-mapped, wall, {size:,} (stretch)",
                 over_mapped(table, size), 1.25,
                 spread=spread(table, size, "lofra-file", "floor-mapped"))
    for size in (10000, 40000, 100000):
        value = ratio(table, size, "lofra-pty", "lofra-file")
        goal(rows, f"lofra-pty / lofra-file, wall, {size:,}", value, 1.03,
             spread=spread(table, size, "lofra-pty", "lofra-file"))
    pty40 = table.get(40000, {}).get("lofra-pty")
    goal(rows, "bytes to the terminal over the 40,000 run", pty40 and pty40["screen"],
         2_000_000, " B")
    for name in ("lofra-file", "lofra-pty"):
        try:
            growth = table[LARGE][name]["anon"] - table[2000][name]["anon"]
        except KeyError:
            growth = None
        goal(rows, f"peak anonymous memory {name}, 100,000 minus 2,000", growth, 1024, " KiB")
    goal(rows, f"CPU while waiting {IDLE_SECONDS:.0f} s at the confirmation screen", idle_cpu,
         0.02, " s")
    for shape in matrix:
        limit = 0.6 if short[shape] else 1.0
        goal(rows, f"shape {shape}: lofra-file / reference", ratio(matrix, shape, "lofra-file",
             "reference"), limit, spread=spread(matrix, shape, "lofra-file", "reference"))
        goal(rows, f"shape {shape}: lofra-file / floor", over_floor(matrix, shape), 1.0,
             spread=spread(matrix, shape, "lofra-file", "floor"))
    print()
    print_table(rows, ["goal", "value", "limit", "verdict"])


def compared_bytes(size, seed):
    """The bytes the lookups compare for a generated pair of this size, without writing it."""
    first, second = gen.make_pair(size, size, seed)
    return write_plan(first, second, os.devnull)


def least_squares(points):
    """The x minimising the sum of (row . x - y)^2 over the points (row, y), by the normal
    equations solved with Gaussian elimination (a few unknowns, no library needed)."""
    n = len(points[0][0])
    m = [[sum(r[i] * r[j] for r, _ in points) for j in range(n)] +
         [sum(r[i] * y for r, y in points)] for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda i: abs(m[i][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for i in range(n):
            if i != col:
                f = m[i][col] / m[col][col]
                m[i] = [a - f * b for a, b in zip(m[i], m[col])]
    return [m[i][n] / m[i][i] for i in range(n)]


def report_fit(table, compared, pairs, seed, predict=(400000, 1000000)):
    """Fits wall = a * lines of file #1 + b * lines of file #2 + c * bytes compared to the
    measured runs by least squares, and predicts larger ones. Runs with files of unequal sizes
    (`pairs`: (lines1, lines2) -> (bytes compared, {program: summary})) tell a from b; without
    them only a + b can be fitted."""
    for name in ("lofra-file", "reference"):
        points = [((size, size, compared[size]), table[size][name]["wall"])
                  for size in sorted(table) if table[size].get(name)]
        points += [((n1, n2, b), rows[name]["wall"]) for (n1, n2), (b, rows) in pairs.items()
                   if rows.get(name)]
        if len(points) < 3:
            return
        if len(pairs) >= 1:
            per1, per2, per_byte = least_squares(points)
            parts = (f"{per1 * 1e6:.2f} us per line of file #1 + {per2 * 1e6:.2f} us per line"
                     f" of file #2")
        else:
            both, per_byte = least_squares([((r[0], r[2]), y) for r, y in points])
            per1 = per2 = both / 2
            parts = f"{both * 1e6:.2f} us per line (a line of each file)"
        print(f"\nCost model of {name}: {parts} + {per_byte * 1e9:.3f} ns per byte compared"
              f" ({1 / per_byte / 1e9:.1f} GB/s)")
        errors = ", ".join(f"{r[0]:,} x {r[1]:,} {(per1 * r[0] + per2 * r[1] + per_byte * r[2]) / y - 1:+.0%}"
                           for r, y in points)
        print(f"  the model against the runs fitted: {errors}")
        for size in predict:
            b = compared.get(size) or compared_bytes(size, seed)
            print(f"  {size:,} lines each: {b / 1e9:.1f} GB compared, predicted"
                  f" {(per1 + per2) * size + per_byte * b:.1f} s")


def time_pairs(root, pairs, progs, runs, warmup, seed, keep, progress):
    """lofra and the reference on files of unequal sizes, for the cost model."""
    wanted = [p for p in progs if p.name in ("lofra-file", "reference")]
    done, rows = {}, []
    for n1, n2 in pairs:
        size_run = SizeRun(root, n1, seed, n2)
        results, problems = time_size(size_run, wanted, runs, warmup, keep, progress)
        progress.step_done()
        summary = {p.name: summarize(results[p.name]) for p in wanted}
        done[(n1, n2)] = (size_run.compared, summary)
        for p in wanted:
            rows.append((f"{n1:,} x {n2:,}", p.name, fmt_num(summary[p.name]["wall"]),
                         fmt_num(summary[p.name]["cpu"]), f"{size_run.compared / 1e9:.3f}",
                         problems[p.name] or "same"))
    print(f"\nFiles of unequal sizes (median of {runs} runs):")
    print_table(rows, ["lines1 x lines2", "program", "wall", "cpu", "compared GB", "output"])
    return done


MATRIX_PROGRAMS = ("lofra-file", "reference", "floor-calls", "floor-scan", "floor-mapped")


def time_matrix(root, shapes, progs, runs, warmup, seed, keep, progress):
    """lofra, the reference and the floors on each shape of data, results checked."""
    wanted = [p for p in progs if p.name in MATRIX_PROGRAMS]
    matrix, short, rows = {}, {}, []
    for shape in shapes:
        lines1, lines2, _, what = gen.SHAPES[shape]
        size_run = SizeRun(root, lines1, seed, lines2, shape)
        results, problems = time_size(size_run, wanted, runs, warmup, keep, progress)
        progress.step_done()
        matrix[shape] = {p.name: summarize(results[p.name]) for p in wanted}
        short[shape] = size_run.longest < 100
        ref = matrix[shape]["reference"]["wall"]
        checked = [problems[p.name] for p in wanted if problems[p.name]]
        rows.append((shape, what, f"{lines1:,} x {lines2:,}",
                     f"{size_run.compared / 1e6:,.0f}",
                     fmt_num(matrix[shape]["lofra-file"]["wall"]), fmt_num(ref),
                     fmt_num(floor_of(matrix, shape)),
                     fmt_num(ratio(matrix, shape, "lofra-file", "reference"), 2),
                     fmt_num(over_floor(matrix, shape), 2),
                     fmt_num(over_mapped(matrix, shape), 2),
                     ", ".join(checked) or "same"))
    print(f"\nThe shapes of data (median of {runs} runs, wall in seconds; floor: floor-calls +"
          " floor-scan; mapped: floor-mapped):")
    print_table(rows, ["shape", "lines", "lines1 x lines2", "compared MB", "lofra", "reference",
                       "floor", "lofra/ref", "lofra/floor", "lofra/mapped", "output"])
    return matrix, short


def write_svg(path, table, matrix):
    """The picture: wall time against lines for each program (both axes logarithmic), and
    lofra / reference for each shape of data as bars."""
    import math
    width, height, pad = 980, 420, 56
    left_w = 470
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}"'
           ' font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    colours = {"lofra-file": "#1f77b4", "lofra-pty": "#17becf", "reference": "#d62728",
               "floor": "#2ca02c", "awk": "#9467bd", "tr+grep -Fxv": "#8c564b",
               "sort+join -v2": "#7f7f7f"}
    sizes = sorted(table)
    series = {}
    for name in colours:
        points = [(size, w) for size in sizes
                  for w in [floor_of(table, size) if name == "floor" else
                            (table[size].get(name) or {}).get("wall")] if w]
        if points:
            series[name] = points
    if series and len(sizes) > 1:
        walls = [w for pts in series.values() for _, w in pts]
        lo_y, hi_y = math.log10(min(walls)) - 0.1, math.log10(max(walls)) + 0.1
        lo_x, hi_x = math.log10(sizes[0]), math.log10(sizes[-1])
        x0, x1, y0, y1 = pad, left_w - 10, height - pad, 30

        def px(size):
            return x0 + (math.log10(size) - lo_x) / (hi_x - lo_x) * (x1 - x0)

        def py(wall):
            return y0 - (math.log10(wall) - lo_y) / (hi_y - lo_y) * (y0 - y1)

        out.append(f'<text x="{x0}" y="18" font-weight="bold">Wall time against lines of each'
                   ' file (log-log)</text>')
        out.append(f'<path d="M{x0} {y1} V{y0} H{x1}" stroke="black" fill="none"/>')
        for size in sizes:
            out.append(f'<text x="{px(size):.0f}" y="{y0 + 16}" text-anchor="middle">'
                       f'{size:,}</text>')
        for exp in range(math.floor(lo_y), math.ceil(hi_y) + 1):
            for mult in (1, 2, 5):
                value = mult * 10 ** exp
                if lo_y <= math.log10(value) <= hi_y:
                    out.append(f'<text x="{x0 - 6}" y="{py(value) + 4:.0f}" text-anchor="end">'
                               f'{value:g} s</text>')
                    out.append(f'<path d="M{x0} {py(value):.0f} H{x1}" stroke="#eee"/>')
        for i, (name, points) in enumerate(series.items()):
            d = " ".join(f"{'M' if j == 0 else 'L'}{px(sz):.1f} {py(w):.1f}"
                         for j, (sz, w) in enumerate(points))
            out.append(f'<path d="{d}" stroke="{colours[name]}" stroke-width="2" fill="none"/>')
            out.append(f'<text x="{x0 + 10}" y="{y1 + 14 * i + 10}" fill="{colours[name]}">'
                       f'{name}</text>')
    shapes = list(matrix)
    if shapes:
        values = [ratio(matrix, shape, "lofra-file", "reference") or 0 for shape in shapes]
        top = max(max(values), 1.2)
        x0, x1, y0, y1 = left_w + pad, width - 20, height - pad - 30, 30

        def by(value):
            return y0 - value / top * (y0 - y1)

        out.append(f'<text x="{x0}" y="18" font-weight="bold">lofra / reference for each shape'
                   ' of data</text>')
        out.append(f'<path d="M{x0} {y1} V{y0} H{x1}" stroke="black" fill="none"/>')
        for mark in (0.6, 1.0):
            out.append(f'<path d="M{x0} {by(mark):.1f} H{x1}" stroke="#d62728"'
                       ' stroke-dasharray="4 3"/>')
            out.append(f'<text x="{x0 - 6}" y="{by(mark) + 4:.0f}" text-anchor="end">'
                       f'{mark}</text>')
        step = (x1 - x0) / len(shapes)
        for i, (shape, value) in enumerate(zip(shapes, values)):
            bx = x0 + i * step + step * 0.15
            out.append(f'<rect x="{bx:.1f}" y="{by(value):.1f}" width="{step * 0.7:.1f}"'
                       f' height="{y0 - by(value):.1f}" fill="#1f77b4"/>')
            out.append(f'<text x="{bx + step * 0.35:.1f}" y="{by(value) - 4:.1f}"'
                       f' text-anchor="middle">{value:.2f}</text>')
            out.append(f'<text transform="translate({bx + step * 0.35:.1f} {y0 + 8}) rotate(40)"'
                       f'>{shape}</text>')
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")


def report_anchors(table):
    rows = []
    for size in sorted(table):
        for anchor in ("awk", "tr+grep -Fxv", "sort+join -v2"):
            for name in ("lofra-file", "lofra-pty"):
                value = ratio(table, size, name, anchor)
                if value is not None:
                    rows.append((f"{size:,}", f"{name} / {anchor}", f"{value:.1f}"))
    if rows:
        print("\nFor information, lofra's wall time over each one-liner's:")
        print_table(rows, ["lines", "ratio", "value"])


def report_syscalls(calls, size, n_lines):
    names = [n for n in ("lofra-file", "lofra-pty", "reference", "floor-calls") if calls.get(n)]
    if not names:
        return
    every = set()
    for name in names:
        every |= {k for k in calls[name] if k != "total"}
    top = sorted(every, key=lambda k: -max(calls[n].get(k, 0) for n in names))[:12]
    rows = [(k, "") + tuple(fmt_num(calls[n].get(k, 0) / n_lines, 2) for n in names) for k in top]
    rows.append(("total", "") + tuple(fmt_num(calls[n].get("total", 0) / n_lines, 2)
                                      for n in names))
    print(f"\nSystem calls per line (file #1 and file #2 together) at {size:,} lines, by call:")
    print_table([(r[0],) + r[2:] for r in rows], ["call"] + names)


# ----------------------------------------------------------------------------- main


def build(root, source):
    """Compiles one of the bench's helpers into the scratch directory."""
    binary = os.path.join(root, os.path.splitext(source)[0])
    subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-o", binary,
                    os.path.join(BENCH_DIR, source)], check=True)
    return binary


VECTOR_BYTES = {"portable": 8, "sse2": 16, "avx2": 32, "avx512": 64, "neon": 16}


def build_scan(root):
    """The scan helper, built from the bench's driver and lofra's own scan sources."""
    src = os.path.join(BENCH_DIR, "..", "src")
    sources = sorted(
        os.path.join(src, "files", "scan", name)
        for name in os.listdir(os.path.join(src, "files", "scan"))
        if name.endswith(".cpp") and not name.endswith("_test.cpp"))
    binary = os.path.join(root, "scan")
    subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-I", src, "-o", binary,
                    os.path.join(BENCH_DIR, "scan.cpp")] + sources, check=True)
    return binary


def time_kernels(scan, size_run):
    """Each kernel's GB/s over the bytes the lookups of one size look at, and the count's."""
    out = subprocess.run([scan, os.path.join(size_run.data, "file1.txt"),
                          os.path.join(size_run.data, "file2.txt")],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    kernels, widest = [], None
    for line in out:
        parts = line.split()
        if len(parts) == 4:
            kernels.append((parts[0], float(parts[1]), int(parts[2])))
        elif len(parts) == 2 and parts[0] == "widest":
            widest = parts[1]
    return kernels, widest


def report_kernels(kernels, widest, size):
    count = next((bytes_ / seconds for name, seconds, bytes_ in kernels if name == "cr-count"),
                 None)
    rows = []
    for name, seconds, bytes_ in kernels:
        rate = bytes_ / seconds
        rows.append((name + (" (lofra's)" if name == widest else ""),
                     str(VECTOR_BYTES.get(name, 32 if name == "cr-count" else "-")),
                     f"{bytes_ / 1e9:.3f}", fmt_num(seconds), f"{rate / 1e9:.1f}",
                     fmt_num(rate / count, 2) if count else "-"))
    print(f"\nThe scan's kernels over the names at {size:,} (the lookups' bytes in memory, blocks"
          " of up to 64 KiB; the portable kernel over every 16th lookup), beside a count of"
          " the CRs of the same bytes:")
    print_table(rows, ["kernel", "vector B", "GB", "seconds", "GB/s", "/ count"])


def run_large(root, spawn, lofra, floor, size, seed, keep, progress):
    """One run of lofra to a file and of the floors at size x size lines, checked; and lofra at
    2,000 lines, whose anonymous memory the large run's is held against."""
    names = ("lofra-file", "floor-calls", "floor-scan", "floor-mapped")
    progs = [p for p in programs(spawn, lofra, None, floor) if p.name in names]
    progress.show("2,000 lines: lofra")
    small, _ = time_size(SizeRun(root, 2000, seed), progs[:1], 1, 0, keep, progress)
    progress.show(f"{size:,} lines: making the files")
    size_run = SizeRun(root, size, seed)
    results, problems = time_size(size_run, progs, 1, 0, keep, progress)
    progress.step_done()
    progress.end()
    runs = {p.name: results[p.name][0] for p in progs}
    walls = {name: m.wall for name, m in runs.items()}
    floor_s = walls["floor-calls"] + walls["floor-scan"]
    print(f"\n{size:,} x {size:,} lines, one run each, {size_run.compared / 1e9:.1f} GB"
          " compared (peak memory sampled from /proc: anonymous, and mapped files):")
    print_table([(name, fmt_num(m.wall), fmt_num(m.cpu), fmt_num(m.anon), fmt_num(m.file),
                  problems[name] or ("same" if name != "floor-scan" else "-"))
                 for name, m in runs.items()],
                ["program", "wall s", "cpu s", "anon KiB", "file KiB", "output"])
    print(f"lofra-file / (floor-calls + floor-scan) = {walls['lofra-file'] / floor_s:.2f}")
    print(f"lofra-file / floor-mapped = {walls['lofra-file'] / walls['floor-mapped']:.2f}")
    anon_small = small["lofra-file"][0].anon
    print(f"lofra-file anonymous memory: {runs['lofra-file'].anon:,} KiB against {anon_small:,}"
          f" KiB at 2,000 lines ({runs['lofra-file'].anon - anon_small:+,} KiB); mapped files"
          f" {runs['lofra-file'].file:,} KiB (the budget of the kept mappings is 262,144 KiB)")


def idle_cpu_run(root, spawn, lofra):
    """CPU lofra uses while it waits at the confirmation screen on a terminal."""
    size_run = SizeRun(root, 200, 99)
    cwd = size_run.fresh_dir("idle")
    driver = PtyDriver(spawn, [lofra], cwd, pty_steps(b"q", IDLE_SECONDS))
    driver.run()
    return driver.idle_cpu


def profile(size_run, spawn, lofra):
    """Where lofra spends its time, from perf, run to a file and on the terminal."""
    if shutil.which("perf") is None:
        print("\nperf is not installed: no profile")
        return
    for name in ("lofra-file", "lofra-pty"):
        cwd = size_run.fresh_dir("profile-" + name)
        data = os.path.join(size_run.root, f"perf-{name}.data")
        cmd = ["perf", "record", "-q", "-g", "-o", data, "--", lofra]
        if name == "lofra-file":
            keys = os.path.join(cwd, "keys.in")
            with open(keys, "wb") as out:
                out.write(STREAM_KEYS)
            spawn.stream(cmd, cwd, keys, os.path.join(cwd, "screen.out"))
        else:
            PtyDriver(spawn, cmd, cwd, pty_steps()).run()
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                 "-g", "none", "--percent-limit", "0.7"],
                                capture_output=True, text=True, check=False)
        hot = [line.rstrip() for line in report.stdout.splitlines() if re.match(r"\s+\d", line)]
        print(f"\nProfile of {name} at {size_run.size:,} lines (self time, perf):")
        print("\n".join(hot[:25]) if hot else report.stderr.strip())
        shutil.rmtree(cwd)


def describe_machine(root):
    def first_line(cmd):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True, check=False)
            return (out.stdout or out.stderr).splitlines()[0].strip()
        except (OSError, IndexError):
            return "?"

    fs = "?"
    best = ""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            parts = line.split()
            if root.startswith(parts[1].rstrip("/") + "/") and len(parts[1]) >= len(best):
                best, fs = parts[1], parts[2]
    cpu, flags = "?", set()
    try:
        with open("/proc/cpuinfo") as info:
            lines = info.readlines()
        cpu = next((l.split(":", 1)[1].strip() for l in lines
                    if l.startswith(("model name", "CPU part"))), "?")
        flags = set(next((l.split(":", 1)[1].split() for l in lines
                          if l.startswith(("flags", "Features"))), []))
    except OSError:
        pass
    # The widest vectors lofra's scan takes here, as its kernels test for them.
    widest = next((f"{name} ({width}-byte vectors)" for flag, name, width in
                   (("avx512bw", "AVX-512", 64), ("avx2", "AVX2", 32), ("sse2", "SSE2", 16),
                    ("asimd", "NEON", 16)) if flag in flags), "no vectors")
    print(f"machine: {cpu}, {os.cpu_count()} CPUs, {widest}, Linux {platform.release()}")
    print(f"scratch: {root} ({fs} on {best or '/'})")
    print(f"tools:   {first_line(['g++', '--version'])}; awk: "
          f"{first_line(['awk', '-W', 'version'])}; {first_line(['grep', '--version'])}")


def parse_args():
    parser = argparse.ArgumentParser(description="lofra benchmark")
    parser.add_argument("--lofra", default="build/lofra", help="the lofra binary")
    parser.add_argument("--quick", action="store_true", help="small sizes, one run each")
    parser.add_argument("--sizes", help="comma-separated line counts (both files)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs per size")
    parser.add_argument("--runs-large", type=int, default=3,
                        help=f"measured runs at {LARGE:,} lines and more")
    parser.add_argument("--programs", help="comma-separated rows to run (the reference always)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scratch", help="where to make the scratch directory (default: TMPDIR)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--profile", action="store_true",
                        help="profile lofra with perf at 40,000 lines (or the largest size below)")
    parser.add_argument("--strace", action="store_true",
                        help="count the system calls of lofra, the reference and the floor under"
                             " strace (slow)")
    parser.add_argument("--shapes", help="comma-separated shapes of data to time ('' for none;"
                                         f" default all: {','.join(gen.SHAPES)})")
    parser.add_argument("--svg", help="where to write the picture (none when not given; make"
                                      " bench writes build/bench.svg)")
    parser.add_argument("--fit", action="store_true",
                        help="fit the cost model to the sizes run and predict 400,000 and"
                             " 1,000,000 lines")
    parser.add_argument("--pairs", default="100000x20000,20000x100000",
                        help="for --fit: lines of file #1 x lines of file #2 of the runs with"
                             " files of unequal sizes ('' for none)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds allowed per run")
    parser.add_argument("--large", type=int, metavar="LINES",
                        help="only one run of lofra to a file and of the floors at LINES x LINES"
                             " (make bench-large: 1,000,000)")
    return parser.parse_args()


def main():
    args = parse_args()
    lofra = os.path.abspath(args.lofra)
    if not os.access(lofra, os.X_OK):
        sys.exit(f"run.py: no lofra binary at {lofra} (build it first)")
    if args.sizes:
        sizes = [int(s.replace("_", "").replace(",", "")) for s in args.sizes.split(",")]
    else:
        sizes = QUICK_SIZES if args.quick else FULL_SIZES
    runs, warmup = (1, 0) if args.quick else (args.runs, 1)
    use_strace = args.strace and shutil.which("strace") is not None
    if args.strace and not use_strace:
        print("strace is not installed: no system call counts", file=sys.stderr)
    shapes = list(gen.SHAPES) if args.shapes is None else [s for s in args.shapes.split(",") if s]
    unknown = [s for s in shapes if s not in gen.SHAPES]
    if unknown:
        sys.exit(f"run.py: no shape {', '.join(unknown)} (shapes: {', '.join(gen.SHAPES)})")

    root = tempfile.mkdtemp(prefix="lofra-bench-", dir=args.scratch)
    try:
        describe_machine(root)
        floor = build(root, "floor.cpp")
        spawn = Spawn(build(root, "spawn.cpp"), args.timeout)
        if args.large:
            run_large(root, spawn, lofra, floor, args.large, args.seed, args.keep, Progress(1))
            return
        reference = build(root, "reference.cpp")
        scan = build_scan(root)
        progs = programs(spawn, lofra, reference, floor)
        if args.programs:
            wanted = args.programs.split(",")
            always = ("reference", "floor-calls", "floor-scan", "floor-mapped")
            progs = [p for p in progs if p.name in wanted or p.name in always]
        table, calls_at, runs_at, notes, compared = {}, {}, {}, [], {}
        kernels = None
        rows = []
        pairs = [tuple(int(n.replace(",", "")) for n in pair.split("x"))
                 for pair in args.pairs.split(",") if pair] if args.fit else []
        progress = Progress(len(sizes) + len(shapes) + len(pairs) + 1)
        for size in sizes:
            size_run = SizeRun(root, size, args.seed)
            runs_at[size] = size_run
            compared[size] = size_run.compared
            n = runs if size < LARGE or args.quick else min(runs, args.runs_large)
            if n != runs:
                notes.append(f"{size:,} lines: median of {n} runs (each run is slow)")
            results, problems = time_size(size_run, progs, n, warmup, args.keep, progress)
            calls = {}
            if use_strace:
                for program in progs:
                    progress.show(f"{size:,} lines: {program.name} under strace")
                    calls[program.name] = strace_counts(size_run, program, spawn, lofra,
                                                        reference, floor)
            if size == KERNEL_SIZE or (size == max(sizes) and KERNEL_SIZE not in sizes and
                                       not kernels):
                progress.show(f"{size:,} lines: the scan's kernels")
                kernels = (size,) + time_kernels(scan, size_run)
            progress.step_done()
            calls_at[size] = calls
            table[size] = {p.name: summarize(results[p.name]) for p in progs}
            for program in progs:
                s = table[size][program.name]
                c = calls.get(program.name)
                rows.append((
                    f"{size:,}", program.name, fmt_num(s["wall"]),
                    f"{100 * s['range'] / s['wall']:.0f}%" if s["runs"] > 1 else "-",
                    fmt_num(s["cpu"]),
                    fmt_num(s["rss"]) if s["rss"] else "-",
                    fmt_num(s["anon"]) if s["anon"] else "-",
                    fmt_num(s["file"]) if s["file"] else "-",
                    fmt_num(c["total"] / (2 * size), 2) if c else "-",
                    fmt_num(s["screen"] / size, 1) if s["screen"] is not None else "-",
                    fmt_num(s["wall"] / table[size]["reference"]["wall"], 2),
                    problems[program.name] or ("-" if not program.checked else
                                               "same" if program.ordered else "same (sorted)"),
                ))
        matrix, short = time_matrix(root, shapes, progs, runs if args.quick else 3, warmup,
                                    args.seed, args.keep, progress)
        idle = None
        if any(p.name == "lofra-pty" for p in progs):
            progress.show("lofra waiting at the confirmation screen")
            idle = idle_cpu_run(root, spawn, lofra)
        progress.step_done()
        timed = {}
        if pairs:
            timed = time_pairs(root, pairs, progs, min(runs, args.runs_large), warmup,
                               args.seed, args.keep, progress)
        progress.end()

        print(f"\nmedian of {runs} runs after {warmup} warm-up run(s), wall and CPU in seconds,"
              " each run in a fresh directory")
        for note in notes:
            print(note)
        print()
        print_table(rows, ["lines", "program", "wall", "range", "cpu", "peak KiB", "anon KiB",
                           "file KiB", "calls/line", "out B/line2", "/ref", "output"])
        report_floor(table, compared)
        if kernels:
            report_kernels(kernels[1], kernels[2], kernels[0])
        report_goals(table, idle, matrix, short)
        report_anchors(table)
        if args.fit:
            report_fit(table, compared, timed, args.seed)
        mid = max((s for s in sizes if s <= 10000), default=sizes[0])
        report_syscalls(calls_at.get(mid, {}), mid, 2 * mid)
        if args.profile:
            at = max((s for s in sizes if s <= 40000), default=sizes[0])
            profile(runs_at[at], spawn, lofra)
        if args.svg:
            write_svg(args.svg, table, matrix)
            print(f"\npicture: {os.path.abspath(args.svg)}")
    finally:
        if args.keep:
            print(f"\nkept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
