// songtool's MIDI commands: --from-midi and --to-midi, with their files and messages.
#pragma once
#include <string>
#include <vector>

// Writes the song source of the MIDI file at `midiPath` to `out`. Each of `patches` is a
// song (its patches go by name, then by slot) or a folder of library patches. Returns
// the exit code: 0 done, 1 a file that cannot be read or written, 2 a bad MIDI file.
int songFromMidi(const std::string& midiPath, const std::vector<std::string>& patches,
                 bool byChannel, const std::string& out);
// Writes the song at `songPath` (source or song bytes) as a MIDI file to `out`; the same
// exit codes, 2 for a bad song.
int songToMidi(const std::string& songPath, const std::vector<std::string>& patchFolders,
               const std::string& out);
