// The values group's natives run from compiled programs: numbers, quantity
// arithmetic and units, angles, directions and coordinates, with their
// results, printed forms and script errors.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/runtime/timevalue.h"
#include "engine/runtime/values.h"
#include "platform/clock.h"
#include "testkit/bounded_child.h"

namespace {

using enginetest::ValuesRunTest;
using Strings = std::vector<std::string>;

struct Case {
  std::string code;
  // An exact list: a missing, extra or reordered string fails the case as much as a wrong one.
  Strings seen;
};

// The recorded form of a real quantity of a class.
std::string R(const char* cls, double v) {
  // Seventeen significant digits tell any two doubles apart, so comparing these texts compares the
  // values bit for bit, apart from NaNs. The sign, digits, point and exponent of a double stay far
  // below the 64 characters.
  char text[64];
  std::snprintf(text, sizeof text, " R %.17g", v);
  return cls + std::string(text);
}

// The reference generator, written out: state x 1103515245 + 12345.
struct Lcg {
  // Unsigned, so that the multiplication wraps modulo 2 to the 32, which the sequence depends on;
  // in a signed type the overflow would be undefined.
  std::uint32_t state;
  std::int32_t next() {
    state = state * 1103515245u + 12345u;
    // The draw is bits 16 to 30 of the new state, from 0 to 32767. From seed 1 the state becomes
    // 1103527590, and shifted right by 16 that gives 16838.
    return std::int32_t((state >> 16) & 0x7FFF);
  }
};

// Adds table-driven checks to the shared fixture. The cases of one table must not see each other's
// variables or messages, so the runtime is rebuilt between them within a single test.
class ValuesTest : public ValuesRunTest {
 protected:
  // Each case in a fresh program and runtime.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      // The framework has already called SetUp when a test body starts, so the teardown comes
      // first. The pair leaves one runtime standing at the end of the loop, which the framework's
      // own TearDown then takes down.
      TearDown();
      SetUp();
      EXPECT_EQ(run(c.code), c.seen);
    }
  }
  // Compares the script error of a program and not its output. An empty expected string means that
  // the program must run without an error, so a table can also hold a case that succeeds.
  void checkErrors(const std::vector<std::pair<const char*, const char*>>& cases) {
    for (const auto& [code, error] : cases) {
      SCOPED_TRACE(code);
      TearDown();
      SetUp();
      EXPECT_EQ(runToError(code), error);
    }
  }
};

TEST_F(ValuesTest, QuantityArithmeticKeepsIntegersWhileExact) {
  // An integer result is kept while it fits 32 bits and is exact; otherwise the result is real.
  // 46341 x 46341 is 2147488281, just past the range, while 46340 x 46341 is 2147441940 and fits.
  // 8 / 2 stays an integer and 7 / 2 becomes 3.5. Negating the lowest integer has no 32-bit
  // answer, so it turns real too. One real operand is enough to make a sum real, even a whole one.
  check({
      {"7 5 Quantity_Add show", {"NumberValue I 12"}},
      {"2147483647 1 Quantity_Add show", {"NumberValue R 2147483648"}},
      {"-2147483648 -2147483648 Quantity_Add show", {"NumberValue R -4294967296"}},
      {"-2147483648 1 Quantity_Subtract show", {"NumberValue R -2147483649"}},
      {"65536 65536 Quantity_TimesNumber show", {"NumberValue R 4294967296"}},
      {"-46341 46341 Quantity_TimesNumber show", {"NumberValue R -2147488281"}},
      {"-46340 46341 Quantity_TimesNumber show", {"NumberValue I -2147441940"}},
      {"7 2 Quantity_DividedByNumber show", {"NumberValue R 3.5"}},
      {"8 2 Quantity_DividedByNumber show", {"NumberValue I 4"}},
      {"-2147483648 -1 Quantity_DividedByNumber show", {"NumberValue R 2147483648"}},
      {"-2147483648 Quantity_Negate show", {"NumberValue R 2147483648"}},
      {"-2147483648 Quantity_Absolute show", {"NumberValue R 2147483648"}},
      {"-2.5 Quantity_Absolute show", {"NumberValue R 2.5"}},
      {"1 1.0 Quantity_Add show", {"NumberValue R 2"}},
  });
}

TEST_F(ValuesTest, InPlaceArithmeticChangesTheVariable) {
  // The results are read back from x and not from what the operation leaves, so these cases fail
  // if the sum is computed but not stored. The swapped forms take the variable as the second
  // operand. "At least" raises x to the other value when that is larger and takes over its form:
  // 8.5 turns an integer variable into a real one.
  check({
      {"5 =x @x 3 Quantity_AddTo @x show", {"NumberValue I 8"}},
      {"5 =x 3 @x Quantity_AddToSwapped @x show", {"NumberValue I 8"}},
      {"5 =x @x 3 Quantity_SubtractFrom @x show", {"NumberValue I 2"}},
      {"5 =x @x 2 Quantity_MultiplyBy @x show", {"NumberValue I 10"}},
      {"5 =x @x 2 Quantity_DivideBy @x show", {"NumberValue R 2.5"}},
      {"5 =x @x Quantity_NegateInPlace @x show", {"NumberValue I -5"}},
      {"5 =x @x 3 Quantity_AtLeast @x show", {"NumberValue I 5"}},
      {"5 =x @x 8 Quantity_AtLeast @x show", {"NumberValue I 8"}},
      {"5 =x @x 8.5 Quantity_AtLeast @x show", {"NumberValue R 8.5"}},
      // a number variable multiplied by a distance holds a distance
      {"2 =x @x 3 DistanceValue_Metres Quantity_MultiplyEntry @x show", {"DistanceValue R 6000"}},
      {"7 =x @x 2 Quantity_RatioIntoEntry @x show", {"NumberValue R 3.5"}},
  });
}

