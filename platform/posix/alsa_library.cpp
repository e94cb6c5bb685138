/*
 * Opens the ALSA library once per process and fills a static table of function pointers from it.
 * Whichever public function is called first runs the load under a once_flag; later calls get the
 * same result, a failure included, so nothing is retried. A failed load leaves its reason in a
 * shared text buffer.
 */
#include "platform/posix/alsa_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr char LIBRARY_NAME[] = "libasound.so.2";

// ALSA prints its own complaints (no such device, say) on stderr; a machine without
// sound is no error here, the listen flow just stays silent.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

char loadFailure[256];

template <class Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) std::snprintf(loadFailure, sizeof loadFailure, "%s has no %s", LIBRARY_NAME, name);
  return function != nullptr;
}

const AlsaLibrary* load() {
  static AlsaLibrary alsa;
  void* library = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    std::snprintf(loadFailure, sizeof loadFailure, "%s", reason != nullptr ? reason : LIBRARY_NAME);
    return nullptr;
  }
  // The && chain stops at the first missing symbol, so loadFailure names that one.
  bool complete = bind(library, "snd_pcm_open", alsa.pcmOpen) &&
                  bind(library, "snd_pcm_set_params", alsa.pcmSetParams) &&
                  bind(library, "snd_pcm_writei", alsa.pcmWritei) &&
                  bind(library, "snd_pcm_recover", alsa.pcmRecover) &&
                  bind(library, "snd_pcm_drop", alsa.pcmDrop) &&
                  bind(library, "snd_pcm_prepare", alsa.pcmPrepare) &&
                  bind(library, "snd_pcm_close", alsa.pcmClose);
  int (*setErrorHandler)(AlsaErrorHandler) = nullptr;
  if (complete && bind(library, "snd_lib_error_set_handler", setErrorHandler))
    setErrorHandler(ignoreAlsaError);
  // Looked up without bind: a library lacking it leaves null here and still counts as complete.
  alsa.strerror = reinterpret_cast<const char* (*)(int)>(dlsym(library, "snd_strerror"));
  if (complete) return &alsa;
  // Pointers bound so far are invalid once the library is closed, so the table is withheld.
  dlclose(library);
  return nullptr;
}

}  // namespace

const AlsaLibrary* alsaLibrary() {
  static std::once_flag loaded;
  static const AlsaLibrary* alsa = nullptr;
  std::call_once(loaded, [] { alsa = load(); });
  return alsa;
}

const char* alsaLoadFailure() {
  // Makes sure the load has run, and its reason is written, before the buffer is read.
  alsaLibrary();
  return loadFailure;
}
