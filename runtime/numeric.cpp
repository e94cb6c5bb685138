#include "runtime/numeric.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

constexpr uint64_t bitsOf(double x) { return __builtin_bit_cast(uint64_t, x); }
constexpr double doubleFromBits(uint64_t bits) { return __builtin_bit_cast(double, bits); }

constexpr double INFINITE = doubleFromBits(0x7FF0000000000000ull);
constexpr double NOT_A_NUMBER = doubleFromBits(0x7FF8000000000000ull);
constexpr float INFINITE_FLOAT = static_cast<float>(INFINITE);

constexpr int DOUBLE_MANTISSA_BITS = 52;
constexpr uint64_t DOUBLE_MANTISSA_MASK = (1ull << DOUBLE_MANTISSA_BITS) - 1;
constexpr int DOUBLE_EXPONENT_BIAS = 1023;
constexpr uint32_t DOUBLE_EXPONENT_MASK = 0x7FF;
constexpr int MIN_NORMAL_EXPONENT = -1022;
constexpr int MAX_EXPONENT = 1023;

// 2^n for a normal exponent n.
double powerOfTwo(int n) {
  return doubleFromBits(static_cast<uint64_t>(n + DOUBLE_EXPONENT_BIAS) << DOUBLE_MANTISSA_BITS);
}

// Floats from 2^31 up are integers but no longer fit the 32-bit conversion.
constexpr float INT32_LIMIT = 2147483648.0f;
// Floats from 2^24 up are even integers.
constexpr float EVEN_INTEGERS_FROM = 16777216.0f;
constexpr int32_t MAX_ROOT_DEGREE = 2147483647;
constexpr int NEWTON_STEPS = 5;

// s = a + b exactly as s + e.
void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bPart = s - a;
  e = (a - (s - bPart)) + (b - bPart);
}

// --- Reduction by pi/2 --------------------------------------------------------------

constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
constexpr double HALF_PI = 0x1.921fb54442d18p+0;
// pi/2 in three parts of at most 32 significant bits and a tail, so that k times a part
// is exact for |k| <= 2^21.
constexpr double HALF_PI_1 = 0x1.921fb544p+0;
constexpr double HALF_PI_2 = 0x1.0b4611a6p-34;
constexpr double HALF_PI_3 = 0x1.3198a2ep-69;
constexpr double HALF_PI_3_TAIL = 0x1.b839a252049c1p-104;
// Below this the three-part reduction is exact enough; beyond it the bits of 2/pi do it.
constexpr double SHORT_REDUCTION_LIMIT = 0x1p20 * HALF_PI;

// The fraction bits of 2/pi, 32 per word, enough for every finite double.
constexpr uint32_t TWO_OVER_PI_BITS[] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB,
    0xDEBBC561, 0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E,
    0xE88235F5, 0x2EBB4484, 0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B,
    0xBDF9283B, 0x1FF897FF, 0xDE05980F, 0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7,
    0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B, 0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1,
    0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};
constexpr int WINDOW_WORDS = 7;  // 224 bits of 2/pi around the binary point of x * 2/pi
constexpr int MANTISSA_WORDS = 2;
constexpr int PRODUCT_WORDS = WINDOW_WORDS + MANTISSA_WORDS;
constexpr int WORD_BITS = 32;
constexpr double WORD_SCALE = 0x1p-32;

// Bits [position, position + 32) of a little-endian multiword number.
uint32_t wordAt(const uint32_t* number, int position) {
  const int index = position / WORD_BITS;
  const int shift = position % WORD_BITS;
  if (shift == 0) {
    return number[index];
  }
  return (number[index] >> shift) | (number[index + 1] << (WORD_BITS - shift));
}

