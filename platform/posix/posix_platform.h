// Linux-only additions to the platform layer, for tools and tests.
#pragma once
#include <cstdint>

// Renames a file within one file system. Without replaceExisting it fails, atomically,
// when `to` exists, so a file that appeared meanwhile is never replaced.
bool platformRenameFile(const char* from, const char* to, bool replaceExisting);

// SIGINT, SIGTERM and SIGHUP held off this thread until releaseInterrupts, which
// delivers any that came meanwhile: a file made and named for removal between the two is
// never found made and not yet named.
void holdInterrupts();
void releaseInterrupts();

// Where the sound buffer's played bytes go: devices created after this call hand them
// to sink(context, bytes, count) instead of ALSA's default device, paced at the format's
// real-time rate all the same. A null sink restores ALSA.
using SoundSink = void (*)(void* context, const void* bytes, uint32_t count);
void platformUseSoundSink(SoundSink sink, void* context);

// What ALSA may queue between the sound buffer and the device, for devices created after
// this call (100 ms by default).
void platformUseSoundLatency(uint32_t microseconds);

// The name the sound buffer's mixer thread gives itself, so that a measurement can tell
// it from the writer.
constexpr char MIXER_THREAD_NAME[] = "sound mixer";

// Why the last sound device or buffer could not be made, in words for the user (what
// failed: ALSA's library or its device, with the reason); empty after one was made.
const char* platformSoundFailure();
