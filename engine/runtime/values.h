// The native routines of the values group: numbers, quantities and their
// units, angles and directions, coordinates and times. Each takes its
// operands from the value stack ("left" below the top, "right" the top);
// a "Swapped" one exchanges the two top values and runs the plain one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Declares the native routines that let scripts build, combine, convert and compare numbers,
// units, angles, times and coordinates. The natives share one signature, so operands and results
// never show in it: they travel on the value stack, and the order in which two operands were
// pushed decides which is left and which is right. The swapped forms serve operands pushed the
// other way round and rely on Values_swapOperands before the plain routine runs. The two byte-form
// functions stand apart from the stack: they take and give values directly, and one reverses the
// other for types that have a byte form.
class ExecutionContext;
class Thing;
class TypeRecord;

// The byte forms of the values, for arrays and data files: numbers and
// quantities 4 bytes (an integer) or 8 (a real), times 8, 2D coordinates 8
// and 3D coordinates 12, all little-endian. Directions, and values with
// entries of their own, have none (false).
bool Values_toBytes(Thing* value, std::vector<std::uint8_t>* out);
// A new value of the type from its byte form (uncounted); null when the
// type has no byte form or the bytes are too few for it (a time needs
// exactly 8).
Thing* Values_newFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes);

// Exchanges the two top values for a swapped native; false (the current
// message set) when there are fewer than two.
bool Values_swapOperands();