TEST_F(ValuesTest, RoundingToAStep) {
  // Halfway cases depend on the form of the value: -7 is -3.5 steps of 2, and the integer goes to
  // -8 while the real -7.0 goes to -6. The result is an integer when the step is one and the
  // result fits, even for a real value such as 17.5. A step of 0.5 gives a real 7. Rounding
  // 2147483647 up to a multiple of 2 leaves the 32-bit range and so gives a real.
  check({
      {"17 5 Quantity_RoundNearest show", {"NumberValue I 15"}},
      {"17 5 Quantity_RoundDown show", {"NumberValue I 15"}},
      {"17 5 Quantity_RoundUp show", {"NumberValue I 20"}},
      {"17.5 5 Quantity_RoundNearest show", {"NumberValue I 20"}},
      {"-7 2 Quantity_RoundDown show", {"NumberValue I -8"}},
      {"-7 2 Quantity_RoundNearest show", {"NumberValue I -8"}},
      {"-7.0 2 Quantity_RoundNearest show", {"NumberValue I -6"}},
      {"-7 2 Quantity_RoundUp show", {"NumberValue I -6"}},
      {"7 0.5 Quantity_RoundUp show", {"NumberValue R 7"}},
      // a negative step rounds to multiples of its size
      {"7 -2 Quantity_RoundNearest show", {"NumberValue I 8"}},
      {"7.0 -2 Quantity_RoundDown show", {"NumberValue I 6"}},
      {"2147483647 2 Quantity_RoundUp show", {"NumberValue R 2147483648"}},
  });
}

TEST_F(ValuesTest, ComparisonsAnswerConditions) {
  // The last case guards against comparing by subtraction: -2147483648 minus 2147483647 wraps to 1
  // in 32 bits, and its sign would answer true.
  check({
      {"1 2 Quantity_Less show", {"ConditionValue true"}},
      {"2 2 Quantity_Less show", {"ConditionValue false"}},
      {"2 2.0 Quantity_LessOrEqual show", {"ConditionValue true"}},
      {"2.5 2 Quantity_Greater show", {"ConditionValue true"}},
      {"-2147483648 2147483647 Quantity_GreaterOrEqual show", {"ConditionValue false"}},
  });
}

// A NaN (an odd root of a negative number) is unordered: every ordered
// comparison with it is false, whichever side it stands on, and "at least"
// leaves the variable as it was.
TEST_F(ValuesTest, ComparisonsWithANaNAreFalseInBothOrders) {
  // A negative base with a fractional exponent has no real power, and the C library's pow gives a
  // NaN for it. The text is spliced into larger programs as if it were a single operand.
  const std::string nan = "-8 0.5 Number_Power";
  std::vector<Case> cases;
  for (const char* op :
       {"Quantity_Less", "Quantity_LessOrEqual", "Quantity_Greater", "Quantity_GreaterOrEqual"}) {
    // The NaN stands left and right, against integers and reals, and against itself. The integer
    // partners matter because two integers can be compared without going through doubles, a path
    // that must not be taken when one side is real.
    for (const std::string& pair : {nan + " 1", "1 " + nan, nan + " 1.5", "2.5 " + nan, nan + " " + nan})
      cases.push_back({pair + " " + op + " show", {"ConditionValue false"}});
  }
  // The variable keeps its integer form as well as its value: a maximum that took the other
  // operand whenever "x is greater" came out false would store the NaN.
  cases.push_back({"5 =x @x " + nan + " Quantity_AtLeast @x show", {"NumberValue I 5"}});
  check(cases);
}

// Besides ordinary results, these cases fix the edges where plain C++ integer arithmetic is
// undefined: the lowest integer divided by -1, and reals too large for 32 bits. Quotients and
// integer parts stop at 2147483647 there, and the remainder is 0.
TEST_F(ValuesTest, NumberNatives) {
  // Remainders take the sign of the dividend and quotients truncate, so -7 by 2 gives -3. The bit
  // operations round a real operand: 2.5 counts as 3, and 12 or 3 is 15, where truncation would
  // give 14. A power is an integer if it fits, but 0 squared is a real 0, and exponent 0 gives the
  // integer 1 even for a real base. A logarithm takes its base first. The 16-bit literal is
  // sign-extended, so 32768 reads as -32768. Printing keeps six significant digits.
  check({
      {"7 3 Number_Remainder show", {"NumberValue I 1"}},
      {"-7 3 Number_Remainder show", {"NumberValue I -1"}},
      {"-2147483648 -1 Number_Remainder show", {"NumberValue I 0"}},
      {"7.5 2 Number_Remainder show", {"NumberValue R 1.5"}},
      {"-7 2 Number_IntegerQuotient show", {"NumberValue I -3"}},
      {"-2147483648 -1 Number_IntegerQuotient show", {"NumberValue I 2147483647"}},
      {"1e12 3 Number_IntegerQuotient show", {"NumberValue I 2147483647"}},
      {"7.9 2 Number_IntegerQuotient show", {"NumberValue I 3"}},
      {"12 10 Number_BitAnd show", {"NumberValue I 8"}},
      {"12 2.5 Number_BitOr show", {"NumberValue I 15"}},
      {"12 10 Number_BitXor show", {"NumberValue I 6"}},
      {"2 10 Number_Power show", {"NumberValue I 1024"}},
      {"2 -1 Number_Power show", {"NumberValue R 0.5"}},
      {"0 2 Number_Power show", {"NumberValue R 0"}},
      {"-2 31 Number_Power show", {"NumberValue I -2147483648"}},
      {"2 31 Number_Power show", {"NumberValue R 2147483648"}},
      {"10 10 Number_Power show", {"NumberValue R 10000000000"}},
      {"7 0 Number_Power show", {"NumberValue I 1"}},
      {"7.5 1 Number_Power show", {"NumberValue R 7.5"}},
      {"2.0 0.0 Number_Power show", {"NumberValue I 1"}},
      {"16 Number_SquareRoot show", {"NumberValue R 4"}},
      {"2 8 Number_Logarithm show", {"NumberValue R 3"}},
      {"-2.7 Number_IntegerPart show", {"NumberValue I -2"}},
      {"9e99 Number_IntegerPart show", {"NumberValue I 2147483647"}},
      {"5 Number_IntegerPart show", {"NumberValue I 5"}},
      {"Number_Literal16 #32768 show Number_Literal16 #32767 show",
       {"NumberValue I -32768", "NumberValue I 32767"}},
      {"3.14159265 print 42 print", {"3.14159 ", "42 "}},
  });
}

