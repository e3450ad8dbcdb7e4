# Short commands over CMake; see README.md.
PRESET ?= default
# The preset's build tree, as its binaryDir in CMakePresets.json names it.
BUILD := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
# Warnings are errors as the preset says; CI set (or WERROR=ON or OFF) overrides the preset.
WERROR ?= $(if $(CI),ON,)
WERROR_FLAG := $(if $(WERROR),-DLOFRA_WERROR=$(WERROR))
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build check test test-sanitize fuzz demo bench bench-large bench-time-left install package \
	windows windows-zip clean

all: build

build:
	cmake --preset $(PRESET) $(WERROR_FLAG) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The fast checks of the tree: no folder includes one above it (.ci/check_includes.py), every file
# that makes call points of its own has its number for them (.ci/check_call_points.py), and every
# C++ source is formatted as .clang-format says (needs python3 and clang-format).
CXX_SOURCES = $(shell find src tests fuzz bench -name '*.cpp' -o -name '*.h' | sort)
check:
	python3 .ci/check_includes.py
	python3 .ci/check_call_points.py
	@echo "clang-format --dry-run -Werror over src tests fuzz bench"
	@clang-format --dry-run -Werror $(CXX_SOURCES)

test:
	tests/install_deps.sh
	$(MAKE) build
	ctest --preset $(PRESET) -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (needs clang and libclang-rt-14-dev).
FUZZ_SECONDS ?= 30
fuzz:
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_SECONDS)

# The benchmark: lofra against a bare reference of the same algorithm and the usual one-liners.
bench: build
	python3 bench/run.py --lofra $(BUILD)/lofra --svg $(BUILD)/bench.svg $(BENCH_ARGS)

# One run of lofra and of the floors over 1,000,000 x 1,000,000 names (several minutes, a few GB
# of scratch space).
BENCH_LARGE ?= 1000000
bench-large: build
	python3 bench/run.py --lofra $(BUILD)/lofra --large $(BENCH_LARGE) $(BENCH_ARGS)

# The lookup's time left on the status row against the real time, on sorted and shuffled data.
bench-time-left: build
	python3 bench/time_left.py --lofra $(BUILD)/lofra $(BENCH_ARGS)

# Starts lofra in a directory of its own, made for this run (examples/demo.sh: mktemp under
# $TMPDIR or /tmp), that holds the two sample files, once Enter is pressed after the hint:
# answer the questions with file1.txt and file2.txt, then press C.
demo:
	cmake --preset $(PRESET) $(WERROR_FLAG) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target lofra
	@sh examples/demo.sh $(BUILD)/lofra

# The stripped program, as the Debian package holds it, with its manual page and documents.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack

# lofra.exe for Windows, cross-built with mingw-w64 (g++-mingw-w64-x86-64-posix), in build-windows;
# windows-zip puts it with the manual and the licence into build-windows/lofra-VERSION-windows-x86_64.zip.
windows:
	cmake -S . -B build-windows -G Ninja --toolchain cmake/toolchain-windows.cmake $(WERROR_FLAG) >/dev/null
	cmake --build build-windows -j $(JOBS) --target lofra

windows-zip: windows
	cmake --build build-windows --target windows-zip
	@ls -l build-windows/lofra-*-windows-x86_64.zip

clean:
	rm -rf build build-ci build-release build-release-clang build-gcc11 build-sanitize build-fuzz \
	  build-windows build-wine-e2e
