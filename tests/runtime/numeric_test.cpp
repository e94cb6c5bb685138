/*
 * Pins the float math functions in two ways. Tables of single cases are compared bit for bit,
 * because the exact results matter even where they differ from the standard library. The
 * double-precision kernels are swept over many float bit patterns: sweep turns each pattern into
 * an input, score compares the kernel with a long-double result and adds to an Accuracy record,
 * and report prints the totals and fails on mismatches. The sweeps need a long double more precise
 * than double, or the reference could not judge the kernel.
 */
#include "runtime/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

uint32_t bitsOf(float x) {
  uint32_t bits;
  // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
  // cast would.
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

float floatFromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Bit-exact comparison; any NaN matches any NaN.
::testing::AssertionResult sameFloat(float actual, float expected) {
  // Comparing bits tells +0 from -0, which == treats as equal. NaN needs its own branch because it
  // has many bit patterns.
  if (std::isnan(expected) ? std::isnan(actual) : bitsOf(actual) == bitsOf(expected)) {
    return ::testing::AssertionSuccess();
  }
  char text[96];
  // The hexadecimal form shows the exact value, so a difference of one last bit can be read from
  // the message.
  std::snprintf(text, sizeof text, "got %a (%.9g), expected %a (%.9g)", actual, actual, expected,
                expected);
  return ::testing::AssertionFailure() << text;
}

// The call is evaluated while the table is being built; the text is there to name the case when it
// fails.
struct Case {
  const char* expression;
  float actual;
  float expected;
};

void checkCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(sameFloat(cases[i].actual, cases[i].expected)) << cases[i].expression;
  }
}

// Takes the length from the array type, so a table can grow without a count to keep in step.
template <size_t N>
void checkCases(const Case (&cases)[N]) {
  checkCases(cases, N);
}

