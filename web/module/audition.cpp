// Notes played into the open player from outside its song: the page's audition keyboard
// and MIDI input. A note goes to the instrument in the slot at the next block, as a
// song's note-on does.
#include <cstdint>

#include "web/module/open_player.h"
#include "player/player.h"
#include "synth/instrument.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

constexpr int32_t NOTE_MAX = 127;
constexpr int32_t VELOCITY_MAX = 255;

Instrument* instrumentAt(uint32_t slot) {
  Player* player = openPlayer();
  if (!player || slot >= player->instrumentCount) return nullptr;
  return player->instruments[slot];
}

int32_t limited(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

}  // namespace

// velocity: 1..255 as a song's; 0 is a note-off, as MIDI has it.
BR_EXPORT(brNoteOn) void brNoteOn(uint32_t slot, int32_t note, int32_t velocity) {
  Instrument* instrument = instrumentAt(slot);
  if (!instrument) return;
  note = limited(note, 0, NOTE_MAX);
  if (velocity <= 0) {
    noteOff(*instrument, note);
    return;
  }
  noteOn(*instrument, note, limited(velocity, 1, VELOCITY_MAX));
}

BR_EXPORT(brNoteOff) void brNoteOff(uint32_t slot, int32_t note) {
  Instrument* instrument = instrumentAt(slot);
  if (instrument) noteOff(*instrument, limited(note, 0, NOTE_MAX));
}

BR_EXPORT(brAllNotesOff) void brAllNotesOff(uint32_t slot) {
  Instrument* instrument = instrumentAt(slot);
  if (instrument) allNotesOff(*instrument);
}
