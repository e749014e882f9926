# Set-up commands. `make run` and `make test` install what is missing, build and run.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test package clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the two programs that the demo runs.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kelmprog kelmprogrammer
	@bash scripts/run-demo $(BUILD_DIR)

test: build
	@bash scripts/check-layers
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package, $(BUILD_DIR)/kelmprogrammer_VERSION-REVISION_ARCH.deb (CPack).
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD_DIR) build-*
