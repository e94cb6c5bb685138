// ALSA's playback calls, taken from libasound.so.2 at run time: building needs no sound
// headers, and a machine without the library simply has no sound device.
#pragma once

struct AlsaPcm;  // snd_pcm_t

// The values of ALSA's own enumerations that this program uses.
constexpr int ALSA_STREAM_PLAYBACK = 0;
constexpr int ALSA_FORMAT_S16_LE = 2;
constexpr int ALSA_ACCESS_RW_INTERLEAVED = 3;

struct AlsaLibrary {
  int (*pcmOpen)(AlsaPcm** pcm, const char* name, int stream, int mode);
  int (*pcmSetParams)(AlsaPcm* pcm, int format, int access, unsigned channels, unsigned rate,
                      int softResample, unsigned latencyMicroseconds);
  long (*pcmWritei)(AlsaPcm* pcm, const void* frames, unsigned long count);
  int (*pcmRecover)(AlsaPcm* pcm, int error, int silent);
  int (*pcmDrop)(AlsaPcm* pcm);
  int (*pcmPrepare)(AlsaPcm* pcm);
  int (*pcmClose)(AlsaPcm* pcm);
  const char* (*strerror)(int error);  // null when the library has none
};

// Loaded on first use; null when the library or one of its calls is missing.
const AlsaLibrary* alsaLibrary();
// Why alsaLibrary() is null: the loader's reason or the missing call.
const char* alsaLoadFailure();
