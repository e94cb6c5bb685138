/*
 * Keeps a song's sections in the player's record and looks them up by index, by frame and by name.
 * storeSections walks the source twice, first to count the sections and measure their names, then
 * to fill one block of names that the stored sections point into. The lookups copy out a section
 * but not its name, so a caller's name pointer lasts only until the next storeSections frees the
 * block.
 */
#include "lib/song_sections.h"

#include "include/brplayer.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "song/form_sections.h"

namespace {

// Calls take(index, section) for each section of the text's Form list; the count.
template <typename Take>
uint32_t walkSections(const char* text, uint32_t size, Take take) {
  // Each walk starts a fresh reader, so both passes over the same text see the same sections with
  // the same indices.
  FormReader reader = formReader(text, size);
  FormSection section;
  uint32_t count = 0;
  while (nextFormSection(reader, &section)) take(count++, section);
  return count;
}

}  // namespace

const char* storeSections(LibraryPlayer& record, const char* text, uint32_t size, int32_t* status) {
  // With the count at 0, the entries still in the array, whose names are freed here, are out of
  // the lookups' reach on every early return below.
  heapFree(record.sectionNames);
  record.sectionNames = nullptr;
  record.sectionCount = 0;
  uint32_t nameBytes = 0;
  const uint32_t count = walkSections(text, size, [&](uint32_t, const FormSection& section) {
    // One byte more for the terminator: names of 5 and 6 bytes need 13.
    nameBytes += section.nameSize + 1;
  });
  *status = BR_ERROR_NOT_FOUND;
  if (count == 0) return "the source has no sections in a \"# Form\" list";
  *status = BR_ERROR_ARGUMENT;
  // Must precede the second walk, which writes record.sections by index without a check of its
  // own.
  if (count > BR_MAX_SECTIONS) return "the source has more sections than the library keeps";
  *status = BR_ERROR_NO_MEMORY;
  char* names = static_cast<char*>(heapAlloc(nameBytes));
  if (names == nullptr) return "not enough memory for the sections";
  char* into = names;
  walkSections(text, size, [&](uint32_t index, const FormSection& section) {
    copyBytes(into, section.name, section.nameSize);
    into[section.nameSize] = '\0';
    record.sections[index] = {into, section.firstBar, section.lastBar, barFrame(record, section.firstBar)};
    into += section.nameSize + 1;
  });
  record.sectionNames = names;
  record.sectionCount = count;
  return nullptr;
}

namespace {

// The loop ends at the first difference or at a's end, so the last comparison holds only if both
// ended together: "Verse" against "Verse2" stops at '\0' against '2'.
bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

extern "C" {

int32_t br_set_sections_from_source(br_player player, const char* text, uint32_t size) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  // Null with a size of 0 goes on as an empty source.
  if (text == nullptr && size != 0) return callFailed(player, BR_ERROR_ARGUMENT, "no song source given");
  int32_t status = BR_OK;
  const char* problem = storeSections(*call.record, text, size, &status);
  return problem == nullptr ? BR_OK : callFailed(player, status, problem);
}

int32_t br_section_count(br_player player, uint32_t* count) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (count == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the count");
  *count = call.record->sectionCount;
  return BR_OK;
}

int32_t br_section_of(br_player player, uint32_t index, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (section == nullptr || index >= call.record->sectionCount)
    return callFailed(player, BR_ERROR_ARGUMENT, "no such section");
  *section = call.record->sections[index];
  return BR_OK;
}

int32_t br_section_at(br_player player, uint64_t frame, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  const LibraryPlayer& record = *call.record;
  if (section == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the section");
  const uint32_t bar = frameBar(record, frame);
  for (uint32_t s = 0; s < record.sectionCount; ++s) {
    // Both ends are inclusive, and where sections overlap the earlier in the list wins.
    if (bar >= record.sections[s].first_bar && bar <= record.sections[s].last_bar) {
      *section = record.sections[s];
      return BR_OK;
    }
  }
  return callFailed(player, BR_ERROR_NOT_FOUND, "no section holds that frame");
}

int32_t br_find_section(br_player player, const char* name, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  const LibraryPlayer& record = *call.record;
  if (name == nullptr || section == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no name given");
  for (uint32_t s = 0; s < record.sectionCount; ++s) {
    // Of two sections with one name, the first is found; case counts.
    if (sameName(record.sections[s].name, name)) {
      *section = record.sections[s];
      return BR_OK;
    }
  }
  return callFailed(player, BR_ERROR_NOT_FOUND, "no section of that name");
}

}  // extern "C"