TEST_F(ValuesTest, FailuresAreScriptErrors) {
  // A negative zero counts as zero for a divisor and as negative for the square root. Coordinates
  // are held in 256ths of a unit in 32 bits: 8388608 x 256 is 2147483648, one too many, and
  // -8388609 falls below the lowest integer. A distance is converted at 10 mm to the unit before
  // the range check, so 1e9 mm, or 1e8 units, is refused. The row with an empty message is a
  // division that must succeed.
  checkErrors({
      {"7 0 Number_Remainder", "divide by 0"},
      {"7 0.0 Number_IntegerQuotient", "divide by 0"},
      {"7 0 Quantity_DividedByNumber", "divide by 0"},
      {"7 -0.0 Quantity_DividedByNumber", "divide by 0"},
      {"7 0 Quantity_Ratio", "divide by 0"},
      {"-4 Number_SquareRoot", "Square root of negative number"},
      {"-0.0 Number_SquareRoot", "Square root of negative number"},
      {"0 8 Number_Logarithm", "Logarithm with a nonpositive base"},
      {"1 8 Number_Logarithm", "Logarithm base 1 not allowed"},
      {"2 0 Number_Logarithm", "Logarithm of nonpositive number"},
      {"17 0 Quantity_RoundNearest", "can't round to nearest 0"},
      {"0.2 0.8 Number_RandomInteger", "No whole number lies between the bounds of a random number"},
      {"1 DistanceValue_Metres 1 DurationValue_Seconds Quantity_Add",
       "Both params must be the same kind of quantity"},
      {"1 DistanceValue_Metres 1 Quantity_Subtract", "Both params must be the same kind of quantity"},
      {"0 0 Coordinate2D_FromPair 2 Coordinate2D_DivideBy", ""},
      {"0 0 Coordinate2D_FromPair 0 Coordinate2D_Divide", "Divide by 0"},
      {"0 0 Coordinate2D_FromPair 0.0 Coordinate2D_DivideBy", "Divide by 0"},
      {"8388608 0 Coordinate2D_FromPair", "distance out of range of coordinate components"},
      {"0 -8388609 Coordinate2D_FromPair", "distance out of range of coordinate components"},
      {"1e7 0 Coordinate2D_FromPair", "distance out of range of coordinate components"},
      {"1e9 DistanceValue_Millimetres 0 Coordinate2D_FromPair",
       "distance out of range of coordinate components"},
      {"DirectionValue_North 0 Coordinate2D_FromPair", "must be a number or distance"},
      {"1 AngleValue_OfCoordinate", "must be a Coordinate2D"},
      {"1 DistanceValue_Metres 0 DurationValue_Seconds Quantity_DistanceOverDuration", "divide by 0"},
  });
}

TEST_F(ValuesTest, UnitsConvertByTheirFactors) {
  // Distances are held in millimetres, durations in milliseconds and speeds in millimetres per
  // second, so 1000 mm over 1000 ms is a speed of 1000. Converted results are real even when
  // whole. The expected values are written as expressions because they must match to the last
  // digit: 36 km/h is 36 x (1000000 / 3600) / 1000 in that order, and another order of operations
  // could round differently.
  check({
      {"3 DistanceValue_Metres show", {"DistanceValue R 3000"}},
      {"3 DistanceValue_Metres DistanceValue_Feet show", {R("NumberValue", 3 * 1000.0 / 304.8)}},
      {"1 DistanceValue_Miles DistanceValue_Kilometres show", {R("NumberValue", 1609344.0 / 1000000.0)}},
      {"2 DistanceValue_Hands show", {R("DistanceValue", 2 * 101.6)}},
      {"5 DistanceValue_Yards DistanceValue_Inches show", {R("NumberValue", 5 * 914.4 / 25.4)}},
      {"7 DistanceValue_Centimetres show", {"DistanceValue R 70"}},
      {"1 DurationValue_Weeks DurationValue_Hours show", {"NumberValue R 168"}},
      {"3 DurationValue_Hundredths show", {"DurationValue R 30"}},
      {"1 MassValue_Pounds MassValue_Ounces show", {R("NumberValue", 453.6 / 28.35)}},
      {"2 MassValue_Kilograms MassValue_Grams show", {"NumberValue R 2000"}},
      {"36 SpeedValue_KilometresPerHour SpeedValue_MetresPerSecond show",
       {R("NumberValue", 36 * (1000000.0 / 3600.0) / 1000.0)}},
      {"1 SpeedValue_MilesPerHour SpeedValue_FeetPerSecond show", {R("NumberValue", 447.04 / 304.8)}},
      {"3 SpeedValue_InchesPerSecond SpeedValue_CentimetresPerSecond show",
       {R("NumberValue", 3 * 25.4 / 10)}},
      {"1 DurationValue_Minutes DurationValue_Seconds show", {"NumberValue R 60"}},
      {"1000 DistanceValue_Millimetres 1000 DurationValue_Milliseconds Quantity_DistanceOverDuration show",
       {"SpeedValue R 1000"}},
      {"2 DistanceValue_Metres 3 Quantity_TimesNumber show", {"DistanceValue R 6000"}},
      {"3 2 DistanceValue_Metres Quantity_TimesNumberSwapped show", {"DistanceValue R 6000"}},
      {"3 DistanceValue_Metres 2 DistanceValue_Metres Quantity_Ratio show", {"NumberValue R 1.5"}},
      {"2000 SpeedValue_MillimetresPerSecond 500 DurationValue_Milliseconds Quantity_SpeedTimesDuration show",
       {"DistanceValue R 1000"}},
  });
}

TEST_F(ValuesTest, UnitQuantitiesPrintInTheUnitTheirSizeChooses) {
  // The pairs sit on both sides of a change of unit: 99 ms prints in milliseconds and 100 ms as
  // 0.1 seconds; 9999 mm prints in centimeters and 10000 mm as 10 meters. One hour exactly still
  // prints as 60 minutes. The unit follows the magnitude, so -2 km prints in kilometers rather
  // than falling into the smallest unit.
  check({
      {"3600000 DurationValue_Milliseconds print", {"60 minutes "}},
      {"2 DurationValue_Hours print", {"2 hours "}},
      {"99 DurationValue_Milliseconds print", {"99 milliseconds "}},
      {"100 DurationValue_Milliseconds print", {"0.1 seconds "}},
      {"3 DurationValue_Days print", {"3 days "}},
      {"3 DurationValue_Weeks print", {"3 weeks "}},
      {"9999 DistanceValue_Millimetres print", {"999.9 centimeters (pixels) "}},
      {"10000 DistanceValue_Millimetres print", {"10 meters "}},
      {"-2 DistanceValue_Kilometres print", {"-2 kilometers "}},
      {"50 SpeedValue_MillimetresPerSecond print", {"5 cm (pixels)/sec "}},
      {"2 SpeedValue_MetresPerSecond print", {"2 meters/sec "}},
      {"500 MassValue_Grams print", {"500 grams "}},
      {"2 MassValue_Kilograms print", {"2 kilograms "}},
  });
}

