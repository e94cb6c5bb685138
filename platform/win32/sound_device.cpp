// DirectSound 8: the device is the system's IDirectSound8, the buffer its secondary
// IDirectSoundBuffer; the results are DirectSound's own.
#include "platform/platform.h"
#include "platform/win32/sound_window.h"
#include "platform/win32/windows_api.h"

#include <mmsystem.h>
#include <dsound.h>

// DirectSound's results are returned untranslated, so the platform's own codes must equal them for
// callers' comparisons to work.
static_assert(SOUND_BUFFER_LOST == DSERR_BUFFERLOST);
static_assert(SOUND_OK == DS_OK);

namespace {

constexpr WORD CHANNELS = 2;
constexpr WORD BITS_PER_SAMPLE = 16;
// Two channels of 16 bits make 4 bytes a frame.
constexpr WORD BLOCK_ALIGN = CHANNELS * BITS_PER_SAMPLE / 8;
// Keeps playing while another program has the focus.
constexpr DWORD BUFFER_FLAGS =
    DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
// The sum of 0x100 for position notification, 0x8000 for global focus and 0x10000 for the accurate
// play position.
static_assert(BUFFER_FLAGS == 0x18100);

// SoundDevice and SoundBuffer are only opaque names for the COM interface pointers; each cast here
// must undo exactly the one made at creation.
IDirectSound8* directSound(SoundDevice* device) { return reinterpret_cast<IDirectSound8*>(device); }
IDirectSoundBuffer* directBuffer(SoundBuffer* buffer) {
  return reinterpret_cast<IDirectSoundBuffer*>(buffer);
}

}  // namespace

// On failure the caller gets null in device, which platformReleaseSoundDevice accepts.
SoundResult platformCreateSoundDevice(SoundDevice** device) {
  IDirectSound8* made = nullptr;
  HRESULT result = DirectSoundCreate8(nullptr, &made, nullptr);
  *device = reinterpret_cast<SoundDevice*>(made);
  return result;
}

// DirectSound wants this done after the device is made and before its buffers play. The normal
// level leaves the primary buffer's format to the system.
SoundResult platformSetSoundCooperation(SoundDevice* device) {
  return directSound(device)->SetCooperativeLevel(soundCooperationWindow(), DSSCL_NORMAL);
}

SoundResult platformCreateSoundBuffer(SoundDevice* device, uint32_t sampleRate, uint32_t bytes,
                                      SoundBuffer** buffer) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = CHANNELS;
  format.nSamplesPerSec = sampleRate;
  // For PCM this must be rate times frame size: 44100 frames a second give 176400 bytes.
  format.nAvgBytesPerSec = sampleRate * BLOCK_ALIGN;
  format.nBlockAlign = BLOCK_ALIGN;
  format.wBitsPerSample = BITS_PER_SAMPLE;
  DSBUFFERDESC description{};
  // DirectSound tells the structure's version by its size, so it must be set.
  description.dwSize = sizeof description;
  description.dwFlags = BUFFER_FLAGS;
  description.dwBufferBytes = bytes;
  description.dwReserved = 0;
  description.lpwfxFormat = &format;
  // guid3DAlgorithm stays the null GUID from the clearing above.
  IDirectSoundBuffer* made = nullptr;
  HRESULT result = directSound(device)->CreateSoundBuffer(&description, &made, nullptr);
  *buffer = reinterpret_cast<SoundBuffer*>(made);
  return result;
}

// Only the play position is read; the write position DirectSound reports is not used.
SoundResult platformSoundPlayPosition(SoundBuffer* buffer, uint32_t* playPosition) {
  DWORD play = 0;
  HRESULT result = directBuffer(buffer)->GetCurrentPosition(&play, nullptr);
  *playPosition = play;
  return result;
}

// The play position moves unseen, inside the sound card: polling, the rest of the time
// slice given up between polls, is all there is.
void platformAwaitSoundPosition(SoundBuffer*) { Sleep(0); }

// Nothing to wake: the wait above only yields and returns by itself.
void platformCancelSoundWaits(SoundBuffer*) {}

// A range that runs past the buffer's end comes back in two pieces: in a 16384-byte buffer, 8192
// bytes from offset 12288 give 4096 at the end and 4096 at the start. Without a wrap, second is
// null and its length 0.
SoundResult platformLockSound(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first,
                              uint32_t* firstBytes, void** second, uint32_t* secondBytes) {
  // DWORD is unsigned long, a different type from uint32_t, so the lengths go through locals.
  DWORD firstLength = 0;
  DWORD secondLength = 0;
  *first = nullptr;
  *second = nullptr;
  HRESULT result =
      directBuffer(buffer)->Lock(offset, bytes, first, &firstLength, second, &secondLength, 0);
  *firstBytes = firstLength;
  *secondBytes = secondLength;
  return result;
}

// Takes the pointers platformLockSound gave, with the bytes written to each piece.
SoundResult platformUnlockSound(SoundBuffer* buffer, void* first, uint32_t firstBytes,
                                void* second, uint32_t secondBytes) {
  return directBuffer(buffer)->Unlock(first, firstBytes, second, secondBytes);
}

// Brings back a lost buffer's memory but not its sound, so the samples must be written again.
SoundResult platformRestoreSound(SoundBuffer* buffer) { return directBuffer(buffer)->Restore(); }

// The position is a byte offset into the buffer, not a frame number.
SoundResult platformSetSoundPosition(SoundBuffer* buffer, uint32_t playPosition) {
  return directBuffer(buffer)->SetCurrentPosition(playPosition);
}

SoundResult platformPlaySound(SoundBuffer* buffer) {
  // Looping makes the play position wrap to the start at the end, until platformStopSound.
  return directBuffer(buffer)->Play(0, 0, DSBPLAY_LOOPING);
}

// The play position stays where it stopped, so a later play goes on from there unless it is set
// anew.
SoundResult platformStopSound(SoundBuffer* buffer) { return directBuffer(buffer)->Stop(); }

void platformReleaseSoundBuffer(SoundBuffer* buffer) {
  if (buffer != nullptr) directBuffer(buffer)->Release();
}

void platformReleaseSoundDevice(SoundDevice* device) {
  if (device != nullptr) directSound(device)->Release();
}