std::string printed(float x, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

TEST(MathPow, WholeExponentsAreRepeatedProductsAndZeroBaseGivesZero) {
  // A base of 0 gives 0 even for exponents 0 and -1, where std::pow gives 1 and infinity. 3^13 =
  // 1594323 is below 2^24, so a float holds it exactly.
  const Case cases[] = {
      {"pow(0, 0)", mathPow(0.0f, 0.0f), 0.0f},
      {"pow(0, -1)", mathPow(0.0f, -1.0f), 0.0f},
      {"pow(5, 0)", mathPow(5.0f, 0.0f), 1.0f},
      {"pow(2, -1)", mathPow(2.0f, -1.0f), 0.5f},
      {"pow(2, 3)", mathPow(2.0f, 3.0f), 8.0f},
      {"pow(0.5, 3)", mathPow(0.5f, 3.0f), 0.125f},
      {"pow(-2, 3)", mathPow(-2.0f, 3.0f), -8.0f},
      {"pow(3, 13)", mathPow(3.0f, 13.0f), 1594323.0f},
      {"pow(2, -10)", mathPow(2.0f, -10.0f), 1.0f / 1024.0f},
  };
  checkCases(cases);
}

// Fractional exponents go through whole-number roots; these values are what the sound is
// built on, so they are pinned bit for bit and against their printed figures.
TEST(MathPow, FractionalExponentsUseRootsOfTheRoundedReciprocal) {
  struct Figure {
    const char* expression;
    float actual;
    float expected;
    int digits;
    const char* figure;
  };
  // The exponent's reciprocal is rounded to a whole root: 1/0.6 is about 1.67 and becomes 2, so
  // the result equals that for 0.5, while 1/0.7 is about 1.43 and becomes 1, which returns the
  // base itself. The roots are approximations too: root(100, 2) is expected to be 10.032578, and
  // an exact 10 would fail.
  const Figure figures[] = {
      {"pow(2, 0.5)", mathPow(2.0f, 0.5f), 0x1.6a09e6p+0f, 8, "1.4142135"},
      {"pow(2, 0.4)", mathPow(2.0f, 0.4f), 0x1.6a09e6p+0f, 8, "1.4142135"},
      {"pow(2, 0.6)", mathPow(2.0f, 0.6f), 0x1.6a09e6p+0f, 8, "1.4142135"},
      {"pow(2, 0.7)", mathPow(2.0f, 0.7f), 2.0f, 1, "2"},
      {"pow(2, 1.5)", mathPow(2.0f, 1.5f), 4.0f, 1, "4"},
      {"pow(100, 0.5)", mathPow(100.0f, 0.5f), 0x1.410ae2p+3f, 8, "10.032578"},
      {"pow(2, 2.5)", mathPow(2.0f, 2.5f), 0x1.6a09e4p+2f, 7, "5.656854"},
      {"root(100, 2)", mathRoot(100.0f, 2), 0x1.410ae2p+3f, 8, "10.032578"},
      // The Newton step in double precision; all-float steps would give 0x1.9aef34p-4.
      {"root(0.01, 2)", mathRoot(0.01f, 2), 0x1.9aef36p-4f, 8, "0.10032579"},
      {"root(2, 2)", mathRoot(2.0f, 2), 0x1.6a09e6p+0f, 8, "1.4142135"},
      {"root(7.25, 1)", mathRoot(7.25f, 1), 7.25f, 3, "7.25"},
      {"root(-3, 1)", mathRoot(-3.0f, 1), -3.0f, 1, "-3"},
      {"root(0, 1)", mathRoot(0.0f, 1), 0.0f, 1, "0"},
      {"root(inf, 1)", mathRoot(INF, 1), INF, 3, "inf"},
      {"pow(inf, 0.8)", mathPow(INF, 0.8f), INF, 3, "inf"},
  };
  for (const Figure& f : figures) {
    EXPECT_TRUE(sameFloat(f.actual, f.expected)) << f.expression;
    // The printed figure is a second check on the hexadecimal constant, so a mistyped expectation
    // in one of them shows up.
    EXPECT_EQ(printed(f.actual, f.digits), f.figure) << f.expression;
  }
}

TEST(MathPow, NonFiniteExponentsEndWithTheLimitOfRepeatedSquaring) {
  // Squaring loses the sign, so -2 goes to +infinity and -1 to 1. A negative infinite exponent
  // gives the reciprocal limit: 0.5 tends to 0 and the result is infinity. A zero base wins even
  // over a NaN exponent, and a zero exponent gives 1 even for a NaN base.
  const Case cases[] = {
      {"pow(2, inf)", mathPow(2.0f, INF), INF},
      {"pow(-2, inf)", mathPow(-2.0f, INF), INF},
      {"pow(0.5, inf)", mathPow(0.5f, INF), 0.0f},
      {"pow(-0.5, inf)", mathPow(-0.5f, INF), 0.0f},
      {"pow(1, inf)", mathPow(1.0f, INF), 1.0f},
      {"pow(-1, inf)", mathPow(-1.0f, INF), 1.0f},
      {"pow(2, -inf)", mathPow(2.0f, -INF), 0.0f},
      {"pow(0.5, -inf)", mathPow(0.5f, -INF), INF},
      {"pow(1, -inf)", mathPow(1.0f, -INF), 1.0f},
      {"pow(inf, inf)", mathPow(INF, INF), INF},
      {"pow(2, nan)", mathPow(2.0f, NaN), NaN},
      {"pow(nan, inf)", mathPow(NaN, INF), NaN},
      {"pow(nan, 3)", mathPow(NaN, 3.0f), NaN},
      {"pow(nan, 0)", mathPow(NaN, 0.0f), 1.0f},
      {"pow(0, inf)", mathPow(0.0f, INF), 0.0f},
      {"pow(0, nan)", mathPow(0.0f, NaN), 0.0f},
  };
  checkCases(cases);
}

TEST(MathPow, HugeAndTinyExponentsStayBounded) {
  const float largestFloat = std::numeric_limits<float>::max();
  const float smallestDenormal = std::numeric_limits<float>::denorm_min();
  // 2^31 is the first power of two outside the int32 range, so these exponents cannot simply be
  // converted to an integer. A base one step above 1 still has to reach infinity, and one step
  // below it has to reach 0.
  const Case cases[] = {
      {"pow(2, 2^31)", mathPow(2.0f, 2147483648.0f), INF},
      {"pow(1 + ulp, 1e30)", mathPow(0x1.000002p+0f, 1e30f), INF},
      {"pow(1 - ulp, max)", mathPow(0x1.fffffep-1f, largestFloat), 0.0f},
      {"pow(-1, 1e20)", mathPow(-1.0f, 1e20f), 1.0f},
      {"pow(1, max)", mathPow(1.0f, largestFloat), 1.0f},
      {"pow(2, -1e30)", mathPow(2.0f, -1e30f), 0.0f},
      {"pow(0.5, -max)", mathPow(0.5f, -largestFloat), INF},
      // 2^24 + 2 is even: one halving, then exact products.
      {"pow(1, 2^24 + 2)", mathPow(1.0f, 16777218.0f), 1.0f},
      // Reciprocals beyond the 32-bit range take the deepest root, which stays at 1.
      {"pow(2, 1e-30)", mathPow(2.0f, 1e-30f), 1.0f},
      {"pow(2, denormal)", mathPow(2.0f, smallestDenormal), 1.0f},
      {"pow(2, -denormal)", mathPow(2.0f, -smallestDenormal), 1.0f},
  };
  checkCases(cases);
}

TEST(MathFloorRound, ThroughTheInt32RangeAndUnchangedBeyondIt) {
  // 2^31 - 128 is the largest float below 2^31. Floats from 2^31 on have no fraction left, so
  // returning them unchanged is already the right floor. Rounding behaves as floor(x + 0.5), so
  // halves go up: 2.5 gives 3, but -2.5 gives floor(-2.0) = -2.
  const Case cases[] = {
      {"floor(1.5)", mathFloor(1.5f), 1.0f},
      {"floor(-1.5)", mathFloor(-1.5f), -2.0f},
      {"floor(-1)", mathFloor(-1.0f), -1.0f},
      {"floor(0.99999994)", mathFloor(0x1.fffffep-1f), 0.0f},
      {"floor(-0.99999994)", mathFloor(-0x1.fffffep-1f), -1.0f},
      {"floor(-0.0)", mathFloor(-0.0f), 0.0f},  // through the integer: +0
      {"floor(2^31 - 128)", mathFloor(2147483520.0f), 2147483520.0f},
      {"floor(-2^31)", mathFloor(-2147483648.0f), -2147483648.0f},
      {"floor(2^31)", mathFloor(2147483648.0f), 2147483648.0f},
      {"floor(-3e9)", mathFloor(-3e9f), -3e9f},
      {"floor(1e38)", mathFloor(1e38f), 1e38f},
      {"floor(inf)", mathFloor(INF), INF},
      {"floor(-inf)", mathFloor(-INF), -INF},
      {"floor(nan)", mathFloor(NaN), NaN},
      {"round(2.5)", mathRound(2.5f), 3.0f},
      {"round(-2.5)", mathRound(-2.5f), -2.0f},
      {"round(-0.5)", mathRound(-0.5f), 0.0f},
      // 0.49999997 + 0.5 rounds to 1 in single precision.
      {"round(0.49999997)", mathRound(0x1.fffffep-2f), 1.0f},
      {"round(-1.6)", mathRound(-1.6f), -2.0f},
  };
  checkCases(cases);
}

TEST(MathHelpers, SmallFunctionsFollowTheirDefinitions) {
  float stored = 5.0f;
  // The remainder takes the sign of the divisor, unlike std::fmod: 5.5 / -2 = -2.75 floors to -3,
  // and 5.5 - 6 = -0.5. Likewise -0.25 modulo 1 is 0.75, which keeps a negative phase within one
  // period.
  const Case cases[] = {
      {"fmod(-0.25, 1)", mathFmod(-0.25f, 1.0f), 0.75f},
      {"fmod(5.5, 2)", mathFmod(5.5f, 2.0f), 1.5f},
      {"fmod(5.5, -2)", mathFmod(5.5f, -2.0f), -0.5f},
      {"fmod(1, 0)", mathFmod(1.0f, 0.0f), NaN},
      {"sign(-0)", mathSign(-0.0f), 0.0f},
      {"sign(0)", mathSign(0.0f), 0.0f},
      {"sign(-1e-30)", mathSign(-1e-30f), -1.0f},
      {"sign(inf)", mathSign(INF), 1.0f},
      {"abs(-0)", mathAbs(-0.0f), 0.0f},
      {"abs(-inf)", mathAbs(-INF), INF},
      {"abs(-2.5)", mathAbs(-2.5f), 2.5f},
      {"clamp(1.5, 0, 1)", clampf(1.5f, 0.0f, 1.0f), 1.0f},
      {"clamp(-3, 0, 1)", clampf(-3.0f, 0.0f, 1.0f), 0.0f},
      {"clamp(0.25, 0, 1)", clampf(0.25f, 0.0f, 1.0f), 0.25f},
      {"min(1, 1)", minf(1.0f, 1.0f), 1.0f},
      {"max(1, 1)", maxf(1.0f, 1.0f), 1.0f},
      {"min(2, -1)", minf(2.0f, -1.0f), -1.0f},
      {"max(2, -1)", maxf(2.0f, -1.0f), 2.0f},
      {"lerp(2, 4, 0.25)", lerpf(2.0f, 4.0f, 0.25f), 2.5f},
      {"setFloat", *setFloat(&stored, 6.0f), 6.0f},
  };
  checkCases(cases);
  // minf and maxf pick their second operand on a tie.
  const float a = 1.0f;
  const float b = 1.0f;
  // The values are equal, so the addresses are what shows which operand was returned; this works
  // because the functions return references.
  EXPECT_EQ(&minf(a, b), &b);
  EXPECT_EQ(&maxf(a, b), &b);

  EXPECT_TRUE(absBelow(-0.000005f, 0.00001f));
  // The limit itself does not count as below, for either sign.
  EXPECT_FALSE(absBelow(0.00001f, 0.00001f));
  EXPECT_FALSE(absBelow(-0.00001f, 0.00001f));
}

TEST(RoundToInt, TiesGoToEven) {
  // Halves go to the even neighbour, so 0.5 and 2.5 both go down while 1.5 goes up. This depends
  // on the thread being in its default rounding mode.
  const struct {
    float x;
    int32_t expected;
  } floats[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-2.5f, -2}, {-3.5f, -4}, {2.7f, 3}, {-2.7f, -3}};
  for (const auto& c : floats) {
    EXPECT_EQ(roundToInt(c.x), c.expected) << c.x;
  }
  EXPECT_EQ(roundToInt(2.5), 2);
  EXPECT_EQ(roundToInt(-1.5), -2);
  // At this size a float has no room for the half, so the case exercises the double version; the
  // tie goes to the even 1000000000.
  EXPECT_EQ(roundToInt(1e9 + 0.5), 1000000000);
}

