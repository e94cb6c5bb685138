// The sound device of the Linux build: one looping buffer in memory whose play position
// a mixer thread moves at the format's real-time rate, handing each stretch it passes
// to ALSA's default device (or to a sink that tests capture). The pacing is the mixer's
// own: a null or file device that takes data faster than real time, or one that
// recovers from an underrun, does not move the play position faster. Since only the mixer
// moves the position, a writer waiting for it to move sleeps until the mixer says so.
#include "platform/platform.h"
#include "platform/posix/alsa_delay.h"
#include "platform/posix/alsa_library.h"
#include "platform/posix/posix_platform.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr SoundResult SOUND_FAILED = static_cast<SoundResult>(0x80004005u);
constexpr SoundResult SOUND_INVALID_CALL = static_cast<SoundResult>(0x8878000Au);
constexpr char DEFAULT_DEVICE[] = "default";
constexpr uint32_t BYTES_PER_FRAME = 4;      // 16-bit stereo
// The play position moves in 20 ms steps. Every step wakes the writer (and costs the
// mixer a wake of its own), so fewer steps are cheaper; 20 ms is still far inside the
// half second the writer keeps ahead.
constexpr uint32_t MIXES_PER_SECOND = 50;
constexpr unsigned ALSA_LATENCY_MICROSECONDS = 100000;   // unless a tool asks for less
constexpr int ALSA_SOFT_RESAMPLE = 1;
constexpr int ALSA_SILENT_RECOVERY = 1;
// A mixer this far behind its clock (a stalled device) starts counting afresh rather
// than racing through the buffer to catch up.
constexpr auto MAX_LATENESS = std::chrono::milliseconds(200);

std::atomic<SoundSink> soundSink{nullptr};
std::atomic<void*> soundSinkContext{nullptr};
std::atomic<unsigned> alsaLatency{ALSA_LATENCY_MICROSECONDS};

// Why the last device or buffer could not be made, for the listen notice; empty when
// it could. Written and read on the main thread only.
char soundFailure[256];

void failBecause(const char* what, const char* reason) {
  if (reason != nullptr && reason[0] != '\0')
    std::snprintf(soundFailure, sizeof soundFailure, "%s (%s)", what, reason);
  else
    std::snprintf(soundFailure, sizeof soundFailure, "%s", what);
}

const char* alsaReason(int error) {
  const AlsaLibrary* alsa = alsaLibrary();
  if (alsa != nullptr && alsa->strerror != nullptr) return alsa->strerror(error);
  return std::strerror(-error);
}

}  // namespace

struct SoundDevice {
  AlsaPcm* pcm = nullptr;  // null when the device feeds a sink
  SoundSink sink = nullptr;
  void* sinkContext = nullptr;
  bool cooperating = false;
};

struct SoundBuffer {
  SoundDevice* device = nullptr;
  uint32_t sampleRate = 0;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
  // Held from Lock to Unlock and while the mixer copies a stretch out, so the writer's
  // regions and the mixer's reads never overlap in time.
  std::mutex bytesMutex;
  uint32_t playPosition = 0;  // under bytesMutex
  // For platformSoundHeardPosition, under bytesMutex: frames handed to the device past
  // the play position, and when the position last moved.
  uint32_t handedAhead = 0;
  Clock::time_point movedAt{};
  std::atomic<bool> playing{false};
  std::thread mixer;
  // Counts every move of the play position, every start and stop of the mixer and the
  // cancel; a waiting writer sleeps on it (a futex word) while it holds the value that
  // its last read of the position saw.
  std::atomic<uint32_t> changes{0};
  uint32_t changesSeen = 0;  // by the last read of the play position, under bytesMutex
  // Set once by platformCancelSoundWaits: the writer is about to be told to stop, and
  // may have read the position after the last change, so no wait may begin any more.
  std::atomic<bool> waitsCancelled{false};
};

void platformUseSoundLatency(uint32_t microseconds) { alsaLatency.store(microseconds); }

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

