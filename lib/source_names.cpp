// Linux's library reads instrument names (and the sections) from a .song source with songtool's own parser
// (hosted C++, so not part of the freestanding library of the other targets).
#include <string>

#include "include/brplayer.h"
#include "lib/library_calls.h"
#include "lib/song_sections.h"
#include "tools/songtool/song_source.h"

extern "C" int32_t br_set_names_from_source(br_player player, const char* text, uint32_t size) {
  // Refused as every call on a closed or failed player; br_set_names takes the player again.
  if (int32_t status = PlayerCall(player).status) return status;
  if (text == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no song source given");
  std::string names;
  try {
    const SongSource source = parseSong(std::string(text, size));
    int count = 0;
    for (int i = 0; i < MAX_SONG_INSTRUMENTS; ++i) {
      if (source.patches[i].defined) count = i + 1;
    }
    for (int i = 0; i < count; ++i) {
      if (i > 0) names += '\n';
      names += source.patches[i].name;
    }
  } catch (const SongError&) {
    return callFailed(player, BR_ERROR_BAD_SONG, "the song source does not parse");
  } catch (const std::exception&) {
    return callFailed(player, BR_ERROR_NO_MEMORY, "not enough memory for the song source");
  }
  if (int32_t status = br_set_names(player, names.data(), static_cast<uint32_t>(names.size())))
    return status;
  // The sections come along where the source lists them; a source without is no fault.
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  int32_t status = BR_OK;
  storeSections(*call.record, text, size, &status);
  return BR_OK;
}