// x mod pi/2 for a large finite x > 0: x * 2/pi is formed from only those bits of 2/pi
// that reach the last two integer bits (the quadrant) and the leading fraction bits.
int reduceLarge(double x, double& reduced) {
  const uint64_t bits = bitsOf(x);
  const uint64_t mantissa = (bits & DOUBLE_MANTISSA_MASK) | (1ull << DOUBLE_MANTISSA_BITS);
  // x = mantissa * 2^scale, scale >= -32 here.
  const int scale = static_cast<int>(bits >> DOUBLE_MANTISSA_BITS) - DOUBLE_EXPONENT_BIAS -
                    DOUBLE_MANTISSA_BITS;
  // Words before `first` only add multiples of 4 to x * 2/pi.
  const int first = scale >= 2 ? (scale - 2) / WORD_BITS : 0;
  const uint32_t mantissaWords[MANTISSA_WORDS] = {static_cast<uint32_t>(mantissa),
                                                  static_cast<uint32_t>(mantissa >> WORD_BITS)};
  uint32_t product[PRODUCT_WORDS + 1] = {};
  for (int j = 0; j < WINDOW_WORDS; ++j) {
    const uint64_t word = TWO_OVER_PI_BITS[first + WINDOW_WORDS - 1 - j];
    uint64_t carry = 0;
    for (int i = 0; i < MANTISSA_WORDS; ++i) {
      const uint64_t sum = word * mantissaWords[i] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(sum);
      carry = sum >> WORD_BITS;
    }
    product[j + MANTISSA_WORDS] = static_cast<uint32_t>(carry);
  }
  // product * 2^(scale - 32 * (first + WINDOW_WORDS)) is x * 2/pi mod 4 (truncated).
  const int point = WORD_BITS * (first + WINDOW_WORDS) - scale;
  int quadrant = static_cast<int>(wordAt(product, point) & 3u);
  uint32_t fraction[4];
  for (int i = 0; i < 4; ++i) {
    fraction[i] = wordAt(product, point - WORD_BITS * (i + 1));  // most significant first
  }
  double sign = 1.0;
  if (fraction[0] & 0x80000000u) {
    // Fraction at or above one half: take the next quadrant and the negative remainder.
    ++quadrant;
    sign = -1.0;
    uint32_t carry = 1;
    for (int i = 3; i >= 0; --i) {
      const uint32_t negated = ~fraction[i] + carry;
      carry = (carry != 0 && negated == 0) ? 1u : 0u;
      fraction[i] = negated;
    }
  }
  double value = static_cast<double>(fraction[3]);
  for (int i = 2; i >= 0; --i) {
    value = value * WORD_SCALE + static_cast<double>(fraction[i]);
  }
  reduced = sign * (value * WORD_SCALE) * HALF_PI;
  return quadrant & 3;
}

// Returns the quadrant (x div pi/2, mod 4) and sets reduced to x - quadrant * pi/2,
// within [-pi/4, pi/4]. x must be finite.
int reduceByHalfPi(double x, double& reduced) {
  const double magnitude = x < 0.0 ? -x : x;
  if (magnitude < SHORT_REDUCTION_LIMIT) {
    const int32_t k = roundToInt(x * TWO_OVER_PI);
    if (k == 0) {
      reduced = x;  // keeps the sign of -0
      return 0;
    }
    const double fk = static_cast<double>(k);
    const double first = x - fk * HALF_PI_1;  // exact: the operands are within a factor 2
    double second;
    double error2;
    twoSum(first, -(fk * HALF_PI_2), second, error2);
    double third;
    double error3;
    twoSum(second, -(fk * HALF_PI_3), third, error3);
    reduced = third + ((error2 + error3) - fk * HALF_PI_3_TAIL);
    return static_cast<int>(static_cast<uint32_t>(k) & 3u);
  }
  if (x > 0.0) {
    return reduceLarge(x, reduced);
  }
  const int quadrant = reduceLarge(-x, reduced);
  reduced = -reduced;
  return (4 - quadrant) & 3;
}

// Below this |x|, x^3/6 is under half an ulp of x.
constexpr double SIN_IS_ARGUMENT_BELOW = 0x1p-27;

// Taylor series on [-pi/4, pi/4]: the first omitted terms are below 1e-19.
double sinPolynomial(double r) {
  const double z = r * r;
  const double p =
      -1.0 / 6.0 +
      z * (1.0 / 120.0 +
           z * (-1.0 / 5040.0 +
                z * (1.0 / 362880.0 +
                     z * (-1.0 / 39916800.0 +
                          z * (1.0 / 6227020800.0 +
                               z * (-1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0)))))));
  return r + r * z * p;
}

double cosPolynomial(double r) {
  const double z = r * r;
  const double p =
      -1.0 / 2.0 +
      z * (1.0 / 24.0 +
           z * (-1.0 / 720.0 +
                z * (1.0 / 40320.0 +
                     z * (-1.0 / 3628800.0 +
                          z * (1.0 / 479001600.0 +
                               z * (-1.0 / 87178291200.0 + z * (1.0 / 20922789888000.0)))))));
  return 1.0 + z * p;
}

// --- Exponential and logarithm --------------------------------------------------------

constexpr double LOG2_E = 0x1.71547652b82fep+0;
// ln 2 split so that k * LN2_HIGH is exact for |k| < 2^21.
constexpr double LN2_HIGH = 0x1.62e42feep-1;
constexpr double LN2_LOW = 0x1.a39ef35793c76p-33;
constexpr double EXP_OVERFLOW = 0x1.62e42fefa39efp+9;   // ln of the largest double
constexpr double EXP_UNDERFLOW = -0x1.74910d52d3051p+9;  // ln of the smallest denormal
constexpr int DENORMAL_SCALE_EXPONENT = 1000;

