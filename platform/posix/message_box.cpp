// The message boxes as terminal prompts: the caption as a title line, the text, and an
// answer read from standard input. An error is one line on standard error.
#include "platform/platform.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr char ESCAPE = '\x1b';
// An answer is a word: a line past MAX_LINE bytes cancels the question, and after
// MAX_ASKS answers that are none of the three it is cancelled too, so endless input
// costs neither memory nor an endless wait.
constexpr size_t MAX_LINE = 4096;
constexpr int MAX_ASKS = 10;

enum class Line { READ, END, TOO_LONG };

// Reads one line without its newline.
Line readLine(std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') return Line::READ;
    if (line.size() == MAX_LINE) return Line::TOO_LONG;
    line.push_back(static_cast<char>(c));
  }
  return any ? Line::READ : Line::END;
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
  // Unbuffered, so that no answer read ahead hides in stdio while the listen box waits
  // on the descriptor.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  showBox(text, caption);
  std::string line;
  for (int ask = 0; ask < MAX_ASKS; ++ask) {
    std::printf("[y]es / [n]o / [c]ancel: ");
    std::fflush(stdout);
    if (readLine(line) != Line::READ) {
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
  std::printf("\n");
  return BOX_CANCEL;
}

namespace {

constexpr int TICK_MILLISECONDS = 250;

// Shows the playing time on the terminal's line until standard input has something to
// read (a line, or its end).
void showElapsedUntilInput() {
  auto start = std::chrono::steady_clock::now();
  long shown = -1;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    if (seconds != shown) {
      std::fprintf(stderr, "\rPlaying %ld:%02ld  (press Enter to stop) ", seconds / 60, seconds % 60);
      std::fflush(stderr);
      shown = seconds;
    }
    if (poll(&input, 1, TICK_MILLISECONDS) != 0) break;  // ready, closed, or an error
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

void platformListenBox(const char* text, const char* caption) {
  showBox(text, caption);
  std::fflush(stdout);
  if (isatty(STDERR_FILENO)) {
    showElapsedUntilInput();
  } else {
    std::printf("Press Enter to stop. ");
    std::fflush(stdout);
  }
  std::string line;
  if (readLine(line) == Line::END) std::printf("\n");
}

void platformErrorBox(const char* text, const char* caption) {
  std::fflush(stdout);  // after the question, not in the middle of it
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