TEST_F(ValuesTest, AnglesAndDirections) {
  // Angles are held in radians, while a direction prints as degrees clockwise from north, with the
  // western half negative: west is -90 and south-west -135, not 270 and 225. The arc sine's
  // expected value repeats the conversion to degrees so that the digits agree exactly.
  check({
      {"90 AngleValue_FromDegrees AngleValue_ToRadians show", {"NumberValue R 1.5707963267948966"}},
      {"90 AngleValue_FromDegrees print", {"90 degs "}},
      {"0.5 AngleValue_ArcSine AngleValue_ToDegrees show",
       {R("NumberValue", std::asin(0.5) * 180.0 / 3.141592653589793)}},
      {"1 AngleValue_Tangent show", {R("NumberValue", std::tan(1.0))}},
      {"-1 AngleValue_ArcCosine AngleValue_ToRadians show", {R("NumberValue", std::acos(-1.0))}},
      {"AngleValue_Pi AngleValue_Cosine show", {"NumberValue R -1"}},
      {"DirectionValue_West print", {"-90 degs east of north "}},
      {"DirectionValue_East print", {"90 degs east of north "}},
      {"DirectionValue_North print", {"0 degs east of north "}},
      {"0 AngleValue_FromRadians DirectionValue_FromBearing print", {"0 degs east of north "}},
      {"DirectionValue_SouthWest print", {"-135 degs east of north "}},
      {"DirectionValue_NorthEast print", {"45 degs east of north "}},
  });
}

TEST_F(ValuesTest, Coordinates) {
  // One unit is 10 mm, so the 3-4-5 triangle gives a distance of 50. Components are kept in
  // 256ths, which shows in division: -7 is -1792, and divided by the integer 2 it is -896, or
  // -3.5. By the real 2.0, -896 plus a half truncates to -895, which prints as -3.49609. Angles of
  // coordinates run counterclockwise from the x axis, unlike directions: (0, 1) is at 90 degrees
  // and (-1, 0) at pi.
  check({
      {"10 20 Coordinate2D_FromPair print", {"10,20 "}},
      {"0.5 -0.5 Coordinate2D_FromPair print", {"0.5,-0.5 "}},
      {"10 DistanceValue_Millimetres 1.0 Coordinate2D_FromPair print", {"1,1 "}},
      {"100 200 Coordinate2D_FromPair 0.5 Coordinate2D_Scale print", {"50,100 "}},
      {"3 100 200 Coordinate2D_FromPair Coordinate2D_ScaleSwapped print", {"300,600 "}},
      {"7 -7 Coordinate2D_FromPair 2 Coordinate2D_Divide print", {"3.5,-3.5 "}},
      // a real divisor rounds by adding a half and truncating
      {"7 -7 Coordinate2D_FromPair 2.0 Coordinate2D_Divide print", {"3.5,-3.49609 "}},
      {"1 2 Coordinate2D_FromPair 3 4 Coordinate2D_FromPair Coordinate2D_Subtract print", {"-2,-2 "}},
      {"1 2 Coordinate2D_FromPair =c @c 3 4 Coordinate2D_FromPair Coordinate2D_AddTo @c print", {"4,6 "}},
      {"1 2 Coordinate2D_FromPair =c 3 4 Coordinate2D_FromPair @c Coordinate2D_SubtractFromSwapped @c print",
       {"-2,-2 "}},
      {"1 2 Coordinate2D_FromPair =c @c Coordinate2D_NegateInPlace @c print", {"-1,-2 "}},
      {"1 2 Coordinate2D_FromPair =c @c 3 Coordinate2D_ScaleEntry @c print", {"3,6 "}},
      {"0 0 Coordinate2D_FromPair 1 0 Coordinate2D_FromPair Coordinate2D_Distance print",
       {"1 centimeters (pixels) "}},
      {"0 0 Coordinate2D_FromPair 3 4 Coordinate2D_FromPair Coordinate2D_Distance show",
       {"DistanceValue R 50"}},
      {"1 2 3 Coordinate2D_FromPair Coordinate3D_FromFirstAndPair print", {"1,2,3 "}},
      {"1 2 Coordinate2D_FromPair 3 Coordinate3D_FromPairAndLast =p @p @p Coordinate3D_Add print",
       {"2,4,6 "}},
      {"1 2 Coordinate2D_FromPair 3 Coordinate3D_FromPairAndLast Coordinate3D_Negate print", {"-1,-2,-3 "}},
      {"0 0 Coordinate2D_FromPair 0 Coordinate3D_FromPairAndLast 1 2 Coordinate2D_FromPair 2 "
       "Coordinate3D_FromPairAndLast Coordinate3D_Distance show",
       {"DistanceValue R 30"}},
      {"0 1 Coordinate2D_FromPair AngleValue_OfCoordinate AngleValue_ToDegrees show", {"NumberValue R 90"}},
      {"-1 0 Coordinate2D_FromPair AngleValue_OfCoordinate show", {R("AngleValue", 3.141592653589793)}},
  });
}

TEST_F(ValuesTest, RandomNumbersFollowTheGenerator) {
  // The same seed as the script sets. The draws below must stay in the order of the script's
  // random calls, because each one moves the generator on.
  Lcg g{5};
  // Scales a draw to 0 to 5 by multiplying and shifting instead of taking a remainder: 6 x 32767
  // is 196602, and shifted right by 15 that gives 5. The script asks once with the bounds as 6 1
  // and once as 1 6, and the order must not matter.
  const auto die = [&g] { return 1 + std::int32_t((6u * std::uint32_t(g.next())) >> 15); };
  const std::int32_t d1 = die();
  const std::int32_t d2 = die();
  // Dividing by 32767, the largest draw, makes the upper bound reachable. The script gives the
  // bounds as 5 2, so here too the lower one is found first.
  const double real = 2.0 + 3.0 * g.next() / 32767.0;
  // 0.2 and 4.9: the whole numbers 1 to 4
  const std::int32_t w = 1 + std::int32_t((4u * std::uint32_t(g.next())) >> 15);
  check({
      {"5 Number_Seed 6 1 Number_RandomInteger show 1 6 Number_RandomInteger show 5 2 Number_RandomReal show "
       "0.2 4.9 Number_RandomInteger show",
       {"NumberValue I " + std::to_string(d1), "NumberValue I " + std::to_string(d2), R("NumberValue", real),
        "NumberValue I " + std::to_string(w)}},
  });
  // the product is an unsigned 32-bit one: a wide span wraps, so the result
  // stays near the lower bound (seed 1 draws 16838: 16838000000 wraps to
  // 3953098112), and the widest span (2 to the 32) is 0
  const struct {
    // The first row goes on from the wrapped product: 3953098112 shifted right by 15 is 120638,
    // added to the lower bound 0. In the second the span itself wraps to 0, so whatever is drawn,
    // the lower bound comes out.
    const char* text;
    const char* shown;
  } wide[] = {
      {"1 Number_Seed 0 999999 Number_RandomInteger show", "NumberValue I 120638"},
      {"1 Number_Seed -2147483648 2147483647 Number_RandomInteger show", "NumberValue I -2147483648"},
  };
  for (const auto& c : wide) {
    TearDown();
    SetUp();
    EXPECT_EQ(run(c.text), Strings{c.shown}) << c.text;
  }
}

