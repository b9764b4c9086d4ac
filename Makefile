# make run   installs what is missing, builds and starts Moranda
# make test  installs what is missing, builds and runs every test
# make build installs what is missing and builds
# make fuzz  builds the fuzz targets with clang and runs each for FUZZ_SECONDS (60 by default)
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: setup configure build run test bench fuzz clean

setup:
	@bash scripts/setup

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: setup configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/moranda $(ARGS)

test: build
	bash scripts/test $(BUILD_DIR)

bench: build
	$(BUILD_DIR)/bin/moranda-bench store

fuzz: setup
	bash scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
