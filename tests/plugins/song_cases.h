// Songs for the plugin's checks: Lumentide compiled from its source, one-instrument songs
// cut from it, their events as a host plays them, and the player's renders to compare.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/lilv_host.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

constexpr uint32_t RATE = 44100;

CompiledSong lumentide();
CompiledSong compileText(const std::string& text);
// Slot `slot` of the song as a song of its own, its notes from the first bar that has
// any, `seconds` long (held notes end there).
CompiledSong soloSong(const CompiledSong& song, int slot, double seconds);

// The same song in the second version (one tempo, 4/4): its notes start on their frames.
CompiledSong movingSong(CompiledSong song);

// The host frame of a tick: the frame a note of the second version starts on at the
// song's tempo, counted from the transport start.
uint64_t tickFrame(uint32_t tick, int tempo);
// The block the player's float clock dispatches an event of this tick in.
uint32_t playerBlock(uint32_t tick, int tempo);

// Runs brrender on the song's bytes and returns its 16-bit samples, interleaved.
std::vector<int16_t> renderWithBrrender(const CompiledSong& song, const std::vector<std::string>& options);

// Plays the song's slot into the instance in calls of random sizes (1..maxCall frames),
// from transport frame 0, for `frames` host frames.
void playSlot(PluginInstance& plugin, const CompiledSong& song, int slot, uint64_t frames,
              uint32_t seed, uint32_t maxCall = 8192);

// The plugin's output turned into PCM the player's way.
int16_t toPcm(float sample);
