# Morel: `make run` starts the app on the local backend, `make test` runs every suite.
SHELL := /bin/bash
BUILD := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= 2

.PHONY: all bootstrap ui cpp run test test-cpp test-ui test-backend test-e2e bench fuzz \
        backend-up backend-down demo install uninstall package clean

all: ui cpp

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	npm run build

# The host embeds dist/, so the C++ build comes after the UI build.
cpp: ui
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: all
	scripts/run

test: test-cpp test-ui test-backend test-e2e

test-cpp: cpp
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-ui: bootstrap
	npx vitest run --config vitest.config.ts

test-backend: cpp
	npx vitest run --config backend/tests/vitest.config.ts

test-e2e: all
	npx vitest run --config e2e/vitest.config.ts

bench: all
	scripts/bench

fuzz: bootstrap
	scripts/fuzz

backend-up: cpp
	scripts/backend-up

# Visitor traffic through the published tracker on the local demo page (needs morel-rest).
demo: cpp
	scripts/demo

backend-down: bootstrap
	scripts/backend-down

clean:
	rm -rf $(BUILD) dist