TEST_F(ValuesTest, ShortNumbersTakeTheirNameFromTheCode) {
  // The short number commands carry a name id as an operand in the code, so the id is looked up
  // first and the program is built command by command instead of from words.
  const std::int16_t id = program_.Name("s");
  testkit::Script code = words("");
  code.Cmd("ShortNumber_New").Id(id).Cmd("Test_Show");
  // A real literal is two 32-bit halves with the low one first. The high half 0x40040000 holds the
  // exponent for 2 and the fraction for 1.25, which makes 2.5.
  code.Cmd("Number_LiteralReal")
      .Int32(0)
      .Int32(0x40040000)
      .Cmd("ShortNumber_FromNumber")
      .Id(id)
      .Cmd("Test_Show");
  // A new short number starts as the integer 0, and one made from a number keeps the real form.
  EXPECT_EQ(run(code), (Strings{"ShortNumberValue I 0", "ShortNumberValue R 2.5"}));
}

TEST_F(ValuesTest, TimesMoveByDurationsAndCompare) {
  // Each difference is taken against a moment derived from the same reading of the clock, so the
  // results are exact however long the run takes. Where t is changed in place, u is first made by
  // adding 0 seconds: it is a separate value that stays behind when t moves. The comparisons of t
  // with itself separate the strict forms, which are false, from the inclusive ones, which are
  // true.
  check({
      {"TimeValue_PushNow =t @t 1.5 DurationValue_Seconds TimeValue_Plus @t TimeValue_Difference show",
       {"DurationValue R 1500"}},
      {"TimeValue_PushNow =t 1 DurationValue_Seconds @t TimeValue_Plus @t TimeValue_Difference show",
       {"DurationValue R 1000"}},
      {"TimeValue_PushNow =t @t 1.5 DurationValue_Seconds TimeValue_Minus @t TimeValue_Difference show",
       {"DurationValue R -1500"}},
      // whole milliseconds: the sum is truncated
      {"TimeValue_PushNow =t @t 1.5 DurationValue_Milliseconds TimeValue_Plus @t TimeValue_Difference show",
       {"DurationValue R 1"}},
      {"TimeValue_PushNow =t @t 0 DurationValue_Seconds TimeValue_Plus =u "
       "@t 2 DurationValue_Seconds TimeValue_AddTo @t @u TimeValue_Difference show",
       {"DurationValue R 2000"}},
      {"TimeValue_PushNow =t @t 0 DurationValue_Seconds TimeValue_Plus =u "
       "@t 3 DurationValue_Days TimeValue_SubtractFrom @t @u TimeValue_Difference print",
       {"-3 days "}},
      {"TimeValue_PushNow =t @t @t TimeValue_Before show @t @t TimeValue_NotAfter show "
       "@t @t TimeValue_After show @t @t TimeValue_NotBefore show",
       {"ConditionValue false", "ConditionValue true", "ConditionValue false", "ConditionValue true"}},
      {"TimeValue_PushNow =t @t 1 DurationValue_Milliseconds TimeValue_Plus @t TimeValue_After show",
       {"ConditionValue true"}},
  });
}

TEST_F(ValuesTest, WaitsEndInTheNextFrameOrOnceTheClockHasPassed) {
  testkit::Script frame = words("");
  frame.Cmd("Test_Mark").Int32(1).Cmd("Wait_NextFrame").Cmd("Test_Mark").Int32(2);
  // A mark is recorded as its number and the frame it ran in, so the second command after the wait
  // shows frame 2.
  EXPECT_EQ(run(frame), (Strings{"1@1", "2@2"}));

  TearDown();
  SetUp();
  testkit::Script timed = words("");
  timed.Cmd("Test_Mark").Int32(1);
  timed.Cmd("Number_Literal32").Int32(30).Cmd("DurationValue_Milliseconds").Cmd("Wait_Duration");
  timed.Cmd("Test_Mark").Int32(2);
  const auto start = std::chrono::steady_clock::now();
  const Strings seen = run(timed);
  // Measured on a clock independent of the engine's own, so a wait that miscounts its milliseconds
  // is caught.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "1@1");
  // The frame that ends the wait depends on the real pace of the loop, so the check asks only that
  // it is not the first.
  EXPECT_NE(seen[1], "2@1");

  // A deadline is the 32-bit sum of the clock and the wait: 0xFFFFFFF0 plus 0x20 wraps to 0x10. A
  // negative wait does not subtract its length but gives the millisecond before now, so 1000 with
  // -30 is 999 and not 970, and at clock 0 that is 0xFFFFFFFF.
  struct Deadline {
    std::uint32_t now;
    std::int32_t ms;
    std::uint32_t limit;
  };
  // deadlines wrap with the clock; a negative wait's is already past
  for (const Deadline& d : {Deadline{1000, 30, 1030}, Deadline{1000, -30, 999}, Deadline{0, -30, 0xFFFFFFFFu},
                            Deadline{0x7FFFFF00u, 0x1000, 0x80000F00u}, Deadline{0xFFFFFF00u, 5, 0xFFFFFF05u},
                            Deadline{0xFFFFFFF0u, 0x20, 0x10}, Deadline{5, 2147483647, 0x80000004u}})
    EXPECT_EQ(Wait_deadline(d.now, d.ms), d.limit) << d.now << " " << d.ms;
}

// The main loop in a window, on a clock that moves only while it waits:
// the frames that write to the window (by their number from 1) and the
// clock at each frame's drawing.
class WindowForTheLoop final : public EngineDisplay {
 public:
  int currentMode() override { return kVgaWinWindowMode; }
  // The object's own address serves as the window, so the handle is not null although no real
  // window exists.
  void* mainWindow() override { return this; }
};

