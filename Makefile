# Two entry points: `make run` renders/plays the song, `make test` runs every test.
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup run test bench clean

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

bench: all
	$(BUILD)/br_bench

clean:
	rm -rf $(BUILD) binary/brplayer binary/brrender binary/songtool
