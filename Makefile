# The two commands a new machine needs: `make run` and `make test`.
# Each first installs the Debian packages it needs and are missing
# (scripts/install-deps.sh, by group): `make run` only what building and
# running the Linux program takes, `make test` the tests' too.
.PHONY: run test bench windows soak dist deps build build-test format roots

# The package groups a command needs; its prerequisites install the same.
# QUENFOLD_NO_WINDOWS=1 leaves the Windows build and its tests out of make test.
DEPS = run
WINDOWS_DEPS = $(if $(filter 1,$(QUENFOLD_NO_WINDOWS)),,windows windows-test)
test roots: DEPS = run test dist $(WINDOWS_DEPS)
soak: DEPS = run test $(WINDOWS_DEPS)
bench: DEPS = run test bench
windows: DEPS = windows
dist: DEPS = dist

deps:
	@bash scripts/install-deps.sh $(DEPS)

build: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux

build-test: deps
	cmake --preset test >/dev/null
	cmake --build --preset test

# Starts the program on $DISPLAY, or on an Xvfb of its own when there is none.
run: build
	@bash scripts/run.sh build/linux/Quenfold

# The Linux download, dist/Quenfold-<version>-linux-x86_64.tar.gz, and
# dist/SHA256SUMS of every download in dist/. Built in a clean Debian 12 root
# (with run's packages, cached) whatever this machine runs: the glibc and C++
# library it is built against are the oldest it runs on.
dist: deps
	bash scripts/in-debian.sh bookworm run -- \
	  sh -c 'cmake --preset dist >/dev/null && cmake --build --preset dist && cpack --preset dist'

# Builds everything and runs every test on an Xvfb of its own, the download
# in clean Debian roots among them; then the Wayland session tests again on
# Debian 13's desktops and on Debian testing's, each in a clean root of that
# release with this command's packages; then the Windows tests. Each step runs
# whatever the others did, and the end lists each as passed, failed or
# skipped, and why (scripts/test-steps.sh). A root step is skipped only where
# this machine cannot make roots (neither root nor sudo, no mmdebstrap) or
# the archive cannot be reached; a root that cannot be made otherwise (a
# package gone from the release) fails, with apt's words. The roots are made
# in the background from the start, while the rest builds and runs.
SESSION_SUITES = trixie forky
test: roots build build-test dist
	@bash scripts/test-steps.sh $(SESSION_SUITES)

# The session tests' roots, made (once per machine) in the background; a run
# that needs one before it is whole waits for its maker.
roots: deps
	@mkdir -p build
	@for suite in $(SESSION_SUITES); do \
	  nohup bash scripts/in-debian.sh $$suite run test -- true >build/root-$$suite.log 2>&1 & \
	done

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

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	bash bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