// The record shared by the loop's hooks and the test. The hooks read which frames write and when
// to stop, and they fill in the count of writes and the drawing times that the test compares
// afterwards.
struct LoopInWindow {
  // Borrowed from the fixture, which outlives the loop's run.
  plat::FakeClock* clock = nullptr;
  std::set<std::int32_t> writing;
  // A running total that does not go back to zero between frames; a frame that wrote shows as a
  // rise in it.
  std::uint64_t writes = 0;
  std::vector<std::uint32_t> frameAt;
  // Once this many frames have been drawn the display is reported as gone, which ends an otherwise
  // endless loop.
  std::size_t frames = 8;
};
// The hooks are lambdas that capture nothing, so they reach the record through this function.
LoopInWindow& Loop() {
  static LoopInWindow loop;
  return loop;
}

class LoopInWindowTest : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    // Clears what an earlier test left. The clock must be set after this, since the assignment
    // resets the pointer to null.
    Loop() = LoopInWindow{};
    Loop().clock = &clock_;
    EngineDisplay_set(&window_);
    // Asked of the frames drawn so far, so the length of a run is fixed by their number and not by
    // time.
    MainLoop_hooks().displayExists = [] { return Loop().frameAt.size() < Loop().frames; };
    MainLoop_hooks().drawDisplay = [] {
      // Taken at drawing, before any wait for the next frame moves the clock.
      Loop().frameAt.push_back(Loop().clock->Millis());
      if (Loop().writing.count(MainLoop_frameCounter()) != 0) ++Loop().writes;
    };
    MainLoop_hooks().windowWrites = [] { return Loop().writes; };
    // Moves the fake clock by exactly the time asked for instead of sleeping, so the recorded
    // times are the loop's own decisions and come out the same in every run.
    MainLoop_hooks().waitForFrame = [](int ms) { Loop().clock->Advance(static_cast<std::uint32_t>(ms)); };
  }
  void TearDown() override {
    // The hooks and the display are global, so they are put back before the record and the window
    // go away; otherwise a later test would run with hooks that use a null clock.
    MainLoop_hooks() = MainLoopHooks{};
    EngineDisplay_set(nullptr);
    Loop() = LoopInWindow{};
    ValuesTest::TearDown();
  }
  plat::FakeClock clock_{1000};
  // Declared after the clock it installs: members are destroyed in reverse order, so the clock is
  // uninstalled while it still exists.
  plat::ScopedClock useIt_{clock_};
  WindowForTheLoop window_;
};

// A player whose context another player resets while it waits (for ever,
// here) ends its wait: it goes on where a caller still runs, and with none
// left it finishes.
TEST_F(ValuesTest, AWaitThatAnotherPlayerResetsIsOver) {
  testkit::Script reset = words("");
  reset.Cmd("Test_Scope").Cmd("Contexts_Reset");
  testkit::Script code = words("");
  // The second player is started before the wait begins. The first player's wait then leaves the
  // loop running, and the reset reaches it from outside.
  code.Cmd("Test_BlockScript").Block(reset).Cmd("ScriptPlayers_New").Cmd("Players_Start");
  code.Cmd("Test_Mark").Int32(1).Cmd("Wait_Forever").Cmd("Test_Mark").Int32(2);
  // A wait that is not ended would keep the loop running for ever; the bounded child turns that
  // into a failure after 20 seconds. The marks are packed into the report because that text is
  // what the outcome brings back.
  const testkit::ChildOutcome outcome = testkit::RunInBoundedChild(std::chrono::seconds(20), [&] {
    std::string report = runToError(code);
    for (const std::string& seen : enginetest::Seen()) report += " " + seen;
    return report;
  });
  ASSERT_TRUE(outcome.finished) << "the wait went on for ever";
  EXPECT_EQ(outcome.status, 0);
  // The report starts with an empty error, then the first mark. There is no second mark: no caller
  // was left to go on to, so the code after the wait does not run.
  EXPECT_EQ(outcome.report, " 1@1");
}

// A frame that wrote to the window waits for its tick; the quiet ones after
// it run three at a time, and the next frame that writes still comes on its
// own tick (the fifth frame at 1000 + 4 x 16).
TEST_F(LoopInWindowTest, QuietFramesRunTogetherAndTheFramesKeepTheirTicks) {
  // Frame 1 writes at 1000 and waits 16 ms. Frames 2 to 4 are quiet and all run at 1016, then the
  // loop waits out the ticks they used, so frame 5 comes at 1064. It writes, so frame 6 waits for
  // 1080, where the next quiet group starts.
  Loop().writing = {1, 5};
  run(words(""));
  EXPECT_EQ(Loop().frameAt, (std::vector<std::uint32_t>{1000, 1016, 1016, 1016, 1064, 1080, 1080, 1080}));
}

// A timed wait of 30 ms begun at 1000 ends in the frame of the 1032 tick, the
// third, as when every frame waits for its own tick: the quiet frames run
// together only up to it.
TEST_F(LoopInWindowTest, ATimedWaitEndsOnItsTickWhileQuietFramesRunTogether) {
  testkit::Script timed = words("");
  timed.Cmd("Number_Literal32").Int32(30).Cmd("DurationValue_Milliseconds").Cmd("Wait_Duration");
  timed.Cmd("Test_Mark").Int32(2);
  // The deadline is 1030 and the ticks fall at 1000, 1016 and 1032, so the third is the first one
  // past it. Running three quiet frames at 1016 would carry the wait to a later frame number.
  EXPECT_EQ(run(timed), (Strings{"2@3"}));
  // Guards the index below: a run that drew fewer frames fails here instead of reading past the
  // end.
  ASSERT_GE(Loop().frameAt.size(), 3u);
  EXPECT_EQ(Loop().frameAt[2], 1032u);
}

// A clock that moves on by a step at every reading.
class SteppingClock final : public plat::Clock {
 public:
  SteppingClock(std::uint32_t start, std::uint32_t step) : now_(start), step_(step) {}
  // Steps before it answers, so the first reading is already start plus step. Time passes because
  // the clock is read, which lets a wait that polls it finish.
  std::uint32_t Millis() override { return now_ += step_; }
  // Looks at the time without moving it on, so that the check does not add to what it measures.
  std::uint32_t now() const { return now_; }

 private:
  std::uint32_t now_;
  std::uint32_t step_;
};