TEST(Transcendentals, ExactAndSpecialValues) {
  const float smallestDenormal = std::numeric_limits<float>::denorm_min();
  // exp leaves the float range just above 88.72, and below about -103.97 it rounds to 0, so 89 and
  // -104 lie just past the two ends. The smallest denormal is 2^-149, hence the expected logarithm
  // of -149 * log10(2). The sign of sin(-0) is checked as well, since the comparison is by bits.
  const Case cases[] = {
      {"exp(0)", mathExp(0.0f), 1.0f},
      {"exp(1)", mathExp(1.0f), 0x1.5bf0a8p+1f},
      {"exp(89)", mathExp(89.0f), INF},
      {"exp(-104)", mathExp(-104.0f), 0.0f},
      {"exp(inf)", mathExp(INF), INF},
      {"exp(-inf)", mathExp(-INF), 0.0f},
      {"exp(nan)", mathExp(NaN), NaN},
      {"sinh(0)", mathSinh(0.0f), 0.0f},
      {"log10(1)", mathLog10(1.0f), 0.0f},
      {"log10(10)", mathLog10(10.0f), 1.0f},
      {"log10(1000)", mathLog10(1000.0f), 3.0f},
      {"log10(1e10)", mathLog10(1e10f), 10.0f},
      {"log10(0)", mathLog10(0.0f), -INF},
      {"log10(-0)", mathLog10(-0.0f), -INF},
      {"log10(-1)", mathLog10(-1.0f), NaN},
      {"log10(inf)", mathLog10(INF), INF},
      {"log10(nan)", mathLog10(NaN), NaN},
      {"log10(denormal)", mathLog10(smallestDenormal),
       static_cast<float>(-149.0L * std::log10(2.0L))},
      {"sin(0)", mathSin(0.0f), 0.0f},
      {"sin(-0)", mathSin(-0.0f), -0.0f},
      {"cos(0)", mathCos(0.0f), 1.0f},
      {"sin(inf)", mathSin(INF), NaN},
      {"cos(-inf)", mathCos(-INF), NaN},
      {"sin(nan)", mathSin(NaN), NaN},
      {"sin(denormal)", mathSin(smallestDenormal), smallestDenormal},
  };
  checkCases(cases);
  // sinh is built from exp: (e - 1/e) / 2 in single precision.
  const float e = mathExp(1.0f);
  // The expectation starts from the function's own exp(1), so this checks the formula and its
  // rounding, not how accurate exp is.
  EXPECT_TRUE(sameFloat(mathSinh(1.0f), (e - 1.0f / e) * 0.5f));
  EXPECT_TRUE(sameFloat(mathSinh(-1.0f), -mathSinh(1.0f)));

  float sine = 0.0f;
  float cosine = 0.0f;
  mathSinCos(2.0f, sine, cosine);
  // Computing both together must give the same bits as the separate calls, so callers can swap one
  // for the other.
  EXPECT_TRUE(sameFloat(sine, mathSin(2.0f)));
  EXPECT_TRUE(sameFloat(cosine, mathCos(2.0f)));
}

