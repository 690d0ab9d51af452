// Coastlines for the globe: a walk on the unit sphere in double precision
// along the region files' hexagonal lattice, and an encoder that turns a
// path of latitudes and longitudes into lattice chains of a level (at each
// step the direction whose next point lies nearest the path).
//
// Vectors use the globe's axes: z towards the north pole, x towards
// latitude 0 longitude 0, y towards longitude -90 degrees.
#pragma once

#include <cstdint>
#include <vector>

#include "testkit/globe_files.h"

namespace testkit {

struct SphereVec {
  double x = 0, y = 0, z = 0;
};
SphereVec operator+(SphereVec a, SphereVec b);
SphereVec operator-(SphereVec a, SphereVec b);
SphereVec operator*(double k, SphereVec a);
double Dot(SphereVec a, SphereVec b);
SphereVec Cross(SphereVec a, SphereVec b);
// The unit vector of a place given in degrees.
SphereVec SphereUnit(double latDeg, double lonDeg);

// The lattice step of a level in radians: 2^((1 - level) / 2).
double LatticeStep(int level);

// The chain walked on the unit sphere from p with the unit tangent u: digit
// d goes d x 60 degrees from u towards p x u, one lattice step along the
// great circle, the frame carried along. The points after the start.
std::vector<SphereVec> SphereWalk(SphereVec p, SphereVec u, const std::vector<std::uint8_t>& digits,
                                  int level);

struct PathPoint {
  double latDeg = 0;
  double lonDeg = 0;
};

// The chains of at most 255 steps that follow the path at the level, each
// starting where the one before ended; none for fewer than two distinct
// points.
std::vector<RegionChain> EncodePath(const std::vector<PathPoint>& path, int level, std::uint8_t colourClass);

}  // namespace testkit
