# Two entry points: `make run` renders/plays the song, `make test` runs every test.
# `make windows` cross-builds binary/brplayer.exe; `make test-windows` checks it under wine;
# `make size-report` prints what each source costs in the intro, binary/brintro.exe.
# `make test-sanitize` runs the suite under ASan and UBSan; `make fuzz` fuzzes song files,
# sources and MIDI files.
# `make plugins` builds the instrument as LV2, VST3 and CLAP for Linux into binary/ and for
# Windows x64 into binary/windows/ (`make lv2`: the Linux ones); `make install-plugins`
# puts the Linux ones into ~/.lv2, ~/.vst3 and ~/.clap; `make test-plugins-windows` checks
# the Windows CLAP under wine; `make soak-plugins` hosts the CLAP and the LV2 by hand,
# `make soak-ardour` the sanitized LV2 in headless Ardour.
# `make web` builds the page into binary/web/; `make test-web` checks it under node and in
# headless chromium; `make serve-web` serves it on http://127.0.0.1:8000/.
BUILD ?= build
WINDOWS_BUILD ?= build-win32
PLUGINS_WINDOWS_BUILD ?= build-win64
SANITIZE_BUILD ?= build-sanitize
ARDOUR_SOAK_BUILD ?= build-ardour-soak
SOAK_CYCLES ?= 200
THREAD_SANITIZE_BUILD ?= build-tsan
# FUZZ_SANITIZE=OFF builds the fuzz targets without the sanitizers, in a tree of their own.
FUZZ_SANITIZE ?= ON
FUZZ_BUILD ?= $(if $(filter OFF,$(FUZZ_SANITIZE)),build-fuzz-plain,build-fuzz)
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release
# The trees of make put their programs into binary/; other trees keep them inside.
OUTPUT_FLAGS = -DBR_OUTPUT_DIR=$(CURDIR)/binary
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?= song_fuzz source_fuzz midi_fuzz plugin_fuzz library_fuzz
SOAK_SECONDS ?= 600

# Tests left out of the sanitizer run, by name. BitReader.WithoutRoomForItsCopy...
# and the tests named ...UnderAMemoryLimit cap the address space, which the sanitizers'
# shadow memory fills by itself.
# AudioOutputTest.WithoutADevice... loads ALSA into a program whose malloc is the C
# library's (tests/support/heap_counter.h), so ALSA frees there blocks that the
# sanitizer's interceptors made.
SANITIZE_EXCLUDED = ^(BitReader\.WithoutRoomForItsCopyReadsAnEmptyStream|$\
    AudioOutputTest\.WithoutADeviceTheOutputStaysClosedAndPlayersStillGetTheRate|$\
    .*UnderAMemoryLimit)$$
# Every report ends the program with a failure; leaks are reported at exit. Requests the
# heap cannot serve give null, as the heap wrappers promise, rather than a report.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all setup configure run test test-all golden bench bench-web soak windows test-windows size-report \
    test-sanitize test-threads fuzz web \
    test-web serve-web clean lv2 plugins plugins-linux \
    plugins-windows install-plugins instrument-presets test-plugins-windows soak-plugins soak-ardour

# Installs missing build and test packages (apt-get); quick when all are there.
setup:
	.ci/install-deps

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(OUTPUT_FLAGS)

all: configure
	cmake --build $(BUILD)

# Only the player and the libraries it links: the tools, tests and benchmarks wait for
# the targets that use them.
run: configure
	cmake --build $(BUILD) --target brplayer
	./binary/brplayer

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Every test there is, as CI runs them: the native suite, the same under the sanitizers
# (the library's thread tests under ThreadSanitizer too), a minute of fuzzing shared by
# the targets, the Windows program and the Windows CLAP under wine, and the page.
test-all: test test-sanitize test-threads
	$(MAKE) fuzz FUZZ_SECONDS=$$((60 / $(words $(FUZZ_TARGETS))))
	$(MAKE) test-windows
	$(MAKE) test-plugins-windows
	$(MAKE) test-web

# Rewrites tests/golden/golden_digests.txt from today's renders: only for a deliberate
# change of sound, and the commit says why.
golden: all
	BR_UPDATE_GOLDEN=1 $(BUILD)/test_golden_render

bench: all
	$(BUILD)/br_bench
	$(BUILD)/br_library_bench

# The page's figures in milliseconds (edit to sound, the lanes' lateness), in headless
# chromium; its tests print them but judge events.
bench-web: web
	.ci/install-web-deps --test
	cd tests/web && npm ci --no-audit --no-fund
	node bench/page_bench.mjs

# Programs of this build go to $(SANITIZE_BUILD)/binary: binary/ keeps the release ones.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DBR_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $$(nproc) \
	    -E '$(SANITIZE_EXCLUDED)'

