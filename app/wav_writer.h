// Writes 16-bit stereo 44,100 Hz PCM as a RIFF/WAVE file. The header's two sizes are
// left at 0 while writing and patched from the final file length on closing, so any
// number of sample writes gives a correct header.
#pragma once
#include <cstdint>
#include "platform/platform.h"

constexpr uint32_t WAV_HEADER_BYTES = 44;

// Fills the header of a file of dataBytes sample bytes. createWavFile writes it with
// sizes of 0 and patches them on closing; a tool that knows the length before the first
// sample writes it whole, so that a stream that cannot seek back is a whole file too.
void fillWavHeader(uint8_t* header, uint32_t dataBytes);

// Creates the file (never overwriting an existing one) and writes the header; the
// invalid handle when the file cannot be created. Later calls on it do nothing.
// headerWritten, when given, tells whether the header reached the file whole: samples
// written after a short header would not sit where the header says.
FileHandle createWavFile(const char* name, bool* headerWritten = nullptr);
// The header, into a file opened for writing at its start (createWavFile's); false when
// it did not reach the file whole.
bool writeWavHeader(FileHandle file);
// Appends count 16-bit values; false when they were not all written.
bool writeWavSamples(FileHandle file, const int16_t* samples, uint32_t count);
// Patches the sizes and closes the handle; false when the header could not be made
// right (including a length that the 32-bit size fields cannot hold) or the system
// reported a failed write on closing.
bool closeWavFile(FileHandle file);
