// ALSA's count of frames written but not yet played (snd_pcm_delay), taken from
// libasound.so.2 at run time like the rest of ALSA's calls.
#pragma once

struct AlsaPcm;

// False when the library or the call is missing or the device cannot tell.
bool alsaDelayFrames(AlsaPcm* pcm, long* frames);
