// The arithmetic under the values group's natives, on values made by hand:
// quantity arithmetic and rounding against wide reference computations,
// conversions at the ends of the 32-bit range, the fixed-point angle
// functions against the C library, byte forms, and time values against the
// C library's calendar.
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/tests/support.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/random.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/timevalue.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The runtime is reset before the base fixture's TearDown, so what a test left in it goes first.
// message() turns a null message pointer into an empty string, so that a test can compare it
// directly.
class ValuesMathTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    Runtime_resetForTesting();
    EngineTest::TearDown();
  }
  static std::string message() { return Engine_currentMessage ? Engine_currentMessage : ""; }
};

// An operand: an integer, or a real when `real` is set.
struct Operand {
  bool real;
  // A 32-bit integer and a double both fit a long double without loss, so Make gets the same
  // number back.
  long double v;
};
Operand I(std::int64_t v) { return {false, (long double)v}; }
Operand D(double v) { return {true, v}; }

// The flag chooses the constructor, not the number: D(3.0) becomes a real and I(3) an integer. An
// integer operand must lie within 32 bits, since it is narrowed here.
RefPtr<NumberValue> Make(const Operand& o) {
  return RefPtr<NumberValue>(o.real ? new NumberValue(double(o.v)) : new NumberValue(std::int32_t(o.v)));
}

// The rule: two integers stay an integer when the exact result (in long
// double, exact for these ranges) is a 32-bit integer; otherwise the result
// is the double computation.
TEST_F(ValuesMathTest, ArithmeticIsExactForIntegersAndRealOtherwise) {
  enum Op { kAdd, kSub, kMul, kDiv };
  struct Case {
    Op op;
    Operand a, b;
  };
  // The cases sit on both sides of the 32-bit edges. -46340 * 46341 is -2147441940 and stays an
  // integer, while -46341 * 46341 is -2147488281, below kMin, and turns real. kMax + 1 and kMin /
  // -1 both reach 2147483648, one past the upper end.
  const Case cases[] = {
      {kAdd, I(7), I(5)},          {kAdd, I(kMax), I(1)},      {kAdd, I(kMin), I(kMin)},
      {kAdd, I(kMin), I(-1)},      {kAdd, I(kMax), I(kMin)},   {kAdd, I(1), D(0.5)},
      {kSub, I(kMin), I(1)},       {kSub, I(0), I(kMin)},      {kSub, I(-1), I(kMin)},
      {kSub, D(0.1), D(0.3)},      {kMul, I(65536), I(65536)}, {kMul, I(-46341), I(46341)},
      {kMul, I(-46340), I(46341)}, {kMul, I(kMin), I(-1)},     {kMul, I(kMin), I(1)},
      {kMul, D(1.5), I(3)},        {kDiv, I(7), I(2)},         {kDiv, I(8), I(2)},
      {kDiv, I(-8), I(2)},         {kDiv, I(kMin), I(-1)},     {kDiv, I(kMin), I(2)},
      {kDiv, I(1), D(3.0)},        {kDiv, I(kMax), I(kMax)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " " << double(c.a.v) << " " << double(c.b.v));
    // Each case needs new operands, because the arithmetic changes a in place.
    RefPtr<NumberValue> a = Make(c.a);
    RefPtr<NumberValue> b = Make(c.b);
    long double exact = 0;
    double asReal = 0;
    const double x = double(c.a.v);
    const double y = double(c.b.v);
    switch (c.op) {
      case kAdd:
        a->add(*b);
        exact = c.a.v + c.b.v;
        asReal = x + y;
        break;
      case kSub:
        a->subtract(*b);
        exact = c.a.v - c.b.v;
        asReal = x - y;
        break;
      case kMul:
        a->multiply(*b);
        exact = c.a.v * c.b.v;
        asReal = x * y;
        break;
      case kDiv:
        ASSERT_TRUE(a->divide(*b));
        exact = c.a.v / c.b.v;
        asReal = x / y;
        break;
    }
    // A whole result is not enough, as both operands must be integers too: 8 / 2 stays the integer
    // 4, 7 / 2 turns real, and 1.5 * 3 is real whatever it comes to. The range test also guards
    // the cast to int32 below, which is undefined for a number that does not fit.
    const bool integer =
        !c.a.real && !c.b.real && exact == std::trunc(exact) && exact >= kMin && exact <= kMax;
    EXPECT_EQ(a->isInteger(), integer);
    if (integer)
      EXPECT_EQ(a->integer(), std::int32_t(exact));
    else
      EXPECT_EQ(a->real(), asReal);
  }
}

