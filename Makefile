# The newcomer's two commands: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI sets WERROR=ON: any compiler warning then fails the build.
WERROR ?= OFF
# What the programs need to build and run (make demo), and what the tests, the fuzz build and
# the package check add (make test): lintian and systemd's systemd-analyze and
# systemd-socket-activate check the package and its units.
DEMO_PACKAGES := cmake g++ libcli11-dev nlohmann-json3-dev lrzsz
TEST_PACKAGES := $(DEMO_PACKAGES) clang clang-format libgtest-dev libgmock-dev faketime libvterm-dev pkg-config libclang-rt-dev dpkg-dev file mandoc socat libreoffice-calc-nogui lintian systemd
# strace: the benchmark's floors replay a trace of the real program.
BENCH_PACKAGES := strace
PROGRAMS := vornaxil rebuild vxlift bracklen

.PHONY: format-check all release sanitize debug test demo deps demo-deps stress multi fuzz fuzz-build bench clean install package

all: release

deps:
	@./tools/install-deps.sh $(TEST_PACKAGES)

demo-deps:
	@./tools/install-deps.sh $(DEMO_PACKAGES)

release:
	cmake --preset release -DQUORVANE_WERROR=$(WERROR) -DQUORVANE_BUILD_TESTS=ON >/dev/null
	cmake --build --preset release -j $(JOBS)

# The .deb of the release build (build/quorvane_VERSION_ARCH.deb).
package: release
	cd build && cpack -G DEB >/dev/null
	@ls build/quorvane_*.deb

sanitize:
	cmake --preset sanitize -DQUORVANE_WERROR=$(WERROR) >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: deps format-check release sanitize fuzz-build package
	./tests/fuzz/run.sh build-fuzz $(FUZZ_SHORT_SECONDS) $(JOBS)
	./tools/check-package.sh build
	./tools/check-seam.sh build
	cd build-sanitize && ASAN_OPTIONS=verify_asan_link_order=0 ctest -j $(JOBS) --output-on-failure
	cd build && ctest -j $(JOBS) --output-on-failure

format-check:
	@./tools/check-format.sh

# Only the programs: no test, fuzz or packaging toolchain.
demo: demo-deps
	cmake --preset release -DQUORVANE_WERROR=$(WERROR) -DQUORVANE_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target $(PROGRAMS)
	@./examples/run-demo.sh build/bin

stress: deps release
	cd build && QUORVANE_STRESS=long ctest -L stress --output-on-failure
	./tests/multi/run.sh build short

# Two machines on one board over a GlusterFS volume in network namespaces (root, /dev/fuse;
# skipped with one line elsewhere). Not part of `make test`: it changes the machine's mounts.
multi: deps release
	./tests/multi/run.sh build long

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
	@./tests/multi/run.sh build bench

install: release
	cmake --install build

clean:
	rm -rf build build-debug build-sanitize build-fuzz
