#!/usr/bin/env bash
# The Windows build on this machine: lofra.exe cross-built with mingw-w64 (warnings as errors,
# cmake/toolchain-windows.cmake) and its unit tests under wine; the stream runs of lofra.exe
# compared byte for byte with the Linux program's (Lofra.lst, the screens' text, the status) on
# the sample files and on a file with every control byte; the stream tests of the end-to-end
# suite, built for Linux, run against lofra.exe through wine; and one interactive run of the
# demo under wine in tmux, its screen read through tmux.
# Usage: .ci/windows_test.sh [JOBS] [LINUX_LOFRA]    (build trees build-windows, build-wine-e2e;
# LINUX_LOFRA, by default build/lofra, is built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

top=$PWD
jobs=${1:-$(nproc)}
mkdir -p build-windows
linux_lofra=${2:-build/lofra}
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build-windows/wine"
build=build-windows

cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-windows.cmake -DLOFRA_WERROR=ON \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
file "$build/lofra.exe"
# A new prefix takes some seconds; made once, before anything is timed by a test.
mkdir -p "$WINEPREFIX"
"$wine" cmd /c exit >/dev/null 2>&1 || true
echo "wine: $("$wine" --version 2>/dev/null || echo unknown)"

# One static program: only the system's own DLLs, and the linker's hardening in its header.
header=$(x86_64-w64-mingw32-objdump -p "$build/lofra.exe")
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$header" | sort | tr '\n' ' ')
echo "lofra.exe imports: $imports"
for dll in $imports; do
  case "$dll" in
    ADVAPI32.dll | KERNEL32.dll | msvcrt.dll) ;;
    *) echo "lofra.exe needs $dll beside it" >&2; exit 1 ;;
  esac
done
for mark in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
  grep -qw "$mark" <<<"$header" ||
    { echo "lofra.exe is not $mark" >&2; exit 1; }
done

echo "=== the release zip"
cmake --build "$build" --target windows-zip
zip=$(ls "$build"/lofra-*-windows-x86_64.zip)
unzip -l "$zip"
unzip -q -o -d "$build/unzipped" "$zip"
"$wine" "$build"/unzipped/lofra-*/lofra.exe --version

echo "=== unit tests under wine"
ctest --test-dir "$build" --output-on-failure -V | grep -v "^[0-9]*: Test command:"