# The library's thread tests under ThreadSanitizer (the handles' test, on one thread, is
# left to the other builds); the first report fails the run.
test-threads: setup
	cmake -S . -B $(THREAD_SANITIZE_BUILD) $(CMAKE_FLAGS) -DBR_THREAD_SANITIZE=ON
	cmake --build $(THREAD_SANITIZE_BUILD) --target test_lib_threads
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    $(THREAD_SANITIZE_BUILD)/test_lib_threads --gtest_filter='BrPlayerThreads.*'

# Fuzzes each of FUZZ_TARGETS (song files, song sources, MIDI files, the plugin as hosts
# drive it, the library's calls) for FUZZ_SECONDS with FUZZ_JOBS processes, starting from
# the committed seeds; fails on any crash, hang, leak or sanitizer report.
fuzz: setup
	.ci/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DBR_FUZZ=ON \
	    -DBR_FUZZ_SANITIZE=$(FUZZ_SANITIZE)
	cmake --build $(FUZZ_BUILD) --target $(FUZZ_TARGETS)
	for target in $(FUZZ_TARGETS); do \
	    tests/fuzz/run_fuzz.sh $(FUZZ_BUILD)/$$target $(FUZZ_SECONDS) $(FUZZ_JOBS) || exit 1; \
	done

# The listen flow for SOAK_SECONDS with stress-ng on every core, then 20 brrender runs at
# once on two cores; not part of `make test`.
soak: all
	.ci/install-deps --soak
	$(BUILD)/soak $(SOAK_SECONDS)
	bench/soak/parallel_renders.sh binary/brrender

# The instrument from plugins/instrument as LV2, VST3 and CLAP: binary/brsynth.lv2,
# binary/brsynth.vst3, binary/brsynth.clap, and the same for Windows x64 in binary/windows/.
plugins: plugins-linux plugins-windows

# The Linux builds, the LV2 among them (each format's own target would rebuild the shared
# engine as much).
lv2: plugins-linux

plugins-linux: configure
	cmake --build $(BUILD) --target instrument_plugins

# The Windows LV2 takes its description from the Linux bundle.
plugins-windows: plugins-linux
	.ci/install-windows-deps --plugins
	cmake -S plugins/instrument -B $(PLUGINS_WINDOWS_BUILD) $(CMAKE_FLAGS) $(OUTPUT_FLAGS) \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake \
	    -DINSTRUMENT_LV2_TTL_DIR=$(CURDIR)/binary/brsynth.lv2
	cmake --build $(PLUGINS_WINDOWS_BUILD)
	@for f in binary/windows/brsynth.clap binary/windows/brsynth.vst3/Contents/x86_64-win/brsynth.vst3 \
	    binary/windows/brsynth.lv2/brsynth_dpf_dsp.dll; do \
	    echo "$$f: $$(stat -c %s $$f) bytes, imports $$(x86_64-w64-mingw32-objdump -p $$f | \
	        sed -n 's/.*DLL Name: //p' | sort -u | tr '\n' ' ')"; done

# The Windows CLAP's checks under wine64, against the Linux CLAP's samples, the Windows
# VST3 in a small host there, and the CLAP's panel in a Win32 host window under Xvfb.
test-plugins-windows: plugins
	.ci/install-windows-deps --plugins-test
	cmake --build $(BUILD) --target clap_check
	tests/plugins/instrument/check_windows_plugins.sh $(BUILD)/plugins/instrument/clap_check \
	    binary/brsynth.clap $(PLUGINS_WINDOWS_BUILD)/clap_check.exe binary/windows/brsynth.clap \
	    $(PLUGINS_WINDOWS_BUILD)/vst3_check.exe \
	    binary/windows/brsynth.vst3/Contents/x86_64-win/brsynth.vst3
	tests/plugins/instrument/check_windows_panel.sh $(PLUGINS_WINDOWS_BUILD)/clap_gui_windows.exe \
	    binary/windows/brsynth.clap

# The CLAP, then the LV2 (twelve instances playing Lumentide in calls of random sizes with
# relocations and patch changes, no allocation allowed in run), each hosted for
# SOAK_SECONDS by hand after its CPU per voice at 44.1 kHz.
soak-plugins: plugins-linux
	cmake --build $(BUILD) --target instrument_clap_soak instrument_lv2_soak
	$(BUILD)/plugins/instrument/instrument_clap_soak $(SOAK_SECONDS)
	$(BUILD)/plugins/instrument/instrument_lv2_soak $(SOAK_SECONDS)

