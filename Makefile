# The newcomer's two commands: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI sets WERROR=ON: any compiler warning then fails the build.
WERROR ?= OFF
# strace: the benchmark's floors replay a trace of the real program.
BENCH_PACKAGES := strace
TEST_PACKAGES := cmake g++ clang clang-format libgtest-dev libgmock-dev faketime lrzsz libvterm-dev pkg-config libcli11-dev nlohmann-json3-dev libclang-rt-14-dev

.PHONY: format-check all release sanitize debug test demo deps stress fuzz fuzz-build bench clean install

all: release

deps:
	@./tools/install-deps.sh $(TEST_PACKAGES)

release:
	cmake --preset release -DQUORVANE_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release -j $(JOBS)

sanitize:
	cmake --preset sanitize -DQUORVANE_WERROR=$(WERROR) >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: deps format-check release sanitize fuzz-build
	./tests/fuzz/run.sh build-fuzz $(FUZZ_SHORT_SECONDS) $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=verify_asan_link_order=0 ctest -j $(JOBS) --output-on-failure
	cd build && ctest -j $(JOBS) --output-on-failure

format-check:
	@./tools/check-format.sh

demo: deps release
	@./examples/run-demo.sh build/bin

stress: deps release
	cd build && QUORVANE_STRESS=long ctest -L stress --output-on-failure

# The parser fuzz targets: clang with libFuzzer and the sanitizers, in a build of their own.
FUZZ_SHORT_SECONDS ?= 5
FUZZ_SECONDS ?= 300
fuzz-build:
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz: deps fuzz-build
	./tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

bench: release
	@./tools/install-deps.sh $(BENCH_PACKAGES)
	@./bench/run.sh build/bin

install: release
	cmake --install build

clean:
	rm -rf build build-debug build-sanitize build-fuzz