const char* platformSoundFailure() { return soundFailure; }

void platformUseSoundSink(SoundSink sink, void* context) {
  soundSinkContext.store(context);
  soundSink.store(sink);
}

namespace {

void deliverToAlsa(SoundBuffer& buffer, const uint8_t* data, uint32_t bytes) {
  const AlsaLibrary& alsa = *alsaLibrary();
  unsigned long frames = bytes / BYTES_PER_FRAME;
  while (frames > 0 && buffer.playing.load()) {
    long written = alsa.pcmWritei(buffer.device->pcm, data, frames);
    if (written < 0) {
      // An underrun or a suspended device is recovered; anything else drops the stretch.
      if (alsa.pcmRecover(buffer.device->pcm, static_cast<int>(written), ALSA_SILENT_RECOVERY) < 0)
        return;
      continue;
    }
    data += static_cast<unsigned long>(written) * BYTES_PER_FRAME;
    frames -= static_cast<unsigned long>(written);
  }
}

// Copies the stretch at the play position out of the buffer.
void copyStretch(SoundBuffer& buffer, uint8_t* stretch, uint32_t bytes) {
  std::lock_guard<std::mutex> guard(buffer.bytesMutex);
  uint32_t position = buffer.playPosition;
  uint32_t first = bytes < buffer.size - position ? bytes : buffer.size - position;
  std::memcpy(stretch, buffer.bytes.data() + position, first);
  std::memcpy(stretch + first, buffer.bytes.data(), bytes - first);
}

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Counts a change and wakes whoever waits for one.
void announceChange(SoundBuffer& buffer) {
  buffer.changes.fetch_add(1);
  syscall(SYS_futex, futexWord(buffer.changes), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void advancePlayPosition(SoundBuffer& buffer, uint32_t bytes) {
  {
    std::lock_guard<std::mutex> guard(buffer.bytesMutex);
    buffer.playPosition = (buffer.playPosition + bytes) % buffer.size;
    buffer.handedAhead = 0;
    buffer.movedAt = Clock::now();
  }
  announceChange(buffer);
}

void markHanded(SoundBuffer& buffer, uint32_t frames) {
  std::lock_guard<std::mutex> guard(buffer.bytesMutex);
  buffer.handedAhead = frames;
}

void mix(SoundBuffer& buffer) {
  pthread_setname_np(pthread_self(), MIXER_THREAD_NAME);
  uint32_t frames = buffer.sampleRate / MIXES_PER_SECOND;
  if (frames == 0) frames = 1;
  uint32_t bytes = frames * BYTES_PER_FRAME;
  if (bytes > buffer.size) bytes = buffer.size - buffer.size % BYTES_PER_FRAME;
  frames = bytes / BYTES_PER_FRAME;
  std::vector<uint8_t> stretch(bytes);
  const std::chrono::duration<double> framePeriod(1.0 / buffer.sampleRate);
  Clock::time_point start = Clock::now();
  uint64_t framesPlayed = 0;
  // The position passes a stretch once its time is over, as a sound card's does.
  while (buffer.playing.load()) {
    copyStretch(buffer, stretch.data(), bytes);
    if (buffer.device->sink != nullptr)
      buffer.device->sink(buffer.device->sinkContext, stretch.data(), bytes);
    else
      deliverToAlsa(buffer, stretch.data(), bytes);
    markHanded(buffer, frames);
    framesPlayed += frames;
    auto due = start + std::chrono::duration_cast<Clock::duration>(framePeriod * framesPlayed);
    Clock::time_point now = Clock::now();
    if (now < due)
      std::this_thread::sleep_until(due);
    else if (now - due > MAX_LATENESS)
      start = now - std::chrono::duration_cast<Clock::duration>(framePeriod * framesPlayed);
    advancePlayPosition(buffer, bytes);
  }
}

void stopMixer(SoundBuffer& buffer) {
  buffer.playing.store(false);
  if (buffer.mixer.joinable()) buffer.mixer.join();
  announceChange(buffer);  // a writer waiting for the position would wait for ever
}

}  // namespace

SoundResult platformCreateSoundDevice(SoundDevice** device) {
  *device = nullptr;
  SoundDevice* made = new (std::nothrow) SoundDevice;
  if (made == nullptr) return SOUND_FAILED;
  made->sink = soundSink.load();
  made->sinkContext = soundSinkContext.load();
  if (made->sink == nullptr) {
    const AlsaLibrary* alsa = alsaLibrary();
    if (alsa == nullptr) {
      failBecause("ALSA's library is missing", alsaLoadFailure());
      delete made;
      return SOUND_FAILED;
    }
    int opened = alsa->pcmOpen(&made->pcm, DEFAULT_DEVICE, ALSA_STREAM_PLAYBACK, 0);
    if (opened < 0) {
      failBecause("ALSA's default device cannot be opened", alsaReason(opened));
      delete made;
      return SOUND_FAILED;
    }
  }
  soundFailure[0] = '\0';
  *device = made;
  return SOUND_OK;
}

SoundResult platformSetSoundCooperation(SoundDevice* device) {
  if (device == nullptr) return SOUND_INVALID_CALL;
  device->cooperating = true;
  return SOUND_OK;
}

SoundResult platformCreateSoundBuffer(SoundDevice* device, uint32_t sampleRate, uint32_t bytes,
                                      SoundBuffer** buffer) {
  *buffer = nullptr;
  if (device == nullptr || !device->cooperating || sampleRate == 0 || bytes < BYTES_PER_FRAME ||
      bytes % BYTES_PER_FRAME != 0)
    return SOUND_INVALID_CALL;
  if (device->pcm != nullptr) {
    int set = alsaLibrary()->pcmSetParams(device->pcm, ALSA_FORMAT_S16_LE, ALSA_ACCESS_RW_INTERLEAVED,
                                          2, sampleRate, ALSA_SOFT_RESAMPLE, alsaLatency.load());
    if (set < 0) {
      failBecause("ALSA's default device refuses 16-bit stereo at the song's rate", alsaReason(set));
      return SOUND_FAILED;
    }
  }
  SoundBuffer* made = new (std::nothrow) SoundBuffer;
  if (made == nullptr) return SOUND_FAILED;
  made->device = device;
  made->sampleRate = sampleRate;
  made->size = bytes;
  made->bytes.assign(bytes, 0);
  *buffer = made;
  return SOUND_OK;
}

SoundResult platformSoundPlayPosition(SoundBuffer* buffer, uint32_t* playPosition) {
  if (buffer == nullptr) return SOUND_INVALID_CALL;
  std::lock_guard<std::mutex> guard(buffer->bytesMutex);
  // The mixer counts a move after making it: a move this read did not see is counted
  // after the value kept here, so the wait that follows ends at once instead of
  // sleeping through it.
  buffer->changesSeen = buffer->changes.load();
  *playPosition = buffer->playPosition;
  return SOUND_OK;
}

// The position moves only when the mixer moves it, so there is nothing to poll for
// until then: the wait ends with the mixer's next move, its start or stop, or a cancel.
void platformAwaitSoundPosition(SoundBuffer* buffer) {
  if (buffer == nullptr) {
    platformYield();
    return;
  }
  uint32_t seen;
  {
    std::lock_guard<std::mutex> guard(buffer->bytesMutex);
    seen = buffer->changesSeen;
  }
  // A cancel after this test counts a change after `seen`, so the wait below ends.
  if (buffer->waitsCancelled.load()) return;
  // Returns at once when the word no longer holds `seen`; an interrupted or spurious
  // return only costs the caller one more poll.
  syscall(SYS_futex, futexWord(buffer->changes), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void platformCancelSoundWaits(SoundBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->waitsCancelled.store(true);
  announceChange(*buffer);
}

SoundResult platformLockSound(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first,
                              uint32_t* firstBytes, void** second, uint32_t* secondBytes) {
  if (buffer == nullptr || offset >= buffer->size || bytes == 0 || bytes > buffer->size)
    return SOUND_INVALID_CALL;
  buffer->bytesMutex.lock();
  uint32_t head = buffer->size - offset;
  *first = buffer->bytes.data() + offset;
  *firstBytes = bytes < head ? bytes : head;
  *second = bytes > head ? buffer->bytes.data() : nullptr;
  *secondBytes = bytes > head ? bytes - head : 0;
  return SOUND_OK;
}

SoundResult platformUnlockSound(SoundBuffer* buffer, void*, uint32_t, void*, uint32_t) {
  if (buffer == nullptr) return SOUND_INVALID_CALL;
  buffer->bytesMutex.unlock();
  return SOUND_OK;
}

// The buffer lives in the process's own memory and is never lost.
SoundResult platformRestoreSound(SoundBuffer* buffer) {
  return buffer == nullptr ? SOUND_INVALID_CALL : SOUND_OK;
}

SoundResult platformSetSoundPosition(SoundBuffer* buffer, uint32_t playPosition) {
  if (buffer == nullptr || playPosition >= buffer->size) return SOUND_INVALID_CALL;
  std::lock_guard<std::mutex> guard(buffer->bytesMutex);
  buffer->playPosition = playPosition - playPosition % BYTES_PER_FRAME;
  return SOUND_OK;
}

SoundResult platformPlaySound(SoundBuffer* buffer) {
  if (buffer == nullptr) return SOUND_INVALID_CALL;
  if (buffer->playing.load()) return SOUND_OK;
  if (buffer->device->pcm != nullptr) alsaLibrary()->pcmPrepare(buffer->device->pcm);
  buffer->playing.store(true);
  try {
    buffer->mixer = std::thread(mix, std::ref(*buffer));
  } catch (...) {
    buffer->playing.store(false);
    failBecause("no thread for the sound mixer", nullptr);
    return SOUND_FAILED;
  }
  announceChange(*buffer);
  return SOUND_OK;
}

// Stops at once: what the device still holds is dropped, as a stopped buffer is silent.
SoundResult platformStopSound(SoundBuffer* buffer) {
  if (buffer == nullptr) return SOUND_INVALID_CALL;
  if (!buffer->playing.load()) return SOUND_OK;
  stopMixer(*buffer);
  if (buffer->device->pcm != nullptr) alsaLibrary()->pcmDrop(buffer->device->pcm);
  return SOUND_OK;
}

void platformReleaseSoundBuffer(SoundBuffer* buffer) {
  if (buffer == nullptr) return;
  platformStopSound(buffer);
  delete buffer;
}

void platformReleaseSoundDevice(SoundDevice* device) {
  if (device == nullptr) return;
  if (device->pcm != nullptr) alsaLibrary()->pcmClose(device->pcm);
  delete device;
}

// The device's own count (what it was handed less what it still holds) where it has one,
// never ahead of the mixer's clock: a null or file device reports nothing queued.
SoundResult platformSoundHeardPosition(SoundBuffer* buffer, uint32_t* playPosition,
                                       int32_t* heardOffset) {
  if (buffer == nullptr) return SOUND_INVALID_CALL;
  std::lock_guard<std::mutex> guard(buffer->bytesMutex);
  *playPosition = buffer->playPosition;
  const uint32_t period = buffer->sampleRate / MIXES_PER_SECOND;
  int64_t clock = 0;
  if (buffer->playing.load() && buffer->movedAt != Clock::time_point{}) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                                            buffer->movedAt);
    clock = since.count() * static_cast<int64_t>(buffer->sampleRate) / 1000000000;
    if (clock > period) clock = period;
  }
  int64_t offset = clock;
  long queued = 0;
  if (buffer->device->pcm != nullptr && alsaDelayFrames(buffer->device->pcm, &queued)) {
    const int64_t device = static_cast<int64_t>(buffer->handedAhead) - queued;
    if (device < offset) offset = device;
  }
  *heardOffset = static_cast<int32_t>(offset);
  return SOUND_OK;
}
