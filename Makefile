# Thin wrapper: every target sets up what it needs on a fresh Debian machine.
JOBS ?= $(shell nproc)

.PHONY: run test build bootstrap clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target mmtest

# Runs all three tests, then fails when any of them reported a failure.
run: build
	@status=0; for t in wave capture mixer; do ./build/default/mmtest $$t || status=1; done; exit $$status

test: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

clean:
	rm -rf build
