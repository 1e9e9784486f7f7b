# Thin wrapper: every target sets up what it needs on a fresh Debian machine.
JOBS ?= $(shell nproc)

.PHONY: run test build bootstrap clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/mmtest wave; ./build/default/mmtest capture; ./build/default/mmtest mixer

test: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

clean:
	rm -rf build
