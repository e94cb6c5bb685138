// A second-version song as a standard MIDI file: its tempo map and metres in the
// conductor, and per instrument its lanes as controllers, its notes at their swung times
// and its slides as pitch bends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "midi_song.h"

// The channel of instrument `instrument`: 0..15 without channel 10, the drums' in most
// hosts.
uint8_t instrumentChannel(size_t instrument);

// Format 1 with ticks a quarter note enough that every song tick is a whole number of
// them; a ramp of tempo as a tempo a beat, a lane's ramp as its controller's steps.
MidiExport exportMovingMidi(const CompiledSong& song);
