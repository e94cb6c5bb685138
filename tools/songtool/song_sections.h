// The song's sections: the named stretches of bars that a source's `# Form` comment lists,
// which brlive and the page show and loop. The grammar, in the source's comments:
//
//   # Form (any words after it)
//   #   1-16   intro      (anything after the name is a remark)
//   #   17     bridge
//   #   81-112 chorus x2
//
// A comment line starting `# Form` opens the list; each comment line after it that starts
// with a bar or a range of bars and a name (a letter, then letters, digits, '_' or '-',
// and optionally one ` xN`) is a section. Comment lines before the first section are
// skipped; the first other line after it (or any line that is not a comment) ends the
// list. Only the first list counts. Bar numbers elsewhere in comments name no section.
#pragma once
#include <string>
#include <vector>

struct SongSection {
  int firstBar;   // from 1, inclusive
  int lastBar;
  std::string name;
};

std::vector<SongSection> formSections(const std::string& source);
