// The message boxes as terminal prompts: the caption as a title line, the text, and an
// answer read from standard input. An error is one line on standard error.
#include "platform/platform.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

constexpr char ESCAPE = '\x1b';

// Reads one line without its newline; false at end of input with nothing read.
bool readLine(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

std::string trimmedLower(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  std::string result;
  for (size_t i = first; i < last; ++i)
    result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
  return result;
}

void showBox(const char* text, const char* caption) {
  std::printf("== %s ==\n%s\n", caption, text);
}

}  // namespace

int platformQuestionBox(const char* text, const char* caption) {
  showBox(text, caption);
  std::string line;
  for (;;) {
    std::printf("[y]es / [n]o / [c]ancel: ");
    std::fflush(stdout);
    if (!readLine(line)) {
      std::printf("\n");
      return BOX_CANCEL;
    }
    // A terminal in line mode shows Escape as "^[" and delivers it with the line.
    if (line.find(ESCAPE) != std::string::npos) return BOX_CANCEL;
    std::string answer = trimmedLower(line);
    if (answer == "y" || answer == "yes") return BOX_YES;
    if (answer == "n" || answer == "no") return BOX_NO;
    if (answer == "c" || answer == "cancel") return BOX_CANCEL;
  }
}

void platformListenBox(const char* text, const char* caption) {
  showBox(text, caption);
  std::printf("Press Enter to stop. ");
  std::fflush(stdout);
  std::string line;
  if (!readLine(line)) std::printf("\n");
}

void platformErrorBox(const char* text, const char* caption) {
  std::fflush(stdout);  // after the question, not in the middle of it
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