// --- Accuracy of the double kernels ----------------------------------------------------
//
// Each float result must be the correctly rounded float of a long-double reference. A
// mismatch is excused only when the reference lies so close to the midpoint of two floats
// that neither a double kernel nor the reference can decide it.

struct Accuracy {
  // One record collects the results of several sweeps, so the totals describe the whole set of
  // inputs for a function.
  long count = 0;
  long mismatches = 0;
  long nearTies = 0;
  double maxRelativeError = 0.0;  // of the double kernel against the reference
  float worstInput = 0.0f;
};

void score(Accuracy& a, float x, double kernel, long double reference) {
  ++a.count;
  // Both values are narrowed to float first: the requirement is on the float result, and the
  // kernel may differ from the reference in its last double bits.
  const float result = static_cast<float>(kernel);
  const float expected = static_cast<float>(reference);
  // A relative error has no meaning against zero or infinity, so such inputs are judged by their
  // float bits alone.
  if (std::isfinite(reference) && reference != 0.0L) {
    const double error = static_cast<double>(std::fabs((kernel - reference) / reference));
    if (error > a.maxRelativeError) {
      a.maxRelativeError = error;
      a.worstInput = x;
    }
  }
  if (bitsOf(result) == bitsOf(expected)) {
    return;
  }
  const long double midpoint = (static_cast<long double>(result) + expected) / 2.0L;
  // The midpoint between the two floats is where rounding flips. A reference within a relative
  // 2^-50 of it, about four double steps, is too close to call and is counted apart.
  if (std::fabs(reference - midpoint) <= std::fabs(reference) * 0x1p-50L) {
    ++a.nearTies;
  } else {
    ++a.mismatches;
    // Five messages are enough to start from; later mismatches are still counted and make report
    // fail.
    if (a.mismatches <= 5) {
      ADD_FAILURE() << std::hexfloat << "x = " << x << ": got " << result << ", expected "
                    << expected;
    }
  }
}