# The LV2 build in headless Ardour for SOAK_CYCLES cycles of load, preset, parameter
# changes, notes, export, save and reload, built with clang's sanitizers whose runtime is
# preloaded into the host; by hand, not in CI. The runtime preloaded is clang 19's, which
# names clang 14's function-type check otherwise: that one check is left out.
soak-ardour: plugins-linux
	cmake -S . -B $(ARDOUR_SOAK_BUILD) $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DBR_SANITIZE_EXCEPT=function -DBR_SANITIZE=ON \
	    -DINSTRUMENT_LV2_TTL_DIR=$(CURDIR)/binary/brsynth.lv2
	cmake --build $(ARDOUR_SOAK_BUILD) --target instrument_plugins
	tests/plugins/instrument/ardour_soak.sh $(ARDOUR_SOAK_BUILD)/binary/brsynth.lv2 \
	    tests/fixtures/plugins/brsynth_preset_labels.txt $(SOAK_CYCLES)

# The LV2 bundle takes the place of the first one (the same name, URI, symbols and state).
install-plugins: plugins-linux
	mkdir -p $(HOME)/.lv2 $(HOME)/.vst3 $(HOME)/.clap
	rm -rf $(HOME)/.lv2/brsynth.lv2 $(HOME)/.vst3/brsynth.vst3
	cp -r binary/brsynth.lv2 $(HOME)/.lv2/brsynth.lv2
	cp -r binary/brsynth.vst3 $(HOME)/.vst3/
	cp binary/brsynth.clap $(HOME)/.clap/

# Rewrites the programs' table from the songs' patches (a test fails while it is stale).
instrument-presets: configure
	cmake --build $(BUILD) --target instrument_presets
	$(BUILD)/plugins/instrument/instrument_presets . plugins/instrument/presets_table.cpp

# The 32-bit Windows program, cross-built with mingw-w64; not part of `make test`.
windows:
	.ci/install-windows-deps
	cmake -S . -B $(WINDOWS_BUILD) $(CMAKE_FLAGS) $(OUTPUT_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake
	cmake --build $(WINDOWS_BUILD)
	@echo "binary/brplayer.exe: $$(stat -c %s binary/brplayer.exe) bytes (at most 65536)"
	@echo "binary/brintro.exe: $$(stat -c %s binary/brintro.exe) bytes with the song, $$(xz -9e -c binary/brintro.exe | wc -c) after xz -9e"
	@echo "binary/win32/libbrplayer.a: $$(stat -c %s binary/win32/libbrplayer.a) bytes"

test-windows: windows
	.ci/install-windows-deps --test
	tests/windows/check_windows_build.sh binary/brplayer.exe \
	    $(WINDOWS_BUILD)/brplayer_seeded_render.exe binary/brrender \
	    $(WINDOWS_BUILD)/brplayer_moving_render.exe
	tests/lib/check_intro.sh binary/brintro.exe binary/intro_timeline \
	    $(WINDOWS_BUILD)/brplayer_windowless.exe $(WINDOWS_BUILD)/brplayer_library_render.exe \
	    binary/brrender $(WINDOWS_BUILD)/intro-shots

# Each source file's raw and compressed (xz -9e) cost in binary/brintro.exe.
size-report: windows
	cmake --build $(WINDOWS_BUILD) --target brintro_symbols
	python3 bench/size_report.py binary/brintro.exe $(WINDOWS_BUILD)/brintro_symbols.exe \
	    $(WINDOWS_BUILD)/brintro_symbols.map . $(WINDOWS_BUILD)/CMakeFiles/brplayer_static.dir \
	    $(WINDOWS_BUILD)/CMakeFiles/brintro_symbols.dir

# The core as WebAssembly (emscripten with cmake/emscripten.cmake) and the page.
web:
	.ci/install-web-deps
	cmake -S . -B $(WEB_BUILD) $(CMAKE_FLAGS) $(OUTPUT_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/emscripten.cmake
	cmake --build $(WEB_BUILD)

# Compares the WebAssembly renders with binary/brrender from the same tree.
test-web: all web
	.ci/install-web-deps --test
	cd tests/web && npm ci --no-audit --no-fund
	node --test tests/web/node_render_test.mjs tests/web/page_logic_test.mjs tests/web/browser_test.mjs \
	    tests/web/panel_logic_test.mjs tests/web/panel_browser_test.mjs

serve-web: web
	python3 -m http.server --bind 127.0.0.1 --directory binary/web $(WEB_PORT)

# What the trees of make put into binary/: the player, a program per folder of tools/
# (as CMakeLists.txt builds them), the Windows program and the page.
BINARY_OUTPUTS = brplayer $(patsubst tools/%/,%,$(wildcard tools/*/)) brplayer.exe web \
    brintro.exe win32 libbrplayer.a libbrplayer.so intro_timeline brsynth.lv2 brsynth.vst3 \
    brsynth.clap windows

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) \
	    $(ARDOUR_SOAK_BUILD) \
	    $(addprefix binary/,$(BINARY_OUTPUTS))
