// Numeric helpers that replace a math library. mathPow and mathRoot are deliberate
// approximations whose exact results shape the sound; see numeric.cpp.
#pragma once
#include <cstdint>

float mathAbs(float x);
float mathSign(float x);
float mathFloor(float x);
float mathRound(float x);      // floor(x + 0.5), the sum rounded to float first
float mathFmod(float a, float b);
float mathPow(float a, float b);
float mathRoot(float x, int32_t n);
float mathExp(float x);
float mathSinh(float x);
float mathLog10(float x);
float mathSin(float x);
float mathCos(float x);
void mathSinCos(float x, float& sine, float& cosine);
bool absBelow(float a, float b);

// Round to nearest, ties to even (the SSE conversion under the default rounding mode).
int32_t roundToInt(float x);
int32_t roundToInt(double x);

// Double-precision kernels behind the float functions.
double sinDouble(double x);
double cosDouble(double x);
double expDouble(double x);
double log10Double(double x);

inline const float& clampf(const float& value, const float& lower, const float& upper) {
  return lower > value ? lower : (upper < value ? upper : value);
}
inline float lerpf(const float& a, const float& b, const float& t) { return a + (b - a) * t; }
inline const float& maxf(const float& a, const float& b) { return b < a ? a : b; }
inline const float& minf(const float& a, const float& b) { return b <= a ? b : a; }
inline float* setFloat(float* target, float value) { *target = value; return target; }