// Both refused calls run on the same value, so a change made by either one would show in the final
// checks. -0.0 is listed because it equals zero and has to be refused in the same way.
TEST_F(ValuesMathTest, ZeroDivisorsAndStepsChangeNothing) {
  for (const Operand& zero : {I(0), D(0.0), D(-0.0)}) {
    RefPtr<NumberValue> a(new NumberValue(7));
    RefPtr<NumberValue> z = Make(zero);
    EXPECT_FALSE(a->divide(*z));
    EXPECT_FALSE(a->roundTo(*z, Quantity::Rounding::kNearest));
    EXPECT_TRUE(a->isInteger());
    EXPECT_EQ(a->integer(), 7);
  }
}

TEST_F(ValuesMathTest, NegationAndAbsoluteValueAtTheEnds) {
  struct Case {
    Operand in;
    Operand negated, absolute;
  };
  // Negating kMin gives 2147483648, one more than kMax, so the answer has to become a real. kMax
  // has a 32-bit negative and stays an integer.
  const Case cases[] = {
      {I(kMin), D(2147483648.0), D(2147483648.0)},
      {I(kMax), I(-kMax), I(kMax)},
      {I(0), I(0), I(0)},
      {D(-2.5), D(2.5), D(2.5)},
      {D(-0.0), D(0.0), D(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(double(c.in.v));
    RefPtr<NumberValue> n = Make(c.in);
    RefPtr<NumberValue> a = Make(c.in);
    n->negate();
    a->absolute();
    EXPECT_EQ(n->isInteger(), !c.negated.real);
    EXPECT_EQ(n->real(), double(c.negated.v));
    EXPECT_EQ(a->isInteger(), !c.absolute.real);
    EXPECT_EQ(a->real(), double(c.absolute.v));
    // 0.0 and -0.0 compare equal, so the comparison above cannot tell them apart; only the sign
    // bit shows that the absolute value of -0.0 lost its minus.
    EXPECT_FALSE(std::signbit(a->real()));
  }
}

TEST_F(ValuesMathTest, RoundingAgainstAReferenceOnAGrid) {
  // Two integers round |v| in whole steps; everything else rounds v / step.
  for (int v = -23; v <= 23; ++v) {
    for (int s : {1, 2, 3, 5, -4}) {
      SCOPED_TRACE(testing::Message() << v << " by " << s);
      // Only the magnitude of the step counts, so -4 rounds as 4 does. The long double makes v /
      // size keep its fraction, which an int division would drop.
      const long double size = std::abs(s);
      const long double down = std::floor(v / size) * size;
      const long double up = std::ceil(v / size) * size;
      // The integer rule rounds |v| and then puts the sign back, so halves go away from zero. For
      // -5 by 2, (5 + 1) / 2 is 3, giving -6. For -7 by 5, (7 + 2) / 5 is 1.8, floored to 1,
      // giving -5.
      const long double away =
          (v < 0 ? -1 : 1) * std::floor((std::abs(v) + std::floor(size / 2)) / size) * size;
      const struct {
        Quantity::Rounding how;
        long double expected;
      } rules[] = {{Quantity::Rounding::kDown, down},
                   {Quantity::Rounding::kUp, up},
                   {Quantity::Rounding::kNearest, away}};
      for (const auto& r : rules) {
        RefPtr<NumberValue> n(new NumberValue(v));
        RefPtr<NumberValue> step(new NumberValue(s));
        ASSERT_TRUE(n->roundTo(*step, r.how));
        EXPECT_TRUE(n->isInteger());
        EXPECT_EQ(n->integer(), std::int32_t(r.expected));
        // the real path: halves go up
        RefPtr<NumberValue> x(new NumberValue(double(v)));
        ASSERT_TRUE(x->roundTo(*step, r.how));
        const double q = double(v) / size;
        // A half goes towards the larger number here, for negative values as well: -5.0 by 2 has q
        // = -2.5, and floor(-2.5 + 0.5) is -2, giving -4 where the integer path above gives -6.
        const double k = r.how == Quantity::Rounding::kDown ? std::floor(q)
                         : r.how == Quantity::Rounding::kUp ? std::ceil(q)
                                                            : std::floor(q + 0.5);
        // Rounding a real to an integer step must leave an integer, not a real that happens to be
        // whole.
        EXPECT_TRUE(x->isInteger());
        EXPECT_EQ(x->real(), k * double(size));
      }
    }
  }
}

TEST_F(ValuesMathTest, ConversionsToWholeNumbersAreDefinedEverywhere) {
  struct Case {
    double in;
    std::int32_t toInt;
  };
  // The finite cases fit one rule: add 0.5, drop the fraction towards zero, and hold the result to
  // the 32-bit range. So -2.7 becomes -2.2 and gives -2, and -2147483648.4 becomes -2147483647.9
  // and gives kMin + 1. Infinities go to the ends and NaN to 0.
  const Case cases[] = {
      {2.5, 3},
      {-2.5, -2},
      {-2.7, -2},
      {2.4999, 2},
      {0.0, 0},
      {2147483646.6, kMax},
      {2147483647.0, kMax},
      {1e300, kMax},
      {-2147483648.4, kMin + 1},
      {-2147483648.6, kMin},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    RefPtr<NumberValue> n(new NumberValue(c.in));
    EXPECT_EQ(n->toInt(), c.toInt);
  }
  // Saturating adds no half: a fraction just past either end still gives that end.
  EXPECT_EQ(Numbers_saturate(-2147483648.9), kMin);
  EXPECT_EQ(Numbers_saturate(2147483647.9), kMax);
}

TEST_F(ValuesMathTest, SameValueWithinAMillionth) {
  struct Case {
    Operand a, b;
    bool same;
  };
  // Two integers are compared exactly, so kMax and kMax - 1 differ. Once a real takes part the
  // tolerance grows with the size of the numbers: the same gap of 1 is then under a millionth of
  // kMax and counts as equal, while 1.00001 against 1.0 is too far off.
  const Case cases[] = {
      {I(1), D(1.0), true},           {D(0.1 + 0.2), D(0.3), true}, {D(1.0000001), D(1.0), true},
      {D(1.00001), D(1.0), false},    {D(0.0), D(0.0), true},       {I(kMax), I(kMax - 1), false},
      {I(kMax), D(kMax - 1.0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << double(c.a.v) << " " << double(c.b.v));
    EXPECT_EQ(Make(c.a)->sameValue(Make(c.b).get()), c.same);
  }
}

TEST_F(ValuesMathTest, ByteFormsAreCheckedBeforeUse) {
  RefPtr<NumberValue> i(new NumberValue(-5));
  RefPtr<NumberValue> r(new NumberValue(2.75));
  // One buffer serves every toBytes call below. The size check of 8 after the four-byte integer
  // form shows that toBytes replaces the contents and does not append.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(i->toBytes(&bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
  RefPtr<NumberValue> back(new NumberValue(0));
  EXPECT_TRUE(back->fromBytes(bytes));
  EXPECT_TRUE(back->isInteger());
  EXPECT_EQ(back->integer(), -5);
  ASSERT_TRUE(r->toBytes(&bytes));
  ASSERT_EQ(bytes.size(), 8u);
  // The length tells the forms apart: four bytes are read as an integer and eight as a real. That
  // is why 4 is absent from the refused lengths below.
  EXPECT_TRUE(back->fromBytes(bytes));
  EXPECT_EQ(back->real(), 2.75);
  // too few bytes for a real: refused, the value is untouched
  for (std::size_t n : {0u, 1u, 3u, 5u, 7u})
    EXPECT_FALSE(back->fromBytes(std::span<const std::uint8_t>(bytes.data(), n))) << n;
  EXPECT_EQ(back->real(), 2.75);
  // a value with entries has no byte form
  RefPtr<Entry> e(new Entry(new NumberValue(1), 0));
  i->appendEntry(e.get());
  EXPECT_FALSE(i->toBytes(&bytes));

  RefPtr<Coordinate2D> c(new Coordinate2D(-1, 0x12345678));
  ASSERT_TRUE(c->toBytes(&bytes));
  RefPtr<Coordinate2D> c2(new Coordinate2D(0, 0));
  EXPECT_FALSE(c2->fromBytes(std::span<const std::uint8_t>(bytes.data(), 7)));
  EXPECT_TRUE(c2->fromBytes(bytes));
  EXPECT_TRUE(c2->sameValue(c.get()));

  // 1500 milliseconds is more than a second on purpose. After the round trip the value is 1001
  // seconds and 500 milliseconds, so the carry has been made.
  RefPtr<TimeValue> t(new TimeValue(1000, 1500));
  ASSERT_TRUE(t->toBytes(&bytes));
  for (std::size_t n : {0u, 4u, 7u})
    EXPECT_EQ(TimeValue_FromBytes(std::span<const std::uint8_t>(bytes.data(), n)), nullptr);
  // One byte too many is refused like one too few; the byte is taken off again so that the good
  // form can be read.
  bytes.push_back(0);
  EXPECT_EQ(TimeValue_FromBytes(bytes), nullptr);
  bytes.pop_back();
  RefPtr<TimeValue> t2(TimeValue_FromBytes(bytes));
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->seconds(), 1001);
  EXPECT_EQ(t2->milliseconds(), 500);
}

TEST_F(ValuesMathTest, RandomDrawsFollowTheLinearCongruentialRule) {
  Random_seed(1);
  // the first draws of the rule from seed 1
  for (std::int32_t expected : {16838, 5758, 10113, 17515, 31051}) EXPECT_EQ(Random_next(), expected);
  // The state wraps at 32 bits, which unsigned arithmetic does by definition, and a draw is 15
  // bits of it from bit 16 up. From seed 1 the state becomes 1103527590, and shifted right by 16
  // that is 16838, the first draw above.
  std::uint32_t state = 12345;
  Random_seed(state);
  for (int k = 0; k < 1000; ++k) {
    state = state * 1103515245u + 12345u;
    ASSERT_EQ(Random_next(), std::int32_t((state >> 16) & 0x7FFF));
  }
  // the bounds hold for every span, and no whole number between is refused
  struct Case {
    double a, b;
    bool any;
  };
  // A span succeeds when it holds a whole number that fits 32 bits, with its ends in either order.
  // -0.5 to 0.5 holds only 0, and -1e12 to -2147483648 holds only kMin, while 2147483647.5 to 1e12
  // starts just past kMax and is refused.
  const Case cases[] = {{0.2, 0.8, false},
                        {0.8, 0.2, false},
                        {-0.5, 0.5, true},
                        {1, 1, true},
                        {-1e12, 1e12, true},
                        {kMin, kMax, true},
                        {3.5, 3.7, false},
                        {-7, 7, true},
                        {1e12, 2e12, false},
                        {-2e12, -1e12, false},
                        {2147483647.5, 1e12, false},
                        {-1e12, -2147483648.0, true},
                        {std::numeric_limits<double>::quiet_NaN(), 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    for (int k = 0; k < 200; ++k) {
      std::int32_t v = 0;
      ASSERT_EQ(Random_integerBetween(c.a, c.b, &v), c.any);
      // After a refusal there is no draw to compare with the bounds.
      if (!c.any) break;
      EXPECT_GE(double(v), std::min(c.a, c.b));
      EXPECT_LE(double(v), std::max(c.a, c.b));
    }
  }
}

TEST_F(ValuesMathTest, TableSinesFollowTheLibraryWithinTheFixedPointStep) {
  EXPECT_EQ(Angle_Sine(0x4000), 16384);
  EXPECT_EQ(Angle_Sine(0xC000), -16384);
  EXPECT_EQ(Angle_Sine(0x8000), 0);
  EXPECT_EQ(Angle_Sine(0), 0);
  int worst = 0;
  // A turn is 0x10000 steps and a sine of 1 is 16384, so a * kPi / 32768 is the angle in radians.
  // All angles are tried; the worst sine error is gathered and checked once after the loop, and
  // may be at most 4 of those 16384 parts.
  for (std::uint32_t a = 0; a < 0x10000; ++a) {
    const double exact = 16384.0 * std::sin(a * kPi / 32768.0);
    worst = std::max(worst, int(std::ceil(std::fabs(Angle_Sine(Angle(a)) - exact))));
    std::int32_t x = 0;
    std::int32_t y = 0;
    Angle_UnitVector(Angle(a), &x, &y);
    ASSERT_LE(std::fabs(x - 16384.0 * std::cos(a * kPi / 32768.0)), 4.0) << a;
    ASSERT_EQ(y, Angle_Sine(Angle(a)));
  }
  EXPECT_LE(worst, 4);
}

TEST_F(ValuesMathTest, ArcCosinesAndVectorAnglesFollowTheLibrary) {
  // Straight lines between 129 table points: close while the curve is
  // gentle, exact at the points, and never turning back near the ends.
  Angle previous = 0x8000;
  // The cosine rises from -1 to 1 in parts of 16384, so the angle must fall from 0x8000, half a
  // turn, down to 0, never going up between neighbours.
  for (std::int32_t c = -16384; c <= 16384; ++c) {
    Angle a = 0;
    ASSERT_EQ(Angle_ArcCos(c, &a), 0);
    const double exact = 32768.0 / kPi * std::acos(c / 16384.0);
    if (std::abs(c) <= 15000) {
      ASSERT_NEAR(a, exact, 12.0) << c;
    }
    // The table points lie 128 apart, which makes 129 of them from 0 to 16384. Near the ends the
    // curve is too steep for the straight lines, so beyond 15000 only these points are compared
    // with the library.
    if (c % 128 == 0) {
      ASSERT_NEAR(a, exact, 1.0) << c;
    }
    ASSERT_LE(a, previous) << c;
    previous = a;
  }
  // A cosine out of range answers 8 and must leave the caller's angle as it was.
  Angle untouched = 123;
  EXPECT_EQ(Angle_ArcCos(16385, &untouched), 8);
  EXPECT_EQ(Angle_ArcCos(kMin, &untouched), 8);
  EXPECT_EQ(untouched, 123);

  struct Case {
    std::int32_t x, y;
    Angle expected;
  };
  // The zero vector has no direction and is given 0x4000, a quarter turn. The others are multiples
  // of 45 degrees: (1, -1) is -45 degrees, or -8192 steps, which wraps to 57344, 0xE000.
  const Case exact[] = {{0, 0, 0x4000},  {-1, 0, 0x8000}, {1, -1, 0xE000}, {1, 0, 0},
                        {0, -5, 0xC000}, {1, 1, 0x2000},  {-1, 1, 0x6000}, {-1, -1, 0xA000}};
  for (const Case& c : exact) EXPECT_EQ(Angle_OfVector(c.x, c.y), c.expected) << c.x << "," << c.y;
  for (std::int32_t x : {kMin, -100000, -3, 7, 1000, kMax})
    for (std::int32_t y : {kMin, -5, 0, 9, 123456, kMax}) {
      double expected = 32768.0 / kPi * std::atan2(double(y), double(x));
      if (expected < 0) expected += 65536.0;
      double d = std::fabs(Angle_OfVector(x, y) - expected);
      // The error is measured the short way round the turn, so that 65535 against 0 counts as 1
      // step and not as 65535.
      d = std::min(d, 65536.0 - d);
      EXPECT_LE(d, 4.0) << x << "," << y;
    }
}

TEST_F(ValuesMathTest, AngleConversions) {
  struct Degrees {
    Angle a;
    std::int32_t d;
  };
  // Degrees are rounded to the nearest whole number and run from -179 to 180. 0x80C0 is -32576 as
  // a signed angle, about -178.95 degrees, and gives -179; 0x8001 would round to -180 and is given
  // as 180.
  for (const Degrees& c : {Degrees{0xC000, -90}, Degrees{0x8000, 180}, Degrees{0xFFFF, 0},
                           Degrees{0x4000, 90}, Degrees{0x8001, 180}, Degrees{0x80C0, -179}, Degrees{182, 1}})
    EXPECT_EQ(Angle_ToDegrees(c.a), c.d) << c.a;
  for (std::int32_t d = -720; d <= 720; d += 15) {
    // The product is taken in 64 bits because d * 32768 can pass 32 bits, as it does for kMax
    // below. The division drops the fraction towards zero and the low 16 bits are kept: -15
    // degrees gives -2730, which wraps to 62806.
    const auto expected = Angle(std::uint32_t(std::int64_t(d) * 32768 / 180) & 0xFFFF);
    EXPECT_EQ(Angle_FromDegrees(d), expected) << d;
  }
  EXPECT_EQ(Angle_FromDegrees(kMax), Angle(std::uint64_t(std::int64_t(kMax) * 32768 / 180) & 0xFFFF));
  EXPECT_EQ(Angle_FromArcMinutes(5400), 0x4000);
  // The argument divides half a turn: 0x8000 / 4 is 0x2000, or 45 degrees. Zero gives the whole
  // half turn instead of a division by zero.
  EXPECT_EQ(Angle_FromFraction(4), 0x2000);
  EXPECT_EQ(Angle_FromFraction(0), 0x8000);
  EXPECT_EQ(Angle_FromRaw(0x12345), 0x2345);
  // The fraction is dropped, so a product a hair under 16384 would give 0x3FFF. The expected value
  // repeats the computation to allow for either outcome.
  EXPECT_EQ(Angle_FromRadians(kPi / 2), 0x4000 - 1 + (kPi / 2 * 32768 / kPi >= 16384 ? 1 : 0));
  EXPECT_EQ(Angle_FromRadians(-kPi / 2), Angle(-std::int32_t(std::trunc(kPi / 2 * 32768 / kPi))));
  // far outside a turn: still the low bits of the whole number, never undefined
  EXPECT_EQ(Angle_FromRadians(1e6 * kPi / 32768.0 * 65536.0 + 0.1),
            Angle(std::fmod(std::trunc((1e6 * kPi / 32768.0 * 65536.0 + 0.1) * 32768.0 / kPi), 65536.0)));
  EXPECT_EQ(Angle_FromRadians(1e300), Angle_FromRadians(1e300));
  EXPECT_EQ(Angle_FromRadians(std::numeric_limits<double>::quiet_NaN()), 0);
  for (std::uint32_t a = 0; a < 0x10000; a += 97) {
    const double r = Angle_ToRadians(Angle(a));
    EXPECT_GT(r, -kPi);
    EXPECT_LE(r, kPi);
    // ToRadians answers within half a turn of zero while a * kPi / 32768 runs up to a full turn,
    // so remainder takes out the whole turn between them before the comparison.
    EXPECT_NEAR(std::remainder(r - a * kPi / 32768.0, 2 * kPi), 0.0, 1e-12);
  }
}

TEST_F(ValuesMathTest, CoordinateComponents) {
  struct Case {
    Operand v;
    bool distance;
    std::int32_t component;
    const char* error;
  };
  // A plain number counts 256 component units each, and a distance of 10 makes the same 256 units.
  // 0x7FFFFF * 256 is 2147483392 and still fits 32 bits, 0x800000 * 256 is one past kMax and is
  // refused, and -0x800000 * 256 is exactly kMin and fits.
  const Case cases[] = {
      {I(10), false, 2560, ""},
      {I(0x7FFFFF), false, 0x7FFFFF * 256, ""},
      {I(-0x800000), false, -0x800000 * 256, ""},
      {I(0x800000), false, 0, "distance out of range of coordinate components"},
      {D(0.5), false, 128, ""},
      {D(-0.5), false, -128, ""},
      {D(1e10), false, 0, "distance out of range of coordinate components"},
      {D(std::numeric_limits<double>::quiet_NaN()), false, 0,
       "distance out of range of coordinate components"},
      {D(10), true, 256, ""},
      {I(10), true, 256, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(double(c.v.v));
    // The message outlives a case, so it is cleared here; otherwise an error from the case before
    // would be read as this one's.
    Engine_clearCurrentMessage();
    RefPtr<Quantity> q;
    if (c.distance)
      q = c.v.real ? UnitQuantity_NewReal(QuantityKind::kDistance, double(c.v.v))
                   : UnitQuantity_NewInteger(QuantityKind::kDistance, std::int32_t(c.v.v));
    else
      q = Make(c.v).get();
    std::int32_t component = 0;
    EXPECT_EQ(Coordinate_ComponentFrom(q.get(), &component), *c.error == 0);
    EXPECT_EQ(message(), c.error);
    if (*c.error == 0) {
      EXPECT_EQ(component, c.component);
    }
  }
}

// A moment in local time, by the C library.
std::int32_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::int32_t(std::mktime(&tm));
}

TEST_F(ValuesMathTest, TimeArithmeticAndCalendarFields) {
  struct Normal {
    std::int32_t ms;
    std::int32_t seconds, rest;
  };
  // Milliseconds must end between 0 and 999, so a negative count borrows whole seconds: -1 from
  // 100 seconds gives 99 and 999. kMin is -2147484 * 1000 + 352, hence the last case.
  for (const Normal& c : {Normal{1500, 101, 500}, Normal{-1, 99, 999}, Normal{-1000, 99, 0},
                          Normal{-1001, 98, 999}, Normal{999, 100, 999}, Normal{kMin, 100 - 2147484, 352}}) {
    TimeValue t(100, c.ms);
    t.normalise();
    EXPECT_EQ(t.seconds(), c.seconds) << c.ms;
    EXPECT_EQ(t.milliseconds(), c.rest) << c.ms;
  }
  TimeValue t(1000, 0);
  // The second argument is in milliseconds and the first scales it. 1.5 adds 1, and taking 2 away
  // from 1000 seconds and 1 millisecond borrows a second.
  t.addScaled(1, 1.5);
  EXPECT_EQ(t.milliseconds(), 1);
  t.addScaled(-1, 2.0);
  EXPECT_EQ(t.seconds(), 999);
  EXPECT_EQ(t.milliseconds(), 999);
  // a span of years in one step stays exact
  TimeValue far(1000, 0);
  // 400 days are 34560000000 milliseconds, far more than 32 bits hold, so the step cannot pass
  // through a 32-bit millisecond count.
  far.addScaled(1, 400.0 * 86400000.0);
  EXPECT_EQ(far.seconds(), 1000 + 400 * 86400);
  EXPECT_EQ(far.milliseconds(), 0);
  TimeValue a(50, 700);
  TimeValue b(50, 200);
  EXPECT_EQ(TimeValue::differenceMs(a, b), 500.0);
  EXPECT_EQ(TimeValue::differenceMs(b, a), -500.0);

  // calendar fields across month and year ends, against the library
  constexpr std::int16_t kYear = -233, kMonth = -125, kDayOfWeek = -47, kDayOfYear = -48, kDay = -46,
                         kHour = -89, kMinute = -122, kSecond = -169;
  struct Field {
    std::int16_t id;
    std::int32_t value;
    std::int32_t expected;  // seconds after the change
  };
  const std::int32_t start = Local(2026, 12, 31, 23, 59, 30);
  // A day, month, hour, minute or second out of range carries into the larger fields. Month 2
  // keeps day 31, which runs three days past 28 February 2026 to 3 March, and minute -1 goes back
  // to 22:59. Years are held to 1970 through 2030 instead, so 1969 gives 1970 and 2031 gives 2030.
  const Field fields[] = {
      {kDay, 32, Local(2027, 1, 1, 23, 59, 30)},      {kMonth, 13, Local(2027, 1, 31, 23, 59, 30)},
      {kMonth, 2, Local(2026, 3, 3, 23, 59, 30)},     {kSecond, 45, Local(2026, 12, 31, 23, 59, 45)},
      {kSecond, 90, Local(2027, 1, 1, 0, 0, 30)},     {kMinute, -1, Local(2026, 12, 31, 22, 59, 30)},
      {kHour, 24, Local(2027, 1, 1, 0, 59, 30)},      {kYear, 1969, Local(1970, 12, 31, 23, 59, 30)},
      {kYear, 2031, Local(2030, 12, 31, 23, 59, 30)}, {kYear, 2028, Local(2028, 12, 31, 23, 59, 30)},
  };
  for (const Field& f : fields) {
    TimeValue v(start, 250);
    EXPECT_TRUE(v.setField(f.id, f.value));
    EXPECT_EQ(v.seconds(), f.expected) << f.id << " " << f.value;
    EXPECT_EQ(v.milliseconds(), 250);
  }
  // Starting at noon, a clock change of an hour could not move the date. One day on is 29
  // February, day 31 + 29 = 60 of the year counted from 1.
  TimeValue leap(Local(2028, 2, 28, 12, 0, 0), 0);
  leap.addScaled(1, 86400000.0);
  EXPECT_EQ(leap.field(kMonth), 2);
  EXPECT_EQ(leap.field(kDay), 29);
  EXPECT_EQ(leap.field(kDayOfYear), 60);
  leap.addScaled(1, 86400000.0);
  EXPECT_EQ(leap.field(kMonth), 3);
  EXPECT_EQ(leap.field(kDay), 1);
  std::tm tm{};
  const std::time_t s = leap.seconds();
  localtime_r(&s, &tm);
  // The library counts weekdays from 0 for Sunday and the field from 1. The weekday follows from
  // the date, so setting it is refused below.
  EXPECT_EQ(leap.field(kDayOfWeek), tm.tm_wday + 1);
  EXPECT_EQ(leap.field(kYear), 2028);
  EXPECT_FALSE(leap.setField(kDayOfWeek, 3));
}

TEST_F(ValuesMathTest, PropertiesReadTheCurrentValueAndSetIt) {
  RefPtr<Coordinate2D> c(new Coordinate2D(256, 512));
  Entry* x = c->getMember(CoordinateValue::kPropertyIds[0], 0);
  ASSERT_TRUE(x);
  EXPECT_EQ(dynamic_cast<Quantity*>(x->value())->real(), 10.0);
  // The component is changed behind the entry's back, and getMember must then give the new value:
  // 512 / 256 * 10 is 20.
  c->setComponent(0, 512);
  x = c->getMember(CoordinateValue::kPropertyIds[0], 0);
  EXPECT_EQ(dynamic_cast<Quantity*>(x->value())->real(), 20.0);
  // assigning a number of pixels
  RefPtr<NumberValue> three(new NumberValue(3));
  // Assigning to the entry writes through to the coordinate: 3 becomes 3 * 256 = 768, and the
  // other component keeps its 512.
  EXPECT_TRUE(Entry_Assign(x, three.get()));
  EXPECT_EQ(c->component(0), 768);
  EXPECT_EQ(c->component(1), 512);

  RefPtr<DirectionValue> d(new DirectionValue(0x8000));
  Entry* bearing = d->getMember(DirectionValue::kBearingNameId, 0);
  ASSERT_TRUE(bearing);
  // The bearing is not the raw angle: 0x8000 is half a turn, yet its bearing is minus a quarter
  // turn.
  EXPECT_NEAR(dynamic_cast<Quantity*>(bearing->value())->real(), -kPi / 2, 1e-12);

  RefPtr<ShortNumberValue> s(new ShortNumberValue());
  RefPtr<NumberValue> n(new NumberValue(2.5));
  Entry* v = s->getMember(ShortNumberValue::kValueNameId, 0);
  ASSERT_TRUE(v);
  EXPECT_TRUE(Entry_Assign(v, n.get()));
  EXPECT_FALSE(s->isInteger());
  EXPECT_EQ(s->real(), 2.5);
}

TEST_F(ValuesMathTest, DescribedForms) {
  struct Case {
    RefPtr<Thing> value;
    const char* text;
  };
  // Coordinates are written in units of 256, so -384 reads -1.5. Durations are in milliseconds and
  // change unit with size: 119999, one short of two minutes, is still written in seconds, and
  // 172800000 is two days of 86400000.
  const Case cases[] = {
      {RefPtr<Thing>(new NumberValue(3.14159265)), "3.14159 "},
      {RefPtr<Thing>(new NumberValue(42)), "42 "},
      {RefPtr<Thing>(new Coordinate2D(256, -384)), "1,-1.5 "},
      {RefPtr<Thing>(new Coordinate3D(0, 128, 2560)), "0,0.5,10 "},
      {RefPtr<Thing>(AngleValue_New(kPi)), "180 degs "},
      {RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kDuration, 119999)), "119.999 seconds "},
      {RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kDuration, 172800000)), "2 days "},
  };
  for (const Case& c : cases) {
    std::ostringstream s;
    c.value->describe(s, 0);
    EXPECT_EQ(s.str(), c.text);
  }
  const std::int32_t when = Local(2027, 3, 4, 5, 6, 7);
  std::tm tm{};
  const std::time_t w = when;
  localtime_r(&w, &tm);
  char expected[64];
  std::strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", &tm);
  std::ostringstream s;
  TimeValue(when, 12).describe(s, 0);
  EXPECT_EQ(s.str(), std::string("TIME: ") + expected + "\n + 12 milliseconds\n ");
}

TEST_F(ValuesMathTest, EveryRoutineOfTheValuesGroupIsBuilt) {
  for (const RegRow& r : Registration_Values()) {
    // Only native rows are looked up by name; a row without a routine fails here and the message
    // names it.
    if (r.kind == RegKind::kNative) {
      EXPECT_NE(Natives_find(r.name), nullptr) << r.name;
    }
  }
}

}  // namespace
