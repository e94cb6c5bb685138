#include "midi_voices.h"

#include "song_source.h"
#include "song_stream.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

int mostPatchVoices() { return VOICE_COUNT_MAX; }

int libraryPatchVoices(const std::vector<std::string>& libraryFolders, const std::string& name) {
  if (name.empty()) return 1;
  ParseOptions parse;
  parse.libraryFolders = libraryFolders;
  try {
    CompiledSong song =
        compileSong(parseSong("tempo 120\nbars 1\npatch 0 p from library:" + name + "\nend\n", parse));
    return polyphonyOf(storedValue(song.params[0][VOICE_COUNT]));
  } catch (const SongError&) {
    return 1;  // the compile of the whole song says what is wrong with the patch
  }
}