// Waits started just before the clock's signed end or its wrap run their
// length: they end neither at once nor never.
TEST_F(ValuesTest, WaitsRunTheirLengthAcrossTheClocksWrap) {
  // The first two starts lie 256 ms before the signed end and before the wrap, and the last one 1
  // ms before the wrap, so a wait of 500 ms crosses the boundary in each round.
  for (std::uint32_t start : {0x7FFFFF00u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start);
    TearDown();
    SetUp();
    SteppingClock clock(start, 50);
    plat::ScopedClock useIt(clock);
    testkit::Script timed = words("");
    timed.Cmd("Test_Mark").Int32(1);
    timed.Cmd("Number_Literal32").Int32(500).Cmd("DurationValue_Milliseconds").Cmd("Wait_Duration");
    timed.Cmd("Test_Mark").Int32(2);
    const Strings seen = run(timed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1], "2@1");
    // Unsigned subtraction gives the elapsed time across the wrap as well: from 0xFFFFFF00 to
    // 0x00000100 it is 512.
    EXPECT_GE(clock.now() - start, 500u);
  }
  // waiting forever: still waiting well past both ends, over at 2^31 ms
  struct Case {
    std::uint32_t start, later;
    bool done;
  };
  // The third and fourth rows are one millisecond apart. From 0xFFFFFF00 the deadline is
  // 0x7FFFFEFF: a clock that equals it is still waiting, at 2147483647 ms, and one more ends the
  // wait.
  const Case cases[] = {
      {0x7FFFFF00u, 0x80000100u, false}, {0xFFFFFF00u, 0x00000100u, false}, {0xFFFFFF00u, 0x7FFFFEFFu, false},
      {0xFFFFFF00u, 0x7FFFFF00u, true},  {0x00000010u, 0x7FFFFFF0u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    plat::FakeClock clock(c.start);
    plat::ScopedClock useIt(clock);
    // The deadline is worked out while the clock still shows the start, so this has to come before
    // the clock is set to the later time.
    RefPtr<WaitContext> wait(new WaitContext(0, Wait_deadline(Timer_now(), 0x7FFFFFFF)));
    // a wait runs for a player (one without has been reset: it is over)
    RefPtr<ScriptPlayer> player(new ScriptPlayer(nullptr));
    wait->setPlayer(player.get());
    clock.Set(c.later);
    // A context that is still waiting returns itself to be run again; any other result means that
    // the wait is over.
    RefPtr<ExecutionContext> next = wait->run();
    EXPECT_EQ(next.get() != wait.get(), c.done);
  }
}

TEST_F(ValuesTest, TheDayOfAMomentIsItsNoonAndTomorrowIsADayAhead) {
  // Tomorrow and yesterday are pushed before the present moment is taken, so the time that passes
  // between the two makes both differences slightly smaller and never larger.
  const Strings seen =
      run("TimeValue_PushNow TimeValue_DayOf print TimeValue_Tomorrow TimeValue_PushNow "
          "TimeValue_Difference show TimeValue_Yesterday TimeValue_PushNow TimeValue_Difference show");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find(" 12:00:00 "), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].substr(0, 6), "TIME: ");
  // The noon of a day has no milliseconds left over from the moment it was made from. The suffix
  // is 19 characters long, with the line break and the space that printing adds.
  EXPECT_EQ(seen[0].substr(seen[0].size() - 19), " + 0 milliseconds\n ");
  for (std::size_t k : {1u, 2u}) {
    ASSERT_EQ(seen[k].substr(0, 16), "DurationValue R ") << seen[k];
    const double ms = std::stod(seen[k].substr(16));
    const double day = k == 1 ? 86400000.0 : -86400000.0;
    // A full day is the upper limit and a second less the lower: yesterday's difference lies
    // between -86401000 and -86400000.
    EXPECT_LE(ms, day);
    EXPECT_GE(ms, day - 1000.0);
  }
}

// The time base is taken when the values group registers: a clock that
// moves on an hour before the first moment is asked shows in the moment.
plat::FakeClock* g_jumpClock = nullptr;
// Run as the first command of the program, so that an hour passes on the engine's clock between
// registration and the first moment, while the system's clock stands almost still.
std::uint8_t JumpAnHour(ExecutionContext* c) {
  g_jumpClock->Advance(3600 * 1000);
  return c->returnNothing();
}
constexpr RegRow kJumpRows[] = {{RegKind::kNative, "Test_JumpAnHour", 1}};
// Declares the native's name to the program; the test adds the function behind the same name
// before it runs.
const RegGroup kJumpGroup[] = {{"clock test", kJumpRows}};

class TimeBaseTest : public ValuesRunTest {
 protected:
  TimeBaseTest() : ValuesRunTest(kJumpGroup, {}) {}
};

TEST_F(TimeBaseTest, IsTakenAtRegistrationNotAtTheFirstMoment) {
  plat::FakeClock clock(123456);
  plat::ScopedClock useIt(clock);
  g_jumpClock = &clock;
  Natives_add("Test_JumpAnHour", &JumpAnHour);
  // The system time is read on both sides of the run, which brackets the moment however slow the
  // run is.
  const std::time_t before = std::time(nullptr);
  // If the base were taken at the first moment, the jump would already be over and the hour would
  // not show.
  const Strings seen = run("Test_JumpAnHour TimeValue_PushNow show");
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].substr(0, 16), "TimeValue TIME: ") << seen[0];
  std::tm tm{};
  ASSERT_NE(strptime(seen[0].c_str() + 16, "%a %b %d %H:%M:%S %Y", &tm), nullptr) << seen[0];
  // The printed text has no mark for daylight saving, so mktime is left to work it out for that
  // date.
  tm.tm_isdst = -1;
  const std::time_t shown = std::mktime(&tm);
  // the base rounds the clock's seconds up: the moment may be a second early
  EXPECT_GE(shown, before + 3600 - 1) << seen[0];
  EXPECT_LE(shown, after + 3600) << seen[0];
}

