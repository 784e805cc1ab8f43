# make run: install what is missing, build the program in release mode and start it.
# make test: install what is missing, build everything with sanitizers and run every test.
# make bench: build everything in release mode, benchmarks included, and run the benchmarks.
# make install / make uninstall: the program `make run` built, its desktop entry and its icons
# under PREFIX.
# make release FEED=URL KEY=PRIVATE.pem OUT=DIR [CHANNEL=beta] [NOTES=FILE.md] [CRITICAL=1]:
# build in build/dist and publish a signed release into OUT: the AppImage users download, the
# archive the updater installs and the channel document (scripts/release.sh).
# make fuzz: build the fuzz targets with clang and libFuzzer and run each for a while.
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
CMAKE_LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: run test build-program build-release configure-release build-test bootstrap bench \
        install uninstall fuzz clean release

bootstrap:
	@bash scripts/bootstrap.sh

configure-release: bootstrap
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_LAUNCHER) >/dev/null

# The program and the front end it embeds, nothing else.
build-program: configure-release
	@cmake --build build/release -j $(JOBS) --target vantrell

# Everything of the release build: the program, the harness, benchmarks and test programs.
build-release: configure-release
	@cmake --build build/release -j $(JOBS)

run: build-program
	./build/release/vantrell

# The benchmarks are built here too (not run), so that a change that breaks one is seen at once.
build-test: bootstrap
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTRELL_SANITIZE=ON -DVANTRELL_BENCH=ON $(CMAKE_LAUNCHER) >/dev/null
	@cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

release: bootstrap
	@test -n "$(FEED)" -a -n "$(KEY)" -a -n "$(OUT)" || { echo "usage: make release FEED=URL KEY=PRIVATE.pem OUT=DIR [CHANNEL=beta] [NOTES=FILE.md] [CRITICAL=1]" >&2; exit 2; }
	@JOBS=$(JOBS) bash scripts/release.sh --feed "$(FEED)" --key "$(KEY)" --out "$(OUT)" $(if $(CHANNEL),--channel "$(CHANNEL)") $(if $(NOTES),--notes "$(NOTES)") $(if $(filter 1 yes true,$(CRITICAL)),--critical)

bench: build-release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# Copies what `make run` built; builds it first only when it is missing (no bootstrap, no
# package manager), and writes nothing but the installed files under PREFIX.
install:
	@if [ ! -x build/release/vantrell ]; then \
	  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_LAUNCHER) >/dev/null && \
	  cmake --build build/release -j $(JOBS) --target vantrell; fi
	@cmake -DPREFIX="$(abspath $(PREFIX))" -DPROGRAM="$(abspath build/release/vantrell)" -P cmake/install_tree.cmake

uninstall:
	@cmake -DPREFIX="$(abspath $(PREFIX))" -P cmake/uninstall.cmake

# Each fuzz target runs FUZZ_SECONDS (60 by default); crashes are kept in fuzz/crashes/.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