// The returned byte is not the computed value. The natives of variables.cpp with this signature
// return 0 after an error and also after leaving an answer on the stack, so 0 alone doesn't tell
// the two apart; an error shows in the current message.
std::uint8_t ShortNumber_New(ExecutionContext* context);
std::uint8_t ShortNumber_FromNumber(ExecutionContext* context);
// Radians and degrees differ by a factor of 180 over pi, about 57.3, so a right angle is 90 in one
// and about 1.5708 in the other. Mixing up the pair gives a plausible number and no error.
std::uint8_t AngleValue_FromRadians(ExecutionContext* context);
std::uint8_t AngleValue_FromDegrees(ExecutionContext* context);
std::uint8_t AngleValue_ToRadians(ExecutionContext* context);
std::uint8_t AngleValue_ToDegrees(ExecutionContext* context);
std::uint8_t AngleValue_Sine(ExecutionContext* context);
std::uint8_t AngleValue_Cosine(ExecutionContext* context);
// Mathematically the tangent has no value at 90 degrees or at odd multiples of it, and it grows
// without limit close to them.
std::uint8_t AngleValue_Tangent(ExecutionContext* context);
// A sine or cosine lies between -1 and 1, so a ratio outside that range has no real angle. Within
// it, the arc sine of 0.5 is 30 degrees and the arc cosine of 0.5 is 60.
std::uint8_t AngleValue_ArcSine(ExecutionContext* context);
std::uint8_t AngleValue_ArcCosine(ExecutionContext* context);
std::uint8_t AngleValue_ArcTangent(ExecutionContext* context);
std::uint8_t AngleValue_OfCoordinate(ExecutionContext* context);
std::uint8_t AngleValue_Pi(ExecutionContext* context);
std::uint8_t DirectionValue_FromBearing(ExecutionContext* context);
std::uint8_t DirectionValue_FromAngle(ExecutionContext* context);
// The eight compass points lie 45 degrees apart. By the usual convention bearings run clockwise
// from north at 0, so east is 90, south-west 225 and north-west 315.
std::uint8_t DirectionValue_North(ExecutionContext* context);
std::uint8_t DirectionValue_South(ExecutionContext* context);
std::uint8_t DirectionValue_East(ExecutionContext* context);
std::uint8_t DirectionValue_West(ExecutionContext* context);
std::uint8_t DirectionValue_NorthEast(ExecutionContext* context);
std::uint8_t DirectionValue_NorthWest(ExecutionContext* context);
std::uint8_t DirectionValue_SouthEast(ExecutionContext* context);
std::uint8_t DirectionValue_SouthWest(ExecutionContext* context);
// The imperial lengths are tied together exactly: 1760 yards to the mile, 3 feet to the yard, 12
// inches to the foot and 4 inches to the hand. An inch is 25.4 millimetres, which makes a mile
// 1,609,344 millimetres.
std::uint8_t DistanceValue_Miles(ExecutionContext* context);
std::uint8_t DistanceValue_Yards(ExecutionContext* context);
std::uint8_t DistanceValue_Feet(ExecutionContext* context);
std::uint8_t DistanceValue_Hands(ExecutionContext* context);
std::uint8_t DistanceValue_Inches(ExecutionContext* context);
std::uint8_t DistanceValue_Kilometres(ExecutionContext* context);
std::uint8_t DistanceValue_Metres(ExecutionContext* context);
std::uint8_t DistanceValue_Centimetres(ExecutionContext* context);
std::uint8_t DistanceValue_Millimetres(ExecutionContext* context);
// Durations span a wide range: a week is 604,800,000 milliseconds, and four weeks, 2,419,200,000,
// are already more than a signed 4-byte integer can hold.
std::uint8_t DurationValue_Milliseconds(ExecutionContext* context);
std::uint8_t DurationValue_Hundredths(ExecutionContext* context);
std::uint8_t DurationValue_Seconds(ExecutionContext* context);
std::uint8_t DurationValue_Minutes(ExecutionContext* context);
std::uint8_t DurationValue_Hours(ExecutionContext* context);
std::uint8_t DurationValue_Days(ExecutionContext* context);
std::uint8_t DurationValue_Weeks(ExecutionContext* context);
std::uint8_t Wait_NextFrame(ExecutionContext* context);
std::uint8_t Wait_Forever(ExecutionContext* context);
std::uint8_t Wait_Duration(ExecutionContext* context);
// A pound is 16 ounces or 453.59237 grams, so whole ounces and pounds don't come out as whole
// grams.
std::uint8_t MassValue_Grams(ExecutionContext* context);
std::uint8_t MassValue_Kilograms(ExecutionContext* context);
std::uint8_t MassValue_Ounces(ExecutionContext* context);
std::uint8_t MassValue_Pounds(ExecutionContext* context);
// Remainder and integer quotient belong together: 17 and 5 give 3 and 2, as 3 times 5 plus 2 is
// 17. The dividend is the left operand, so it must lie below the divisor.
std::uint8_t Number_Remainder(ExecutionContext* context);
std::uint8_t Number_IntegerQuotient(ExecutionContext* context);
// The bit operations give the same result in either operand order, so they need no swapped forms:
// 12 and 10 give 8 for and, 14 for or, 6 for exclusive or.
std::uint8_t Number_BitAnd(ExecutionContext* context);
std::uint8_t Number_BitOr(ExecutionContext* context);
std::uint8_t Number_BitXor(ExecutionContext* context);
// Order matters here: 2 to the power 3 is 8, while 3 to the power 2 is 9.
std::uint8_t Number_Power(ExecutionContext* context);
std::uint8_t Number_SquareRoot(ExecutionContext* context);
std::uint8_t Number_Logarithm(ExecutionContext* context);
std::uint8_t Number_IntegerPart(ExecutionContext* context);
std::uint8_t Number_RandomInteger(ExecutionContext* context);
std::uint8_t Number_RandomReal(ExecutionContext* context);
std::uint8_t Number_Randomize(ExecutionContext* context);
std::uint8_t Number_Seed(ExecutionContext* context);
std::uint8_t Number_Literal16(ExecutionContext* context);
std::uint8_t Number_Literal32(ExecutionContext* context);
std::uint8_t Number_LiteralReal(ExecutionContext* context);
std::uint8_t Quantity_Add(ExecutionContext* context);
std::uint8_t Quantity_AddTo(ExecutionContext* context);
std::uint8_t Quantity_AddToSwapped(ExecutionContext* context);
std::uint8_t Quantity_Subtract(ExecutionContext* context);
std::uint8_t Quantity_SubtractFrom(ExecutionContext* context);
// Subtraction shows why the exchange must come first and must succeed: 10 less 3 is 7, but 3 less
// 10 is -7. When Values_swapOperands answers false, the message is already set and the plain
// routine lacks its two operands.
std::uint8_t Quantity_SubtractFromSwapped(ExecutionContext* context);
std::uint8_t Quantity_TimesNumber(ExecutionContext* context);
std::uint8_t Quantity_TimesNumberSwapped(ExecutionContext* context);
std::uint8_t Quantity_MultiplyBy(ExecutionContext* context);
std::uint8_t Quantity_MultiplyEntry(ExecutionContext* context);
std::uint8_t Quantity_MultiplyBySwapped(ExecutionContext* context);
std::uint8_t Quantity_MultiplyEntrySwapped(ExecutionContext* context);
// Speed times duration is a distance, and Quantity_DistanceOverDuration goes back the other way:
// 10 metres per second for 30 seconds is 300 metres, and 300 metres over 30 seconds is 10 metres
// per second.
std::uint8_t Quantity_SpeedTimesDuration(ExecutionContext* context);
std::uint8_t Quantity_RoundDown(ExecutionContext* context);
std::uint8_t Quantity_RoundNearest(ExecutionContext* context);
std::uint8_t Quantity_RoundUp(ExecutionContext* context);
// Dividing by a like quantity and dividing by a number give different kinds of result: 6 metres
// over 2 metres is the plain number 3, while 6 metres over 2 is 3 metres.
std::uint8_t Quantity_Ratio(ExecutionContext* context);
std::uint8_t Quantity_DistanceOverDuration(ExecutionContext* context);
std::uint8_t Quantity_DividedByNumber(ExecutionContext* context);
std::uint8_t Quantity_RatioIntoEntry(ExecutionContext* context);
std::uint8_t Quantity_DivideBy(ExecutionContext* context);
std::uint8_t Quantity_RatioIntoEntrySwapped(ExecutionContext* context);
std::uint8_t Quantity_DivideBySwapped(ExecutionContext* context);
std::uint8_t Quantity_Negate(ExecutionContext* context);
std::uint8_t Quantity_NegateInPlace(ExecutionContext* context);
std::uint8_t Quantity_Absolute(ExecutionContext* context);
// These order two operands, left against right, so 2 below 5 is less. Equality isn't among them;
// Values_Equal in variables.cpp handles it through the values' own comparison.
std::uint8_t Quantity_Less(ExecutionContext* context);
std::uint8_t Quantity_LessOrEqual(ExecutionContext* context);
std::uint8_t Quantity_Greater(ExecutionContext* context);
std::uint8_t Quantity_GreaterOrEqual(ExecutionContext* context);
std::uint8_t Quantity_AtLeast(ExecutionContext* context);
std::uint8_t SpeedValue_MillimetresPerSecond(ExecutionContext* context);
std::uint8_t SpeedValue_CentimetresPerSecond(ExecutionContext* context);
std::uint8_t SpeedValue_MetresPerSecond(ExecutionContext* context);
std::uint8_t SpeedValue_FeetPerSecond(ExecutionContext* context);
std::uint8_t SpeedValue_InchesPerSecond(ExecutionContext* context);
std::uint8_t SpeedValue_KilometresPerHour(ExecutionContext* context);
std::uint8_t SpeedValue_MilesPerHour(ExecutionContext* context);
std::uint8_t TimeValue_Difference(ExecutionContext* context);
std::uint8_t TimeValue_Plus(ExecutionContext* context);
std::uint8_t TimeValue_AddTo(ExecutionContext* context);
std::uint8_t TimeValue_Minus(ExecutionContext* context);
std::uint8_t TimeValue_SubtractFrom(ExecutionContext* context);
// Before and NotBefore are opposites, as are After and NotAfter. Two equal times are neither
// before nor after each other, so both Not forms hold for them.
std::uint8_t TimeValue_Before(ExecutionContext* context);
std::uint8_t TimeValue_NotAfter(ExecutionContext* context);
std::uint8_t TimeValue_After(ExecutionContext* context);
std::uint8_t TimeValue_NotBefore(ExecutionContext* context);
std::uint8_t TimeValue_PushNow(ExecutionContext* context);
std::uint8_t TimeValue_DayOf(ExecutionContext* context);
std::uint8_t TimeValue_Tomorrow(ExecutionContext* context);
std::uint8_t TimeValue_Yesterday(ExecutionContext* context);
std::uint8_t Coordinate2D_FromPair(ExecutionContext* context);
std::uint8_t Coordinate2D_Add(ExecutionContext* context);
std::uint8_t Coordinate2D_AddTo(ExecutionContext* context);
std::uint8_t Coordinate2D_AddToSwapped(ExecutionContext* context);
std::uint8_t Coordinate2D_Subtract(ExecutionContext* context);
std::uint8_t Coordinate2D_SubtractFrom(ExecutionContext* context);
std::uint8_t Coordinate2D_SubtractFromSwapped(ExecutionContext* context);
std::uint8_t Coordinate2D_Scale(ExecutionContext* context);
std::uint8_t Coordinate2D_ScaleSwapped(ExecutionContext* context);
std::uint8_t Coordinate2D_ScaleBy(ExecutionContext* context);
std::uint8_t Coordinate2D_ScaleBySwapped(ExecutionContext* context);
std::uint8_t Coordinate2D_ScaleEntry(ExecutionContext* context);
std::uint8_t Coordinate2D_Divide(ExecutionContext* context);
std::uint8_t Coordinate2D_DivideBy(ExecutionContext* context);
std::uint8_t Coordinate2D_DivideBySwapped(ExecutionContext* context);
std::uint8_t Coordinate2D_Negate(ExecutionContext* context);
std::uint8_t Coordinate2D_NegateInPlace(ExecutionContext* context);
// Distance is the same from either end, so no swapped form is needed: (0, 0) and (3, 4) are 5
// apart.
std::uint8_t Coordinate2D_Distance(ExecutionContext* context);
// Three coordinates can be grouped in two ways, a first number with a pair or a pair with a last
// number. Both (1, (2, 3)) and ((1, 2), 3) describe the point 1, 2, 3.
std::uint8_t Coordinate3D_FromFirstAndPair(ExecutionContext* context);
std::uint8_t Coordinate3D_FromPairAndLast(ExecutionContext* context);
std::uint8_t Coordinate3D_Add(ExecutionContext* context);
std::uint8_t Coordinate3D_AddTo(ExecutionContext* context);
std::uint8_t Coordinate3D_AddToSwapped(ExecutionContext* context);
std::uint8_t Coordinate3D_Subtract(ExecutionContext* context);
std::uint8_t Coordinate3D_SubtractFrom(ExecutionContext* context);
std::uint8_t Coordinate3D_SubtractFromSwapped(ExecutionContext* context);
std::uint8_t Coordinate3D_Scale(ExecutionContext* context);
std::uint8_t Coordinate3D_ScaleSwapped(ExecutionContext* context);
std::uint8_t Coordinate3D_ScaleBy(ExecutionContext* context);
std::uint8_t Coordinate3D_ScaleBySwapped(ExecutionContext* context);
std::uint8_t Coordinate3D_ScaleEntry(ExecutionContext* context);
std::uint8_t Coordinate3D_Divide(ExecutionContext* context);
std::uint8_t Coordinate3D_DivideBy(ExecutionContext* context);
std::uint8_t Coordinate3D_DivideBySwapped(ExecutionContext* context);
std::uint8_t Coordinate3D_Negate(ExecutionContext* context);
std::uint8_t Coordinate3D_NegateInPlace(ExecutionContext* context);
// For example, (1, 2, 3) and (3, 5, 9) differ by 2, 3 and 6, and the root of 4 + 9 + 36 is 7.
std::uint8_t Coordinate3D_Distance(ExecutionContext* context);
