// Minutia matching: candidate pairs from local structures, alignment by their translation vote,
// greedy pairing, a least-squares refinement, and a decision on the number of paired minutiae.
// Plain portable C++: no Windows headers.
#pragma once

#include <cstdint>

#include "finger.h"

namespace readersim {

// A minutia set laid out for the matcher: coordinates relative to the sensor centre, one array
// per field. Templates and feature sets are prepared once, when they are made or imported.
// Each minutia also carries a local structure of its two nearest neighbours (distance, direction
// of the neighbour seen from the minutia, and their difference of angle), which does not change
// with the placement of the finger and so tells which pairs of minutiae may correspond.
inline constexpr int kNeighbours = 2;
struct PreparedSet {
  int count = 0;
  int16_t x[kMaxMinutiae];
  int16_t y[kMaxMinutiae];
  uint8_t angle[kMaxMinutiae];
  uint8_t nDist[kMaxMinutiae][kNeighbours];   // pixels, 255 = no neighbour
  uint8_t nDir[kMaxMinutiae][kNeighbours];    // 1/256 turn, relative to the minutia's angle
  uint8_t nAngle[kMaxMinutiae][kNeighbours];  // neighbour's angle minus the minutia's
  uint8_t type[kMaxMinutiae];
  // The minutiae are in order of angle; where each angle starts in that order.
  uint8_t angleStart[kAngleUnits + 1];
};

void prepare(const MinutiaSet& set, PreparedSet& out);
// Fills angleStart from the angles; false when they are not in order.
bool indexByAngle(PreparedSet& set);
// The sensor-frame minutiae of a prepared set.
void minutiaeOf(const PreparedSet& set, MinutiaSet& out);

// The rigid transform that carries the first set onto the second.
struct Alignment {
  double rotation = 0;    // radians
  double tx = 0, ty = 0;  // pixels, in centre-relative coordinates
  int paired = 0;
};

struct MatchResult {
  int paired = 0;
  double score = 0;  // 0..100: paired^2 / (size of template * size of feature set), in percent
  bool verified = false;
};

// The decision rule: both the number of paired minutiae and the score must reach their bounds.
// Chance pairs between different fingers are few and a small share of either set; the score
// bound is what keeps them apart from a genuine touch that shares few minutiae.
inline constexpr int kMinPaired = 8;
inline constexpr double kScoreThreshold = 12.0;

// Aligns `from` onto `to` and pairs their minutiae. pairOf (optional, from.count entries)
// receives for each minutia of `from` the index of its partner in `to`, or -1.
Alignment align(const PreparedSet& from, const PreparedSet& to, int16_t* pairOf = nullptr);

MatchResult compare(const PreparedSet& tmpl, const PreparedSet& features);

// Consolidates the accepted samples of an enrollment into one template: every sample is aligned
// onto the first, and the minutiae seen in enough of them are kept at their mean position.
// Returns false when no minutia was seen consistently.
bool buildTemplate(const MinutiaSet* samples, int count, MinutiaSet& out);

}  // namespace readersim
