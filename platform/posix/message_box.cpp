// The message boxes as terminal prompts: the caption as a title line, the text, and an
// answer read from standard input. On a terminal an answer is one key; from a pipe or a
// file it is a line. An error is one line on standard error.
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

constexpr char ESCAPE = '\x1b';
// An answer is a word: a line past MAX_LINE bytes cancels the question, and after
// MAX_ASKS answers that are none of the three it is cancelled too, so endless input
// costs neither memory nor an endless wait.
constexpr size_t MAX_LINE = 4096;
constexpr int MAX_ASKS = 10;
constexpr char END_OF_TRANSMISSION = '\x04';  // Ctrl-D: the end of input on a terminal
// A key that sends a sequence (an arrow: Escape, '[', 'A') sends it at once; Escape
// alone is followed by nothing for at least this long.
constexpr int SEQUENCE_MILLISECONDS = 50;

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

bool inputWithin(int milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, milliseconds) > 0;
}

// One key from the terminal, which is set to hand over keys as they come and not to
// echo them; false at end of input.
bool readKey(char& key) {
  return read(STDIN_FILENO, &key, 1) == 1;
}

int answerKeys() {
  termios saved;
  tcgetattr(STDIN_FILENO, &saved);
  termios keys = saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // Before the prompt: a key pressed as soon as it shows is neither echoed nor held back
  // for a line.
  tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  std::printf("Press y (yes), n (no), or c or Escape (cancel): ");
  std::fflush(stdout);
  int answer = -1;
  const char* said = "cancel";
  while (answer < 0) {
    char key;
    if (!readKey(key) || key == END_OF_TRANSMISSION) {
      answer = BOX_CANCEL;
    } else if (key == ESCAPE) {
      if (!inputWithin(SEQUENCE_MILLISECONDS)) {
        answer = BOX_CANCEL;
      } else {
        // The rest of another key's sequence: not an answer.
        while (inputWithin(SEQUENCE_MILLISECONDS) && readKey(key)) {
        }
      }
    } else {
      switch (std::tolower(static_cast<unsigned char>(key))) {
        case 'y':
          answer = BOX_YES;
          said = "yes";
          break;
        case 'n':
          answer = BOX_NO;
          said = "no";
          break;
        case 'c':
          answer = BOX_CANCEL;
          break;
        default:
          break;  // any other key is no answer
      }
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::printf("%s\n", said);
  std::fflush(stdout);
  return answer;
}

int answerLines() {
  std::string line;
  for (int ask = 0; ask < MAX_ASKS; ++ask) {
    std::printf("[y]es / [n]o / [c]ancel, then Enter: ");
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

}  // namespace

int platformQuestionBox(const char* text, const char* caption) {
  // Unbuffered, so that no answer read ahead hides in stdio while the listen box waits
  // on the descriptor.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  showBox(text, caption);
  return isatty(STDIN_FILENO) ? answerKeys() : answerLines();
}

namespace {

constexpr int TICK_MILLISECONDS = 250;

std::string minutesAndSeconds(float seconds) {
  long whole = seconds > 0.0f ? static_cast<long>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// The listen line: the time played of the song's length, and once the song is over,
// that it is (the silence after it goes on until Enter).
std::string listenLine(const ListenState& state) {
  const std::string length = minutesAndSeconds(state.songSeconds);
  const float played = state.playedSeconds(state.context);
  if (played >= state.songSeconds) return length + " / " + length + " — the song has ended; Enter closes";
  return minutesAndSeconds(played) + " / " + length + "  (Enter stops) ";
}

// Shows the listen line on the terminal until standard input has something to read (a
// line, or its end).
void showPlayedUntilInput(const ListenState& state) {
  std::string shown;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    std::string line = listenLine(state);
    if (line != shown) {
      std::fprintf(stderr, "\r%s", line.c_str());
      std::fflush(stderr);
      shown = line;
    }
    if (poll(&input, 1, TICK_MILLISECONDS) != 0) break;  // ready, closed, or an error
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

void platformListenBox(const char* text, const char* caption, const ListenState& state) {
  showBox(text, caption);
  if (!state.soundPlays) {
    const char* failure = platformSoundFailure();
    std::printf("No sound: %s; Enter closes ",
                failure[0] != '\0' ? failure : "the sound output did not start");
  } else if (isatty(STDERR_FILENO)) {
    std::fflush(stdout);
    showPlayedUntilInput(state);
  } else {
    std::printf("Press Enter to stop. ");
  }
  std::fflush(stdout);
  std::string line;
  if (readLine(line) == Line::END) std::printf("\n");
}

void platformErrorBox(const char* text, const char* caption) {
  std::fflush(stdout);  // after the question, not in the middle of it
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
