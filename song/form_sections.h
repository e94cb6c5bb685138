// A song's sections: the named stretches of bars that a source's `# Form` comment lists,
// which the library, brlive and the page show and loop. Read in place, without allocating,
// so the freestanding library and the tools share this one grammar:
//
//   # Form (any words after it)
//   #   1-16   intro      (anything after the name is a remark)
//   #   17     bridge
//   #   81-112 chorus x2
//
// A comment line starting `# Form` opens the list; each comment line after it that starts
// with a bar (1 to 999999) or a range of bars that does not run backwards, and a name (a
// letter, then letters, digits, '_' or '-', and optionally one ` xN`, then a space or the
// line's end) is a section. Comment lines before the first section are skipped; the first
// other line after it (or any line that is not a comment) ends the list. Only the first
// list counts. Bar numbers elsewhere in comments name no section. A line's '\r' before its
// '\n' is no part of it.
#pragma once
#include <cstdint>

struct FormSection {
  uint32_t firstBar;   // from 1, inclusive
  uint32_t lastBar;
  const char* name;    // in the source, nameSize bytes, not terminated
  uint32_t nameSize;
};

// Where the reading of one source stands.
struct FormReader {
  const char* at;
  const char* end;
  bool inForm;
  bool done;
  uint32_t count;   // sections given so far
};

FormReader formReader(const char* text, uint32_t size);

// The list's next section into *section; false once the list has ended.
bool nextFormSection(FormReader& reader, FormSection* section);
