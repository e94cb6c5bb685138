# Two entry points: `make run` renders/plays the song, `make test` runs every test.
# `make windows` cross-builds binary/brplayer.exe; `make test-windows` checks it under wine.
BUILD ?= build
WINDOWS_BUILD ?= build-win32
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup run test golden bench windows test-windows clean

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

test-windows: windows
	.ci/install-windows-deps --test
	tests/windows/check_windows_build.sh binary/brplayer.exe \
	    $(WINDOWS_BUILD)/brplayer_seeded_render.exe binary/brrender

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) binary/brplayer binary/brrender binary/songtool binary/brplayer.exe
