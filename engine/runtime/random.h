// The script random generator: a linear congruential one, state x
// 1103515245 + 12345 (mod 2 to the 32), each draw the bits 16..30 of the
// new state (0..32767). A fresh generator is seeded with 1.
#pragma once

#include <cstdint>

void Random_seed(std::uint32_t seed);
// The next draw, 0..32767.
std::int32_t Random_next();
// A whole number between the bounds (in either order), both included;
// false when no whole number lies between them.
bool Random_integerBetween(double a, double b, std::int32_t* out);
// lo + (hi - lo) x draw / 32767.
double Random_realBetween(double a, double b);