// e^r on [-ln2/2, ln2/2]: Taylor to r^13, the first omitted term below 5e-18.
double expPolynomial(double r) {
  return 1.0 +
         r * (1.0 +
              r * (1.0 / 2.0 +
                   r * (1.0 / 6.0 +
                        r * (1.0 / 24.0 +
                             r * (1.0 / 120.0 +
                                  r * (1.0 / 720.0 +
                                       r * (1.0 / 5040.0 +
                                            r * (1.0 / 40320.0 +
                                                 r * (1.0 / 362880.0 +
                                                      r * (1.0 / 3628800.0 +
                                                           r * (1.0 / 39916800.0 +
                                                                r * (1.0 / 479001600.0 +
                                                                     r / 6227020800.0))))))))))));
}

constexpr double LOG10_2_HIGH = 0x1.34413508p-2;
constexpr double LOG10_2_LOW = 0x1.f79fef311f12bp-34;
constexpr double LOG10_E = 0x1.bcb7b1526e50ep-2;
constexpr double SQRT_2 = 0x1.6a09e667f3bcdp+0;
constexpr double DENORMAL_LIFT = 0x1p54;
constexpr int DENORMAL_LIFT_EXPONENT = 54;

// ln m for m in [sqrt(1/2), sqrt(2)] from the series of atanh: s = (m-1)/(m+1) <= 0.1716.
double logMantissa(double m) {
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  const double p =
      1.0 / 3.0 +
      z * (1.0 / 5.0 +
           z * (1.0 / 7.0 +
                z * (1.0 / 9.0 +
                     z * (1.0 / 11.0 +
                          z * (1.0 / 13.0 +
                               z * (1.0 / 15.0 +
                                    z * (1.0 / 17.0 + z * (1.0 / 19.0 + z * (1.0 / 21.0)))))))));
  const double twice = 2.0 * s;
  return twice + twice * z * p;
}

}  // namespace

// --- Double-precision kernels ---------------------------------------------------------

double sinDouble(double x) {
  if (x != x || x - x != 0.0) {
    return x - x;  // NaN for NaN and infinities
  }
  if ((x < 0.0 ? -x : x) < SIN_IS_ARGUMENT_BELOW) {
    return x;  // sin x rounds to x here; also keeps the sign of -0
  }
  double r;
  switch (reduceByHalfPi(x, r)) {
    case 0: return sinPolynomial(r);
    case 1: return cosPolynomial(r);
    case 2: return -sinPolynomial(r);
    default: return -cosPolynomial(r);
  }
}

double cosDouble(double x) {
  if (x != x || x - x != 0.0) {
    return x - x;
  }
  double r;
  switch (reduceByHalfPi(x, r)) {
    case 0: return cosPolynomial(r);
    case 1: return -sinPolynomial(r);
    case 2: return -cosPolynomial(r);
    default: return sinPolynomial(r);
  }
}

double expDouble(double x) {
  if (x != x) {
    return x;
  }
  if (x > EXP_OVERFLOW) {
    return INFINITE;
  }
  if (x < EXP_UNDERFLOW) {
    return 0.0;
  }
  // e^x = 2^k * e^r with r = x - k ln2 and |r| <= ln2/2.
  const int32_t k = roundToInt(x * LOG2_E);
  const double fk = static_cast<double>(k);
  const double r = (x - fk * LN2_HIGH) - fk * LN2_LOW;
  const double p = expPolynomial(r);
  if (k > MAX_EXPONENT) {
    return p * powerOfTwo(k - 1) * 2.0;
  }
  if (k < MIN_NORMAL_EXPONENT) {
    return p * powerOfTwo(k + DENORMAL_SCALE_EXPONENT) * powerOfTwo(-DENORMAL_SCALE_EXPONENT);
  }
  return p * powerOfTwo(k);
}