template <class Kernel, class Reference>
void sweep(Accuracy& a, uint32_t fromBits, uint32_t toBits, uint32_t stride, Kernel kernel,
           Reference reference) {
  // Positive floats sort like their bit patterns, so a fixed stride samples every power of two
  // equally densely. The counter is 64 bits wide so that adding the stride near the top of the
  // 32-bit range cannot wrap and restart the loop.
  for (uint64_t bits = fromBits; bits <= toBits; bits += stride) {
    const float x = floatFromBits(static_cast<uint32_t>(bits));
    score(a, x, kernel(x), reference(x));
  }
}

void report(const char* name, const Accuracy& a) {
  std::printf("%s: %ld inputs, %ld mismatches, %ld near ties, max relative error %.3g at %a\n",
              name, a.count, a.mismatches, a.nearTies, a.maxRelativeError, a.worstInput);
  EXPECT_EQ(a.mismatches, 0) << name;
  // One near tie per million inputs, plus one, is tolerated. The roughly 6.16 million sine inputs
  // may therefore have up to 7; more would suggest that real errors are being excused.
  EXPECT_LE(a.nearTies, a.count / 1000000 + 1) << name;
}

// Setting the sign bit negates a float, so a range of patterns with this bit runs from the
// smallest negative magnitude to the largest.
constexpr uint32_t NEGATIVE = 0x80000000u;

