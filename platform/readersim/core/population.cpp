#include "population.h"

#include <algorithm>
#include <memory>

#include "prng.h"

namespace readersim {

bool enrollFinger(uint64_t fingerSeed, int samplesNeeded, MinutiaSet& tmpl) {
  MasterPattern master;
  makeMaster(fingerSeed, master);
  auto samples = std::make_unique<MinutiaSet[]>(samplesNeeded);
  auto imp = std::make_unique<Impression>();
  for (int s = 0; s < samplesNeeded; ++s) {
    makeImpression(master, static_cast<uint64_t>(s) + 1, 0, *imp);
    samples[s] = imp->minutiae;
  }
  return buildTemplate(samples.get(), samplesNeeded, tmpl);
}

PopulationResult evaluatePopulation(const PopulationSetup& setup) {
  PopulationResult result;
  const int n = setup.fingers;
  std::vector<uint64_t> seeds(n);
  Rng rng(setup.seed);
  for (auto& s : seeds) s = rng.next();

  std::vector<PreparedSet> templates(n);
  // Touches never used for enrollment: one probe per finger for the impostor side.
  std::vector<PreparedSet> probes(n);
  auto master = std::make_unique<MasterPattern>();
  auto imp = std::make_unique<Impression>();
  auto tmpl = std::make_unique<MinutiaSet>();
  const uint64_t firstProbe = 1000;
  for (int f = 0; f < n; ++f) {
    enrollFinger(seeds[f], setup.samplesNeeded, *tmpl);
    prepare(*tmpl, templates[f]);
    makeMaster(seeds[f], *master);
    for (int g = 0; g < setup.genuinePerFinger; ++g) {
      makeImpression(*master, firstProbe + static_cast<uint64_t>(g), 0, *imp);
      PreparedSet probe;
      prepare(imp->minutiae, probe);
      if (g == 0) probes[f] = probe;
      MatchResult r = compare(templates[f], probe);
      ++result.genuine;
      result.falseNonMatches += !r.verified;
      result.minGenuinePaired = std::min(result.minGenuinePaired, r.paired);
    }
  }
  for (int f = 0; f < n; ++f) {
    for (int k = 1; k <= setup.impostorsPerTemplate; ++k) {
      int other = (f + k * 7919) % n;
      if (other == f) continue;
      MatchResult r = compare(templates[f], probes[other]);
      ++result.impostor;
      result.falseMatches += r.verified;
      result.maxImpostorPaired = std::max(result.maxImpostorPaired, r.paired);
    }
  }
  return result;
}

}  // namespace readersim
