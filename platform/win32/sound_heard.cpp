#include "platform/platform.h"

// DirectSound's play cursor is the sound the device is playing.
SoundResult platformSoundHeardPosition(SoundBuffer* buffer, uint32_t* playPosition,
                                       int32_t* heardOffset) {
  *heardOffset = 0;
  return platformSoundPlayPosition(buffer, playPosition);
}