uint32_t bitsOfPositive(float x) { return bitsOf(x); }

TEST(KernelAccuracy, SineAndCosineMatchTheCorrectlyRoundedReference) {
  auto sinKernel = [](float x) { return sinDouble(x); };
  auto cosKernel = [](float x) { return cosDouble(x); };
  auto sinReference = [](float x) { return std::sin(static_cast<long double>(x)); };
  auto cosReference = [](float x) { return std::cos(static_cast<long double>(x)); };
  // Pattern 1 is the smallest denormal, so the sweeps start just above zero.
  const uint32_t smallest = 1;
  const uint32_t upTo8192 = bitsOfPositive(8192.0f);
  const uint32_t largest = bitsOfPositive(std::numeric_limits<float>::max());
  Accuracy sine;
  Accuracy cosine;
  // Dense over the range the synthesizer uses, both signs, then sparse up to the largest
  // float (the wide reduction).
  sweep(sine, smallest, upTo8192, 251, sinKernel, sinReference);
  sweep(sine, NEGATIVE | smallest, NEGATIVE | upTo8192, 1009, sinKernel, sinReference);
  sweep(sine, upTo8192, largest, 3001, sinKernel, sinReference);
  sweep(cosine, smallest, upTo8192, 251, cosKernel, cosReference);
  sweep(cosine, NEGATIVE | smallest, NEGATIVE | upTo8192, 1009, cosKernel, cosReference);
  sweep(cosine, upTo8192, largest, 3001, cosKernel, cosReference);
  report("sin", sine);
  report("cos", cosine);
  // This is about 4.5 times the spacing of doubles near 1, far finer than the float result needs,
  // so a loss of kernel precision shows before it changes a float.
  EXPECT_LT(sine.maxRelativeError, 1e-15);
  EXPECT_LT(cosine.maxRelativeError, 1e-15);
}

