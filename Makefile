# Thin wrapper over CMake: every target installs what is missing first.
#   make        optimised build of the three programs (into build/release)
#   make run    optimised build, then start the desktop program
#   make test   AddressSanitizer + UndefinedBehaviorSanitizer build, then every test
#   make bench  optimised build, then every benchmark against its peer
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/asan

.PHONY: deps run build test test-build bench clean format
.DEFAULT_GOAL := build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRELO_BUILD_TESTS=OFF \
	  -DMIRELO_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/bin/mirelo

test-build: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRELO_SANITIZE=ON \
	  -DMIRELO_BUILD_BENCH=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench:
	scripts/install-deps bench
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRELO_BUILD_TESTS=OFF \
	  -DMIRELO_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/run $(RELEASE_DIR)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