echo "=== stream runs: lofra.exe against the Linux program"
if [ ! -x "$linux_lofra" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target lofra -j "$jobs"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Every byte but CR in the lines of file #2, each alone between two letters, and all the
# control bytes in one line; half of them in file #1 too, in capitals. Byte 26 (Ctrl-Z) ends
# the reading of a file, so its line comes last.
python3 - "$scratch/controls" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
lines2 = [b"x" + bytes([b]) + b"y" for b in range(256) if b not in (13, 26)]
lines2.append(bytes(b for b in range(32) if b not in (13, 26)) + b"\x7f")
lines1 = [line.upper() for line in lines2[::2]]
lines2.append(b"x\x1ay")
with open(os.path.join(sys.argv[1], "file1.txt"), "wb") as f:
    f.write(b"".join(line + b"\r\n" for line in lines1))
with open(os.path.join(sys.argv[1], "file2.txt"), "wb") as f:
    f.write(b"".join(line + b"\r\n" for line in lines2))
PY
mkdir -p "$scratch/samples"
cp examples/file1.txt examples/file2.txt "$scratch/samples/"
compared=0
for data in samples controls; do
  for answers in 'file1.txt\rfile2.txt\rCx' 'file1.txt\rfile2.txt\rq' 'file1.txt\rmissing.txt\rcx'; do
    for side in linux windows; do
      run="$scratch/$data-$side"
      rm -rf "$run" && cp -r "$scratch/$data" "$run"
      program=("$PWD/$linux_lofra")
      if [ "$side" = windows ]; then program=("$wine" "$PWD/$build/lofra.exe"); fi
      status=0
      (cd "$run" && printf "$answers" | "${program[@]}" >screens 2>errors) || status=$?
      echo "$status" >"$run/status"
    done
    for part in screens status Lofra.lst; do
      if [ -e "$scratch/$data-linux/$part" ] || [ -e "$scratch/$data-windows/$part" ]; then
        cmp "$scratch/$data-linux/$part" "$scratch/$data-windows/$part" ||
          { echo "$data, answers '$answers': $part differs" >&2; exit 1; }
      fi
    done
    # No bucket file is left by a run that ended well, on either side.
    for side in linux windows; do
      if [ "$(cat "$scratch/$data-$side/status")" = 0 ] &&
        ls "$scratch/$data-$side" | grep -q '\.\$\$\$$'; then
        echo "$data, $side: bucket files left" >&2; exit 1
      fi
    done
    echo "$data, answers '$answers': the same screens, status $(cat "$scratch/$data-linux/status") and Lofra.lst"
    compared=$((compared + 1))
  done
done
# Each scan kernel the processor has, forced, on a file of longer lines (the vector kernels'
# stack frames are where a Windows build could differ).
python3 - "$scratch/long" <<'PY'
import os, random, sys
os.makedirs(sys.argv[1])
random.seed(38)
word = lambda: "".join(random.choice("abcdeABCDE .") for _ in range(random.randint(1, 200)))
lines1 = [word() for _ in range(3000)]
lines2 = lines1[::3] + [word() for _ in range(1000)]
for name, lines in (("file1.txt", lines1), ("file2.txt", lines2)):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(b"".join(line.encode() + b"\r\n" for line in lines))
PY
run="$scratch/long-linux"
cp -r "$scratch/long" "$run"
(cd "$run" && printf 'file1.txt\rfile2.txt\rCx' | "$top/$linux_lofra" >screens 2>/dev/null)
for kernel in portable sse2 avx2 avx512; do
  run="$scratch/long-$kernel"
  cp -r "$scratch/long" "$run"
  (cd "$run" && printf 'file1.txt\rfile2.txt\rCx' |
    LOFRA_SCAN_KERNEL=$kernel "$wine" "$top/$build/lofra.exe" >screens 2>/dev/null)
  for part in screens Lofra.lst; do
    cmp "$scratch/long-linux/$part" "$run/$part" ||
      { echo "the $kernel kernel: $part differs" >&2; exit 1; }
  done
  compared=$((compared + 1))
done
echo "$compared stream runs the same on both"

echo "=== the end-to-end suite's stream tests against lofra.exe"
# Left out, each for its reason:
# - Stream.TheDataGoesOutAsItStands: it names a file with a byte that is not UTF-8, which no
#   Windows name can hold;
# - Stream.AClosedStandardStreamLendsItsNumberToNoFile: a Unix descriptor closed before wine
#   starts is wine's to stand in for (it gives a handle that fails every read), not lofra's;
# - the other suites' tests on a pseudo-terminal, under strace, with signals, limits
#   (setrlimit) or permissions: the console under wine is not the pseudo-terminal, and those
#   calls are wine's;
# - Afterword.AHintsCommandWorksAsPrinted: it runs each hint's command through sh, where a
#   Windows build gives the Command Prompt's words (checked by the unit test AfterwordWords).
stream_tests="Stream.*:Afterword.ABreakSaysSoAndNamesTheBucketFiles"
stream_tests+=":Afterword.AnswersWithCrLfOrLfEnds:Afterword.HintsWhereTheDataLookAllNew"
stream_tests+=":Afterword.NamesAreShownWithTheirControlBytesEscaped"
stream_tests+=":IncompleteOutput.AFailureDuringTheLookupSaysWhatLofraLstHolds:Options.*"
stream_tests+="-Stream.TheDataGoesOutAsItStands:Stream.AClosedStandardStreamLendsItsNumberToNoFile"
cmake -S . -B build-wine-e2e -G Ninja -DLOFRA_WERROR=ON -DLOFRA_E2E_PROGRAM="$PWD/$build/lofra.exe" \
  -DLOFRA_E2E_RUNNER="$wine" >"$build/e2e-configure.log" 2>&1 ||
  { cat "$build/e2e-configure.log"; exit 1; }
cmake --build build-wine-e2e -j "$jobs" --target lofra_e2e_tests
build-wine-e2e/tests/e2e/lofra_e2e_tests --gtest_brief=1 --gtest_filter="$stream_tests"

echo "=== the demo under wine in tmux, against the Linux program in tmux"
# Both programs in a tmux pane of their own, given the same keys: the names typed with the line
# editor's keys (Backspace, Home, Right, End), C, and a key at the done screen; then once more with
# Ctrl-C at the first question. Each step waits until the pane shows what the step leads to,
# and the panes' text, the status and Lofra.lst must be the same. The console under wine takes
# no virtual-terminal sequences: lofra draws through the console API there.
tmux_server="lofra-windows-$$"
tmux_() { tmux -L "$tmux_server" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
# Waits until the pane shows text (at most a guard's time, for a program that hangs).
wait_for() {
  local pane=$1 text=$2
  for _ in $(seq 600); do
    if tmux_ capture-pane -p -t "$pane" | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  echo "$pane: never showed '$text':" >&2
  tmux_ capture-pane -p -t "$pane" >&2
  return 1
}
# Presses a key until the pane shows text: a key that comes before a key wait has flushed the
# type-ahead is flushed with it.
press_until() {
  local pane=$1 key=$2 text=$3
  for _ in $(seq 120); do
    tmux_ send-keys -t "$pane" -l "$key"
    for _ in $(seq 5); do
      if tmux_ capture-pane -p -t "$pane" | grep -qF -- "$text"; then return 0; fi
      sleep 0.1
    done
  done
  echo "$pane: never showed '$text' after '$key':" >&2
  tmux_ capture-pane -p -t "$pane" >&2
  return 1
}
# The pane's text without what standard error says (its time, directory and commands are in
# each system's terms), wrapped lines and all, up to the shell's "ended with", and without the
# blank rows below it.
screen_of() {
  tmux_ capture-pane -p -t "$1" |
    awk '/^lofra: /{said=1} /^ended with/{said=0} !said {rows[++n]=$0; if ($0 != "") last=n}
         END {for (i = 1; i <= last; i++) print rows[i]}'
}
demo() {
  local side=$1 keys=$2 dir="$scratch/demo-$1-$2"
  rm -rf "$dir" && mkdir -p "$dir" && cp examples/file1.txt examples/file2.txt "$dir/"
  local program="'$PWD/$linux_lofra'"
  if [ "$side" = windows ]; then program="'$wine' '$PWD/$build/lofra.exe'"; fi
  tmux_ new-session -d -s "$side" -x 200 -y 30 \
    "cd '$dir' && $program; echo \"ended with \$?\"; sleep 600"
  wait_for "$side" "EXACT name of file #1 to compare?"
  if [ "$keys" = break ]; then
    tmux_ send-keys -t "$side" -l 'file'
    wait_for "$side" "compare? file"
    tmux_ send-keys -t "$side" C-c
    wait_for "$side" "Hit any key to return to system"
    press_until "$side" x "ended with"
  else
    # Overwrite mode: the e takes the place of the E.
    tmux_ send-keys -t "$side" -l 'filE1.txtt'
    # Home and End as xterm's CSI H and CSI F: wine's console reads only those forms of them,
    # and tmux would send CSI 1~ and CSI 4~.
    tmux_ send-keys -t "$side" BSpace
    tmux_ send-keys -t "$side" -H 1b 5b 48
    tmux_ send-keys -t "$side" Right Right Right
    tmux_ send-keys -t "$side" -l 'e'
    tmux_ send-keys -t "$side" -H 1b 5b 46
    wait_for "$side" "compare? file1.txt"
    tmux_ send-keys -t "$side" Enter
    wait_for "$side" "EXACT name of file #2 to compare?"
    tmux_ send-keys -t "$side" -l 'file2.txt'
    tmux_ send-keys -t "$side" Enter
    wait_for "$side" "Press either C to continue or Q to quit:"
    screen_of "$side" >"$dir/confirmation"
    tmux_ send-keys -t "$side" -l 'C'
    wait_for "$side" "DONE! - Press any key to continue!"
    press_until "$side" x "ended with"
  fi
  wait_for "$side" "ended with"
  screen_of "$side" >"$dir/end"
  tmux_ kill-session -t "$side"
}
for keys in names break; do
  demo linux "$keys"
  demo windows "$keys"
  for part in confirmation end Lofra.lst; do
    if [ -e "$scratch/demo-linux-$keys/$part" ] || [ -e "$scratch/demo-windows-$keys/$part" ]; then
      diff "$scratch/demo-linux-$keys/$part" "$scratch/demo-windows-$keys/$part" ||
        { echo "demo ($keys): $part differs" >&2; exit 1; }
    fi
  done
  echo "demo ($keys): the same screens, $(grep -o 'ended with [0-9]*' "$scratch/demo-windows-$keys/end")"
done
cat "$scratch/demo-windows-names/end"