double log10Double(double x) {
  if (x != x) {
    return x;
  }
  if (x < 0.0) {
    return NOT_A_NUMBER;
  }
  if (x == 0.0) {
    return -INFINITE;
  }
  if (x == INFINITE) {
    return x;
  }
  int exponent = 0;
  if (x < powerOfTwo(MIN_NORMAL_EXPONENT)) {
    x *= DENORMAL_LIFT;
    exponent = -DENORMAL_LIFT_EXPONENT;
  }
  // x = 2^exponent * m with m in [sqrt(1/2), sqrt(2)].
  const uint64_t bits = bitsOf(x);
  exponent += static_cast<int>((bits >> DOUBLE_MANTISSA_BITS) & DOUBLE_EXPONENT_MASK) -
              DOUBLE_EXPONENT_BIAS;
  double m = doubleFromBits((bits & DOUBLE_MANTISSA_MASK) |
                            (static_cast<uint64_t>(DOUBLE_EXPONENT_BIAS) << DOUBLE_MANTISSA_BITS));
  if (m > SQRT_2) {
    m *= 0.5;
    ++exponent;
  }
  const double e = static_cast<double>(exponent);
  return e * LOG10_2_HIGH + (e * LOG10_2_LOW + logMantissa(m) * LOG10_E);
}

// --- Single-precision helpers ---------------------------------------------------------

int32_t roundToInt(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }
int32_t roundToInt(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }

float mathAbs(float x) { return _mm_cvtss_f32(_mm_andnot_ps(_mm_set_ss(-0.0f), _mm_set_ss(x))); }

float mathSign(float x) {
  if (x > 0.0f) {
    return 1.0f;
  }
  return x < 0.0f ? -1.0f : 0.0f;
}

float mathFloor(float x) {
  // Outside the 32-bit range every float is already an integer (and NaN stays NaN).
  if (!(mathAbs(x) < INT32_LIMIT)) {
    return x;
  }
  int32_t whole = _mm_cvttss_si32(_mm_set_ss(x));
  if (static_cast<float>(whole) > x) {
    --whole;
  }
  return static_cast<float>(whole);
}

float mathRound(float x) {
  const float shifted = x + 0.5f;
  return mathFloor(shifted);
}

float mathFmod(float a, float b) {
  const float quotient = a / b;
  return a - b * mathFloor(quotient);
}

// Recursive power: whole exponents are exact repeated products, a fraction below one
// becomes the root of the nearest whole reciprocal (0.4 and 0.6 both give a square root).
// Envelopes, filters and mappings are tuned to these values; this is no library pow.
float mathPow(float a, float b) {
  if (a == 0.0f) {
    return 0.0f;
  }
  if (b == 0.0f) {
    return 1.0f;
  }
  if (b != b) {
    return b;  // a NaN exponent gives NaN
  }
  if (b < 0.0f) {
    return 1.0f / mathPow(a, -b);
  }
  if (b == INFINITE_FLOAT) {
    // The limit of repeated squaring.
    const float magnitude = mathAbs(a);
    if (magnitude < 1.0f) {
      return 0.0f;
    }
    if (magnitude == 1.0f) {
      return 1.0f;
    }
    return magnitude > 1.0f ? INFINITE_FLOAT : a;  // a is NaN
  }
  if (b < 1.0f) {
    const float reciprocal = 1.0f / b;
    const int32_t degree = reciprocal < INT32_LIMIT ? roundToInt(reciprocal) : MAX_ROOT_DEGREE;
    return mathRoot(a, degree);
  }
  // Huge exponents are even integers; deciding that here keeps the conversion in range
  // and the recursion at two calls per exponent bit.
  if (b >= EVEN_INTEGERS_FROM || (roundToInt(b) & 1) == 0) {
    const float half = mathPow(a, b / 2.0f);
    return half * half;
  }
  return a * mathPow(a, b - 1.0f);
}

// Five Newton steps from 1 without a convergence test, so arguments far from 1 are not
// fully converged. Each step is evaluated in double and stored as a float.
float mathRoot(float x, int32_t n) {
  // The first root is x itself; the steps would make 0 and infinity NaN (0/0, 0 * inf).
  if (n == 1) {
    return x;
  }
  const double degree = static_cast<double>(n);
  const double lower = degree - 1.0;
  const float lowerExponent = static_cast<float>(lower);
  float y = 1.0f;
  for (int step = 0; step < NEWTON_STEPS; ++step) {
    const double power = mathPow(y, lowerExponent);
    y = static_cast<float>((lower * y + static_cast<double>(x) / power) / degree);
  }
  return y;
}

float mathExp(float x) { return static_cast<float>(expDouble(x)); }

float mathSinh(float x) {
  const float e = mathExp(x);
  return (e - 1.0f / e) * 0.5f;
}

float mathLog10(float x) { return static_cast<float>(log10Double(x)); }

float mathSin(float x) { return static_cast<float>(sinDouble(x)); }

float mathCos(float x) { return static_cast<float>(cosDouble(x)); }

void mathSinCos(float x, float& sine, float& cosine) {
  sine = mathSin(x);
  cosine = mathCos(x);
}

bool absBelow(float a, float b) { return mathAbs(a) < b; }
