// The embedded song's figures as the tests expect them, in one place.
#pragma once
#include <cstdint>

namespace lumentide {

constexpr uint32_t SONG_BYTES = 24196;
constexpr uint32_t TEMPO = 125;
constexpr uint32_t INSTRUMENTS = 12;
constexpr uint32_t EVENT_COUNTS[INSTRUMENTS] = {1776, 88, 644, 294, 1024, 840,
                                                448,  0,  247, 24,  0,    318};
// 120 bars at 125 beats per minute, as single-precision event times add up.
constexpr float LENGTH_SECONDS = 230.39998f;
// An eighth note: where the arp's first note ends and its second begins.
constexpr float EIGHTH_SECONDS = 0.23999998f;
constexpr uint32_t BLOCKS = 19845;
constexpr uint32_t PCM_VALUES = BLOCKS * 512 * 2;          // 20,321,280, stereo
constexpr uint32_t WAV_DATA_BYTES = PCM_VALUES * 2;        // 40,642,560
constexpr uint32_t WAV_FILE_BYTES = 44 + WAV_DATA_BYTES;   // behind the 44-byte header

}  // namespace lumentide