TEST(KernelAccuracy, ReductionNearMultiplesOfHalfPiAndForHugeDoubles) {
  // Doubles next to k * pi/2 leave a remainder far below the argument: the reduction
  // must keep its relative precision there.
  double worst = 0.0;
  // The step is odd, so k alternates between odd and even values: odd multiples lie next to the
  // zeros of the cosine, even ones next to the zeros of the sine.
  for (int k = 1; k < 2000000; k += 997) {
    const long double exact = k * (3.14159265358979323846264338327950288L / 2.0L);
    // The multiple itself is not a double, so its nearest double and the next one toward zero are
    // tried. The reference is then tiny but not zero, and dividing by it is possible.
    for (double x : {static_cast<double>(exact), std::nextafter(static_cast<double>(exact), 0.0)}) {
      const long double reference = std::sin(static_cast<long double>(x));
      worst = std::max(worst, static_cast<double>(std::fabs((sinDouble(x) - reference) / reference)));
      const long double referenceCos = std::cos(static_cast<long double>(x));
      worst = std::max(worst,
                       static_cast<double>(std::fabs((cosDouble(x) - referenceCos) / referenceCos)));
    }
  }
  EXPECT_LT(worst, 1e-15);
  // Arguments of this size need far more digits of pi than a double holds. The last one is known
  // for lying extremely close to a multiple of pi/2, where nearly all leading digits cancel.
  for (double x : {1e22, 1e300, -1e300, 0x1.fffffffffffffp+1023, 6381956970095103.0 * 0x1p797}) {
    const long double reference = std::sin(static_cast<long double>(x));
    EXPECT_LT(std::fabs((sinDouble(x) - reference) / reference), 1e-15) << x;
    const long double referenceCos = std::cos(static_cast<long double>(x));
    EXPECT_LT(std::fabs((cosDouble(x) - referenceCos) / referenceCos), 1e-15) << x;
  }
}

TEST(KernelAccuracy, ExponentialMatchesTheCorrectlyRoundedReference) {
  auto kernel = [](float x) { return expDouble(x); };
  auto reference = [](float x) { return std::exp(static_cast<long double>(x)); };
  Accuracy a;
  // Every exponent whose result is a float (denormal results included), both signs.
  sweep(a, 1, bitsOfPositive(89.0f), 97, kernel, reference);
  // At -104 the result has already rounded to 0 as a float, so the sweep passes through all the
  // denormal results and a little beyond.
  sweep(a, NEGATIVE | 1, NEGATIVE | bitsOfPositive(104.0f), 97, kernel, reference);
  report("exp", a);
  EXPECT_LT(a.maxRelativeError, 1e-15);
  // Double range ends.
  for (double x : {709.78, -708.5}) {
    // 709.78 is just below the point where the result overflows a double, about 709.783.
    const long double ref = std::exp(static_cast<long double>(x));
    EXPECT_LT(std::fabs((expDouble(x) - ref) / ref), 1e-15) << x;
  }
  // Denormal results: within one unit of the last place.
  for (double x : {-740.0, -745.0}) {
    const double ref = static_cast<double>(std::exp(static_cast<long double>(x)));
    // Near -745 the result is about one unit of 2^-1074, where a relative error says nothing, so
    // the bound is one such unit.
    EXPECT_LE(std::fabs(expDouble(x) - ref), 0x1p-1074) << x;
  }
  EXPECT_EQ(expDouble(710.0), std::numeric_limits<double>::infinity());
  // The true value is less than half the smallest denormal, so it has to round to zero.
  EXPECT_EQ(expDouble(-746.0), 0.0);
}

TEST(KernelAccuracy, Log10MatchesTheCorrectlyRoundedReference) {
  auto kernel = [](float x) { return log10Double(x); };
  auto reference = [](float x) { return std::log10(static_cast<long double>(x)); };
  Accuracy a;
  // All positive floats from the smallest denormal up, and densely around 1.
  sweep(a, 1, bitsOfPositive(std::numeric_limits<float>::max()), 499, kernel, reference);
  // The logarithm passes through zero at 1, where an error that is small in itself becomes large
  // relative to the result, so this stretch gets a much finer stride.
  sweep(a, bitsOfPositive(0.5f), bitsOfPositive(2.0f), 7, kernel, reference);
  report("log10", a);
  EXPECT_LT(a.maxRelativeError, 1e-15);
  // The first three are denormal doubles, which no float input can reach and whose exponent field
  // does not give their magnitude; the last is the largest finite double.
  for (double x : {0x1p-1074, 0x1p-1060 * 3.0, 1e-310, 0x1.fffffffffffffp+1023}) {
    const long double ref = std::log10(static_cast<long double>(x));
    EXPECT_LT(std::fabs((log10Double(x) - ref) / ref), 1e-15) << x;
  }
}

}  // namespace
