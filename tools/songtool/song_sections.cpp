/*
 * Collects the sections the form reader yields one by one, copying each name by its length since
 * it comes as pointer and size.
 */
#include "song_sections.h"

#include "song/form_sections.h"

std::vector<SongSection> formSections(const std::string& source) {
  std::vector<SongSection> sections;
  FormReader reader = formReader(source.data(), static_cast<uint32_t>(source.size()));
  FormSection section;
  while (nextFormSection(reader, &section)) {
    sections.push_back({static_cast<int>(section.firstBar), static_cast<int>(section.lastBar),
                        std::string(section.name, section.nameSize)});
  }
  return sections;
}
