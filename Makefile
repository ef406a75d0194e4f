# The two commands of the README, and helpers.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test run bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds and runs every test.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds and starts the program.
run: build
	@echo "The desktop window is not built yet."

# Benchmarks, each beside its bare baseline; prints the ratios.
bench: build
	$(BUILD)/bench/quillory_bench_store
	$(BUILD)/bench/quillory_bench_vault

clean:
	rm -rf $(BUILD)