// Properties need the program's classes: they are checked after a run.
TEST_F(ValuesTest, CalendarFieldsAreSetThroughTheirProperties) {
  // The empty program is run for its side effect of loading the classes that the properties look
  // up.
  run("");
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  RefPtr<TimeValue> t(new TimeValue(std::int32_t(std::mktime(&tm)), 5));
  // The message expected from one assignment, and the month and day that the time must then show.
  // An empty message means that the assignment is accepted.
  struct Case {
    std::int16_t id;
    std::int32_t value;
    const char* error;
    int month, day;
  };
  // The rows act on the same time in turn, so their order matters: 31 January becomes 3 March,
  // since February 2026 has 28 days, then 28 February, and the two refused rows leave it there.
  const Case cases[] = {
      {-125, 2, "", 3, 3},  // 31 February is 3 March
      {-46, 0, "", 2, 28},  // day 0 is the last of the month before
      {-47, 3, "Constant value, can't be changed", 2, 28},
      {-48, 3, "Constant value, can't be changed", 2, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The message is global and would otherwise carry over from the row before.
    Engine_clearCurrentMessage();
    Entry* e = t->getMember(c.id, 0);
    ASSERT_TRUE(e);
    RefPtr<Thing> v(NumberValue_NewInteger(c.value));
    EXPECT_EQ(Entry_Assign(e, v.get()), *c.error == 0);
    EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""), c.error);
    // The month and day are fetched afresh, so they show the time as it was normalised and not the
    // number that was assigned.
    EXPECT_EQ(dynamic_cast<Quantity*>(t->getMember(-125, 0)->value())->integer(), c.month);
    EXPECT_EQ(dynamic_cast<Quantity*>(t->getMember(-46, 0)->value())->integer(), c.day);
  }
  Engine_clearCurrentMessage();
  // a value that is no number is refused by name
  RefPtr<Thing> d(new DirectionValue(0));
  EXPECT_FALSE(Entry_Assign(t->getMember(-89, 0), d.get()));
  EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""), "must be a NumberValue");
  Engine_clearCurrentMessage();
  // Setting calendar fields rewrites the seconds, and the milliseconds within the second must
  // survive it.
  EXPECT_EQ(t->milliseconds(), 5);
  // a change in place of the property's value applies every time: day 29
  // of February 2026 is 1 March, then day 30 is taken in March
  Entry* day = t->getMember(-46, 0);
  // Points at the property's own number, which is then changed directly instead of through an
  // assignment. The time learns of it from the notification.
  auto* n = dynamic_cast<Quantity*>(day->value());
  for (int k = 0; k < 2; ++k) {
    // The number is not fetched again in between, so it counts 28, 29, 30 although the date has
    // meanwhile become 1 March. If it followed the date, the second step would give 2.
    n->setInteger(n->integer() + 1);
    Entry_NotifyChanged(day, n, n);
  }
  EXPECT_EQ(dynamic_cast<Quantity*>(t->getMember(-125, 0)->value())->integer(), 3);
  EXPECT_EQ(dynamic_cast<Quantity*>(t->getMember(-46, 0)->value())->integer(), 30);
}

// The time values' text properties are fixed strings that cannot be set.
TEST_F(ValuesTest, TimeTextPropertiesAreConstantStrings) {
  run("");
  RefPtr<TimeValue> t(new TimeValue(86400 * 365, 5));
  struct Case {
    std::int16_t id;
    const char* text;
  };
  const Case cases[] = {
      {-124, "MonthName Not Yet Implemented!"}, {-45, "DayOfWeek Not Yet Implemented!"},
      {-109, "LongDate Not Yet Implemented!"},  {-173, "ShortDate Not Yet Implemented!"},
      {-200, "TimeOfDay Not Yet Implemented!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Entry* e = t->getMember(c.id, 0);
    ASSERT_TRUE(e);
    std::string text;
    ASSERT_TRUE(ScriptText_bytes(e->value(), &text));
    EXPECT_EQ(text, c.text);
    Engine_clearCurrentMessage();
    // Another string, so the refusal comes from the property being constant and not from the type
    // of the value.
    RefPtr<Thing> other(ScriptText_new("x"));
    EXPECT_FALSE(Entry_Assign(e, other.get()));
    EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""),
              "Constant value, can't be changed");
    Engine_clearCurrentMessage();
  }
  // The refused assignments must not have touched the time itself.
  EXPECT_EQ(t->seconds(), 86400 * 365);
  EXPECT_EQ(t->milliseconds(), 5);
}

// Byte forms need the program's classes: they are checked after a run.
TEST_F(ValuesTest, ByteFormsComeBackAsTheSameValueAndShortFormsAreRefused) {
  run("");
  struct Case {
    RefPtr<Thing> value;
    std::size_t size;
  };
  // Integers take 4 bytes and reals 8, whatever their unit. Coordinates take 4 bytes for each
  // component, and a time takes 8 for its seconds and milliseconds. The real, negative and largest
  // values would show a lost sign or a cut-off half.
  const Case cases[] = {
      {RefPtr<Thing>(NumberValue_NewInteger(-7)), 4},
      {RefPtr<Thing>(NumberValue_NewReal(0.1)), 8},
      {RefPtr<Thing>(new ShortNumberValue()), 4},
      {RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kDistance, 2.5)), 8},
      {RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kDuration, 9)), 4},
      {RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kMass, 9)), 4},
      {RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kSpeed, -1e300)), 8},
      {RefPtr<Thing>(AngleValue_New(1.25)), 8},
      {RefPtr<Thing>(new Coordinate2D(-1, 7)), 8},
      {RefPtr<Thing>(new Coordinate3D(1, -2, 0x7FFFFFFF)), 12},
      {RefPtr<Thing>(new TimeValue(123456, 999)), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value->className());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Values_toBytes(c.value.get(), &bytes));
    ASSERT_EQ(bytes.size(), c.size);
    RefPtr<Thing> back(Values_newFromBytes(c.value->type(), bytes));
    ASSERT_TRUE(back);
    // a short number comes back as a plain number
    EXPECT_EQ(back->type(), c.value->type() == Types_shortNumber() ? Types_number() : c.value->type());
    // Compares by value, which also holds for the short number that came back as an object of
    // another class.
    EXPECT_TRUE(dynamic_cast<ThingValue*>(back.get())->sameValue(c.value.get()));
    // every shorter form is refused: none is read past its end
    for (std::size_t n = 0; n < c.size; ++n) {
      // Four bytes of a quantity are a complete integer, so cutting a real's 8 bytes to 4 gives a
      // different but valid number. An 8-byte value that is not a quantity gets no such exception
      // and must be refused at 4 as well.
      if (n == 4 && c.size == 8 && dynamic_cast<Quantity*>(c.value.get())) continue;  // the integer form
      EXPECT_FALSE(RefPtr<Thing>(Values_newFromBytes(c.value->type(), std::span(bytes.data(), n)))) << n;
    }
  }
  std::vector<std::uint8_t> bytes;
  // Directions have no byte form in either direction: writing one fails, and 8 bytes that would do
  // for a real quantity do not make one.
  RefPtr<Thing> north(new DirectionValue(Angle_QuarterTurn));
  EXPECT_FALSE(Values_toBytes(north.get(), &bytes));
  EXPECT_FALSE(RefPtr<Thing>(Values_newFromBytes(north->type(), std::vector<std::uint8_t>(8))));
  // a time from more than 8 bytes is refused too
  EXPECT_FALSE(RefPtr<Thing>(Values_newFromBytes(Types_time(), std::vector<std::uint8_t>(9))));
}

}  // namespace
