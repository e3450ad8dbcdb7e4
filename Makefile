# Short commands over CMake; see README.md.
PRESET ?= default
BUILD := build
WERROR ?= $(if $(CI),ON,OFF)
PREFIX ?= /usr/local
DEMO_DIR ?= /tmp/lofra-demo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build check test test-sanitize fuzz demo bench install package clean

all: build

build:
	cmake --preset $(PRESET) -DLOFRA_WERROR=$(WERROR) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The fast checks of the tree: no folder includes one above it (.ci/check_includes.py), and every
# C++ source is formatted as .clang-format says (needs python3 and clang-format).
CXX_SOURCES = $(shell find src tests fuzz bench -name '*.cpp' -o -name '*.h' | sort)
check:
	python3 .ci/check_includes.py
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
	python3 bench/run.py --lofra $(BUILD)/lofra

# Starts lofra in a scratch directory that holds the two sample files: answer the questions
# with file1.txt and file2.txt, then press C.
demo:
	cmake --preset $(PRESET) -DLOFRA_WERROR=$(WERROR) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target lofra
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR) && cp examples/file1.txt examples/file2.txt $(DEMO_DIR)/
	@echo "In $(DEMO_DIR): answer file1.txt and file2.txt, then press C."
	cd $(DEMO_DIR) && $(CURDIR)/$(BUILD)/lofra; echo "lofra ended with status $$?; the result is $(DEMO_DIR)/Lofra.lst"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack

clean:
	rm -rf build build-ci build-sanitize build-fuzz
