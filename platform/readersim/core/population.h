// Accuracy of the matcher over a synthetic population: every finger enrolled from a few accepted
// touches, then compared with new touches of itself (genuine) and of other fingers (impostor).
// Plain portable C++: no Windows headers.
#pragma once

#include <cstdint>
#include <vector>

#include "finger.h"
#include "matcher.h"

namespace readersim {

struct PopulationResult {
  long genuine = 0, falseNonMatches = 0;
  long impostor = 0, falseMatches = 0;
  int maxImpostorPaired = 0;
  int minGenuinePaired = 1 << 30;
  double falseMatchRate() const { return impostor ? static_cast<double>(falseMatches) / impostor : 0; }
  double falseNonMatchRate() const { return genuine ? static_cast<double>(falseNonMatches) / genuine : 0; }
};

struct PopulationSetup {
  int fingers = 1000;
  int samplesNeeded = 4;
  int genuinePerFinger = 5;
  int impostorsPerTemplate = 100;  // 0: every other finger
  uint64_t seed = 1;
  int threads = 4;
};

// The template of finger `seed` enrolled from touches 1..samplesNeeded.
bool enrollFinger(uint64_t fingerSeed, int samplesNeeded, MinutiaSet& tmpl);

// Fingers drawn at random from the seed space.
PopulationResult evaluatePopulation(const PopulationSetup& setup);

// Fingers named as tests and clients name them: person keys "k<batch>-0-<n>" for batches
// 1..setup.fingers / perBatch and n = 0..perBatch-1, finger n mod 10.
PopulationResult evaluateNumberedKeys(const PopulationSetup& setup, int perBatch);

// The same over any list of finger seeds.
PopulationResult evaluateFingers(const std::vector<uint64_t>& fingers, const PopulationSetup& setup);

}  // namespace readersim
