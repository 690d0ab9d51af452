#include "testkit/globe_coast.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testkit {

SphereVec operator+(SphereVec a, SphereVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SphereVec operator-(SphereVec a, SphereVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SphereVec operator*(double k, SphereVec a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(SphereVec a, SphereVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SphereVec Cross(SphereVec a, SphereVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

SphereVec SphereUnit(double latDeg, double lonDeg) {
  const double lat = latDeg * std::numbers::pi / 180;
  const double lon = lonDeg * std::numbers::pi / 180;
  return {std::cos(lat) * std::cos(lon), -std::cos(lat) * std::sin(lon), std::sin(lat)};
}

double LatticeStep(int level) { return std::pow(2.0, (1.0 - level) / 2.0); }

namespace {

struct Frame {
  SphereVec p, u, w;
};

// One step of digit d; the frame is carried along the great circle.
Frame Step(const Frame& f, int d, double s) {
  const double a = d * std::numbers::pi / 3;
  const SphereVec t = std::cos(a) * f.u + std::sin(a) * f.w;
  const auto carry = [&](SphereVec x) {
    return x + Dot(x, t) * ((std::cos(s) - 1) * t + -std::sin(s) * f.p);
  };
  return {std::cos(s) * f.p + std::sin(s) * t, carry(f.u), carry(f.w)};
}

double Gap(SphereVec a, SphereVec b) { return std::sqrt(Dot(a - b, a - b)); }

// The distance of q from the chord a-b.
double SegmentGap(SphereVec q, SphereVec a, SphereVec b) {
  const SphereVec ab = b - a;
  const double len = Dot(ab, ab);
  const double t = len > 0 ? std::clamp(Dot(q - a, ab) / len, 0.0, 1.0) : 0.0;
  return Gap(q, a + t * ab);
}

SphereVec Normal(SphereVec v) { return (1.0 / std::sqrt(Dot(v, v))) * v; }

std::int16_t Fixed(double v, double one) { return static_cast<std::int16_t>(std::lround(v * one)); }

}  // namespace

std::vector<SphereVec> SphereWalk(SphereVec p, SphereVec u, const std::vector<std::uint8_t>& digits,
                                  int level) {
  const double s = LatticeStep(level);
  Frame f{p, u, Cross(p, u)};
  std::vector<SphereVec> out;
  for (std::uint8_t d : digits) {
    f = Step(f, d, s);
    out.push_back(f.p);
  }
  return out;
}

std::vector<RegionChain> EncodePath(const std::vector<PathPoint>& path, int level, std::uint8_t colourClass) {
  std::vector<RegionChain> chains;
  const double s = LatticeStep(level);
  const double one = level <= 16 ? 16384.0 : 4194304.0;
  std::vector<SphereVec> targets;
  for (const PathPoint& p : path) targets.push_back(SphereUnit(p.latDeg, p.lonDeg));
  if (targets.size() < 2) return chains;
  Frame f{targets[0], {}, {}};
  std::size_t j = 1;
  while (j < targets.size() && Gap(f.p, targets[j]) < 0.6 * s) ++j;
  if (j == targets.size()) return chains;
  // heading for the first target
  f.u = Normal(targets[j] - Dot(targets[j], f.p) * f.p);
  f.w = Cross(f.p, f.u);
  RegionChain chain;
  const auto begin = [&] {
    chain = RegionChain{};
    chain.colourClass = colourClass;
    chain.start = {Fixed(f.p.x, 16384), Fixed(f.p.y, 16384), Fixed(f.p.z, 16384)};
    chain.stepVector = {Fixed(f.u.x * s, one), Fixed(f.u.y * s, one), Fixed(f.u.z * s, one)};
  };
  begin();
  // each target is reached in a bounded number of steps: every step
  // brings the point closer by a fixed share of a step
  std::size_t budget = 50'000'000;
  while (j < targets.size() && budget-- > 0) {
    if (Gap(f.p, targets[j]) < 0.6 * s) {
      ++j;
      continue;
    }
    // Of the steps that come closer to the target, the one nearest the
    // path's edge towards it.
    const double gap = Gap(f.p, targets[j]);
    int best = -1;
    double bestGap = 10;
    Frame next;
    for (int d = 0; d < 6; ++d) {
      const Frame n = Step(f, d, s);
      if (Gap(n.p, targets[j]) >= gap) continue;
      const double g = SegmentGap(n.p, targets[j - 1], targets[j]);
      if (g < bestGap) {
        bestGap = g;
        best = d;
        next = n;
      }
    }
    if (best < 0) {  // not closer by any step: the target is reached
      ++j;
      continue;
    }
    f = next;
    chain.steps.push_back(static_cast<std::uint8_t>(best));
    if (chain.steps.size() == 255) {
      chains.push_back(chain);
      begin();
    }
  }
  if (!chain.steps.empty()) chains.push_back(chain);
  return chains;
}

}  // namespace testkit
