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

# dist/ and the host carry the app key (VITE_MOREL_APP_TOKEN): both are readable by their
# owner only, whatever the caller's umask. dist/ is written privately; the host's build folder
# (its generated asset table, objects and binary) is closed to others. The rest of the build
# stays readable: morel-rest is started as an unprivileged user that must reach its binary.
ui: bootstrap
	umask 077 && npm run build

# The host embeds dist/, so the C++ build comes after the UI build.
cpp: ui
	mkdir -p $(BUILD)/host && chmod 700 $(BUILD)/host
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

# A user's own folder unless root installs for everyone.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

install: cpp
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes exactly what install puts there: the list comes from installing into a scratch folder.
uninstall:
	@scratch=$$(mktemp -d) && trap 'rm -rf "$$scratch"' EXIT && \
	DESTDIR="$$scratch" cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null && \
	(cd "$$scratch" && find . -type f -o -type l) | sed 's|^\.||' | while read -r f; do \
	  if [[ -e "$$f" || -L "$$f" ]]; then rm -f "$$f" && echo "removed $$f"; fi; \
	done

package: ui
	cmake -S . -B $(BUILD)-package -DCMAKE_BUILD_TYPE=Release -DMOREL_PACKAGE=ON >/dev/null
	cmake --build $(BUILD)-package -j$(JOBS) --target morel morel_package_docs
	cd $(BUILD)-package && cpack -G DEB
	@ls $(BUILD)-package/package/*.deb

backend-down: bootstrap
	scripts/backend-down

clean:
	rm -rf $(BUILD) dist
