// The song's sections as brlive and the page keep them: the `# Form` list of a source, in
// the grammar of song/form_sections.h, which the library reads too.
#pragma once
#include <string>
#include <vector>

struct SongSection {
  int firstBar;   // from 1, inclusive
  int lastBar;
  std::string name;
};

std::vector<SongSection> formSections(const std::string& source);
