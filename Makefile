# tvwriter: the two commands are `make run` and `make test`; everything else is optional.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
ARGS       ?=

CMAKE_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all run test build asan chip fuzz bench guide clean setup-run setup-test setup-chip

# Plain `make` builds the simulator and runs nothing.
all: setup-run
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target tvwriter

# Builds the simulator and starts the machine in this terminal (ARGS="--help" for options;
# with ARGS=--chip the chip image is built first and runs on the simulated M4K core).
run: setup-run $(if $(findstring --chip,$(ARGS)),chip)
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target tvwriter
	./$(BUILD)/tvwriter $(ARGS)

# Builds everything and runs every test: the plain build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: setup-test build asan
	cmake --build $(BUILD) --target chip
	cmake --build $(ASAN_BUILD) --target chip
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure
	ctest --test-dir $(ASAN_BUILD) -j$(JOBS) --output-on-failure
	fuzz/run.sh 20

setup-run:
	@scripts/setup.sh run
setup-test:
	@scripts/setup.sh test
setup-chip:
	@scripts/setup.sh chip

build:
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_CONFIG) -DTVW_SANITIZE=ON -DTVW_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The firmware image for the PIC32MX250F128B: $(BUILD)/chip/tvwriter.elf, .hex and .map.
chip: setup-chip
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) --target chip

# A longer run of the fuzz target for the FAT layer's reading of a hostile card.
fuzz: setup-test
	fuzz/run.sh 600

# The builder's guide: the converter's table (scripts/dac_design.py) and the pictures in
# doc/building/, made by the simulator. GUIDE_CORE is added to every run: empty runs the
# native build, --chip the chip image.
GUIDE_CORE ?=
guide: setup-test
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target tvwriter chip
	python3 scripts/dac_design.py --write
	python3 scripts/config_words.py --write
	python3 scripts/guide_pictures.py $(BUILD)/tvwriter doc/building $(GUIDE_CORE)

# Benchmarks (never part of the tests): every figure beside the same run's figure for the
# build of BASE (default: the commit before HEAD), each pinned to one core; see bench/.
BASE ?= HEAD~1
bench: build
	python3 bench/compare.py --build $(BUILD) --base $(BASE)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
