#include "platform/posix/alsa_delay.h"

#include <dlfcn.h>

#include <mutex>

namespace {

using DelayCall = int (*)(AlsaPcm* pcm, long* frames);

DelayCall loadDelay() {
  // The library is loaded already wherever a device is open; this takes another reference.
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<DelayCall>(dlsym(library, "snd_pcm_delay"));
}

}  // namespace

bool alsaDelayFrames(AlsaPcm* pcm, long* frames) {
  static std::once_flag loaded;
  static DelayCall delay = nullptr;
  std::call_once(loaded, [] { delay = loadDelay(); });
  return delay != nullptr && pcm != nullptr && delay(pcm, frames) == 0;
}
