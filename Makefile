# Two entry points: `make run` renders/plays the song, `make test` runs every test.
# `make windows` cross-builds binary/brplayer.exe; `make test-windows` checks it under wine.
# `make web` builds the page into binary/web/; `make test-web` checks it under node and in
# headless chromium; `make serve-web` serves it on http://127.0.0.1:8000/.
BUILD ?= build
WINDOWS_BUILD ?= build-win32
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup run test golden bench windows test-windows web test-web serve-web clean

# Installs missing build and test packages (apt-get); quick when all are there.
setup:
	.ci/install-deps

all: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

run: all
	./binary/brplayer

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Rewrites tests/golden/golden_digests.txt from today's renders: only for a deliberate
# change of sound, and the commit says why.
golden: all
	BR_UPDATE_GOLDEN=1 $(BUILD)/test_golden_render

bench: all
	$(BUILD)/br_bench

# The 32-bit Windows program, cross-built with mingw-w64; not part of `make test`.
windows:
	.ci/install-windows-deps
	cmake -S . -B $(WINDOWS_BUILD) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake
	cmake --build $(WINDOWS_BUILD)
	@echo "binary/brplayer.exe: $$(stat -c %s binary/brplayer.exe) bytes (at most 65536)"

test-windows: windows
	.ci/install-windows-deps --test
	tests/windows/check_windows_build.sh binary/brplayer.exe \
	    $(WINDOWS_BUILD)/brplayer_seeded_render.exe binary/brrender

# The core as WebAssembly (emscripten with cmake/emscripten.cmake) and the page.
web:
	.ci/install-web-deps
	cmake -S . -B $(WEB_BUILD) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/emscripten.cmake
	cmake --build $(WEB_BUILD)

# Compares the WebAssembly renders with binary/brrender from the same tree.
test-web: all web
	.ci/install-web-deps --test
	cd tests/web && npm ci --no-audit --no-fund
	node --test tests/web/node_render_test.mjs tests/web/browser_test.mjs

serve-web: web
	python3 -m http.server --bind 127.0.0.1 --directory binary/web $(WEB_PORT)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(WEB_BUILD) binary/brplayer binary/brrender binary/songtool \
	    binary/brplayer.exe binary/web
