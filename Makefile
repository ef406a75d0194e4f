# The two commands of the README, and helpers.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test run devserver bench package clean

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
	$(BUILD)/quillory

# A Debian package of the program (build/quillory_*.deb), built in a tree of
# its own (build/package) with only what it ships.
package: bootstrap
	JOBS=$(JOBS) bash packaging/build-package.sh $(BUILD)/package $(BUILD)

# Builds and starts the dev server on your own data directory, port 8787.
devserver: configure
	cmake --build $(BUILD) -j $(JOBS) --target quillory-devserver
	$(BUILD)/quillory-devserver --data-dir "$${XDG_DATA_HOME:-$$HOME/.local/share}/com.vantora.quillory" --port 8787

# Every benchmark, each beside its baseline in the same run, then one table of
# the ratios (BENCHMARKS.md keeps the latest).
bench: build
	bash bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD)
