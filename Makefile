# Short commands over CMake; see README.md.
PRESET ?= default
BUILD := build
WERROR ?= $(if $(CI),ON,OFF)
PREFIX ?= /usr/local
DEMO_DIR ?= /tmp/lofra-demo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench install package clean

all: build

build:
	cmake --preset $(PRESET) -DLOFRA_WERROR=$(WERROR) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Starts lofra in a scratch directory that holds the two sample files: answer the questions
# with file1.txt and file2.txt, then press C.
demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR) && cp examples/file1.txt examples/file2.txt $(DEMO_DIR)/
	@echo "In $(DEMO_DIR): answer file1.txt and file2.txt, then press C."
	cd $(DEMO_DIR) && $(CURDIR)/$(BUILD)/lofra; echo "lofra ended with status $$?; the result is $(DEMO_DIR)/Lofra.lst"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack

clean:
	rm -rf build build-ci build-sanitize build-fuzz
