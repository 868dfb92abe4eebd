# The two commands a new machine needs: `make run` and `make test`.
# Both first install whatever Debian packages are missing.
.PHONY: run test bench windows soak deps test-deps bench-deps build build-test format

deps:
	@bash scripts/install-deps.sh

# The tests and the benchmark also need a KDE Plasma session.
test-deps:
	@bash scripts/install-deps.sh --test

bench-deps:
	@bash scripts/install-deps.sh --bench

build: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux

build-test: deps
	cmake --preset test >/dev/null
	cmake --build --preset test

# Starts the program on $DISPLAY, or on an Xvfb of its own when there is none.
run: build
	@bash scripts/run.sh build/linux/Quenfold

# Builds everything and runs every test on an Xvfb of its own.
test: test-deps build build-test
	bash scripts/with-xvfb.sh ctest --preset test
	@if [ "$${QUENFOLD_NO_WINDOWS:-0}" != 1 ]; then bash scripts/with-xvfb.sh bash scripts/test-windows.sh; fi

# The long checks: 10 million fuzz runs and 10,000 shots at 1 ms
# (SOAK_FLAGS=--short: 1 million and 1,000, as CI runs them).
soak: build build-test
	bash scripts/soak.sh $(SOAK_FLAGS)

# The Windows program, build/windows-x86_64/Quenfold.exe, and the one for
# 32-bit Windows, build/windows/Quenfold.exe; a zip of each in dist/.
windows: deps
	cmake --preset windows-x86_64 >/dev/null
	cmake --build --preset windows-x86_64
	cmake --preset windows >/dev/null
	cmake --build --preset windows

bench: bench-deps deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	bash bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
