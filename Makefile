# make run: install what is missing, build in release mode and start the program.
# make test: install what is missing, build with sanitizers and run every test.
# make release FEED=URL KEY=PRIVATE.pem OUT=DIR [CHANNEL=beta]: build in build/dist and publish
# a signed release into OUT (scripts/release.sh).
# make fuzz: build the fuzz targets with clang and libFuzzer and run each for a while.
JOBS ?= $(shell nproc)
CMAKE_LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: run test build-release build-test bootstrap bench fuzz clean release

bootstrap:
	@bash scripts/bootstrap.sh

build-release: bootstrap
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_LAUNCHER) >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build-release
	./build/release/vantrell

build-test: bootstrap
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTRELL_SANITIZE=ON -DVANTRELL_BENCH=OFF $(CMAKE_LAUNCHER) >/dev/null
	@cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

release: bootstrap
	@test -n "$(FEED)" -a -n "$(KEY)" -a -n "$(OUT)" || { echo "usage: make release FEED=URL KEY=PRIVATE.pem OUT=DIR [CHANNEL=beta]" >&2; exit 2; }
	@JOBS=$(JOBS) bash scripts/release.sh --feed "$(FEED)" --key "$(KEY)" --out "$(OUT)" $(if $(CHANNEL),--channel "$(CHANNEL)")

bench: build-release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# Each fuzz target runs FUZZ_SECONDS (60 by default); crashes are kept in fuzz/crashes/.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
