#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace {

constexpr UINT QUESTION_STYLE = MB_YESNOCANCEL;  // 3
constexpr UINT LISTEN_STYLE = MB_OK;             // 0
constexpr UINT ERROR_STYLE = MB_OK | MB_ICONERROR;

}  // namespace

int platformQuestionBox(const char* text, const char* caption) {
  switch (MessageBoxA(nullptr, text, caption, QUESTION_STYLE)) {
    case IDYES:
      return BOX_YES;
    case IDNO:
      return BOX_NO;
    default:
      // Cancel, the close button, Escape, and a box that could not be shown at all.
      return BOX_CANCEL;
  }
}

// The box shows its text alone, as it always has.
void platformListenBox(const char* text, const char* caption, const ListenState&) {
  MessageBoxA(nullptr, text, caption, LISTEN_STYLE);
}

void platformErrorBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, ERROR_STYLE);
}
