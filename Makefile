# Thin wrapper: every target sets up what it needs on a fresh Debian machine
# (scripts/bootstrap GROUP installs the packages of that step only).
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

.PHONY: run build check test install clean

# mmtest alone, with the packages it needs to build and run.
build:
	@scripts/bootstrap run
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target mmtest

# Runs the three tests, then says in one line of its own whether all passed.
run: build
	@failed=; for t in wave capture mixer; do ./build/default/mmtest $$t || failed="$$failed $$t"; done; \
	if [ -z "$$failed" ]; then \
	  echo "make run: wave, capture and mixer passed (the program is build/default/mmtest)"; \
	else \
	  echo "make run: failed:$$failed (the program is build/default/mmtest)"; exit 1; \
	fi

# Every test of the normal build but the real-time runs on the sound servers.
check:
	@scripts/bootstrap test
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset check -j $(JOBS)

# Every test of both builds, the real-time ones beside the rest (scripts/run_tests).
test:
	@scripts/bootstrap test
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	scripts/run_tests $(JOBS)

# The release build of mmtest in PREFIX/bin (default ~/.local/bin).
install:
	@scripts/bootstrap run
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target mmtest
	cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build
