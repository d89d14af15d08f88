# tvwriter: the two commands are `make run` and `make test`; everything else is optional.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
ARGS       ?=
WEB_BUILD  ?= $(BUILD)/web
WEB_PORT   ?= 8000
# The board's crystal in MHz, which the chip image's configuration words are made for:
# 3.579545 (XT) or 14.31818 (HS, the clock chain within the data sheet); see doc/building.md.
CRYSTAL    ?= 3.579545

CMAKE_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVW_CRYSTAL=$(CRYSTAL)

.PHONY: all run test test-loaded test-long build asan chip web web-build web-serve fuzz bench guide clean setup-run setup-test setup-chip setup-web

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

# Builds everything and runs every test: the plain build (with the web page in headless
# Chromium), then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the fuzzing. Every stage runs even when one before it failed; the summary names each failure.
# The long sweeps (ctest label "long") are left out: `ctest --test-dir build -L long`.
test: setup-test
	@scripts/run_tests.sh $(BUILD) $(ASAN_BUILD) $(JOBS) $(WEB_BUILD)

# The suite with every core kept busy by a CPU load (stress-ng, one worker a core), RUNS times
# in a row (default 1): the tests must not depend on the host's speed.
RUNS ?= 1
test-loaded: setup-test
	@scripts/test_loaded.sh $(RUNS) $(MAKE) --no-print-directory test

# The long tests: the M4K core against QEMU over 2000 random programs (plain build).
test-long: setup-test build
	ctest --test-dir $(BUILD) -j$(JOBS) -L long --output-on-failure

setup-run:
	@scripts/setup.sh run
setup-test:
	@scripts/setup.sh test
setup-chip:
	@scripts/setup.sh chip
setup-web:
	@scripts/setup.sh web

build:
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_CONFIG) -DTVW_SANITIZE=ON -DTVW_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The firmware image for the PIC32MX250F128B: $(BUILD)/chip/tvwriter.elf, .hex and .map
# (`make chip CRYSTAL=14.31818` for a board with the 14.31818 MHz crystal).
chip: setup-chip
	cmake -S . -B $(BUILD) $(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD) --target chip

# The machine on a web page (WebAssembly, emscripten): $(WEB_BUILD)/site/, the page's files only.
web: setup-web web-build
web-build:
	emcmake cmake -S web -B $(WEB_BUILD) >/dev/null
	cmake --build $(WEB_BUILD) -j$(JOBS)

# Serves the page on 127.0.0.1 (WEB_PORT=0 picks a free port) and prints its address.
web-serve: web
	@python3 web/serve.py $(WEB_BUILD)/site $(WEB_PORT)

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
	@if [ -f $(WEB_BUILD)/site/tvwriter.wasm ]; then echo "== bench/web_page.py"; python3 bench/web_page.py $(BUILD); \
	 else echo "== bench/web_page.py: make web first"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
