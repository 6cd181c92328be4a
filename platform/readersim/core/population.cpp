/*
 * Turns a list of finger seeds into error counts in two threaded passes. The first builds a
 * template and a probe per finger and tallies genuine comparisons; the second compares each
 * template with probes of other fingers. Both passes share the templates and probes vectors,
 * indexed by finger, while tallies go to one slot per thread and are merged at the end. The second
 * pass has to wait until the first has joined, since it reads what other threads wrote.
 */
#include "population.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "prng.h"

namespace readersim {

bool enrollFinger(uint64_t fingerSeed, int samplesNeeded, MinutiaSet& tmpl) {
  std::shared_ptr<const MasterPattern> master = sharedMaster(fingerSeed);
  auto samples = std::make_unique<MinutiaSet[]>(samplesNeeded);
  auto imp = std::make_unique<Impression>();
  for (int s = 0; s < samplesNeeded; ++s) {
    makeImpression(*master, static_cast<uint64_t>(s) + 1, 0, *imp);
    samples[s] = imp->minutiae;
  }
  return buildTemplate(samples.get(), samplesNeeded, tmpl);
}

// The seeds depend on setup.seed and setup.fingers alone, so a run can be repeated over the same
// fingers with another thread count.
PopulationResult evaluatePopulation(const PopulationSetup& setup) {
  std::vector<uint64_t> seeds(setup.fingers);
  Rng rng(setup.seed);
  for (auto& s : seeds) s = rng.next();
  return evaluateFingers(seeds, setup);
}

// Takes whole batches: with fingers = 1000 and perBatch = 300 it stops after three batches, 900
// keys. perBatch must be positive, or seeds would not grow and the loop would not end.
PopulationResult evaluateNumberedKeys(const PopulationSetup& setup, int perBatch) {
  std::vector<uint64_t> seeds;
  for (int batch = 1; static_cast<int>(seeds.size()) + perBatch <= setup.fingers; ++batch)
    for (int n = 0; n < perBatch; ++n) {
      char key[32];
      std::snprintf(key, sizeof key, "k%d-0-%d", batch, n);
      seeds.push_back(fingerSeed(std::string_view(key), n % 10));
    }
  return evaluateFingers(seeds, setup);
}

PopulationResult evaluateFingers(const std::vector<uint64_t>& seeds, const PopulationSetup& setup) {
  const int n = static_cast<int>(seeds.size());
  std::vector<PreparedSet> templates(n);
  // Touches never used for enrollment: one probe per finger for the impostor side.
  std::vector<PreparedSet> probes(n);
  // Enrollment uses touches 1..samplesNeeded, so the two ranges stay apart while samplesNeeded is
  // below 1000.
  const uint64_t firstProbe = 1000;
  // At least one even for an empty list, so that parts[0] exists and the stride is not zero.
  const int threads = std::max(1, std::min(setup.threads, n));
  std::vector<PopulationResult> parts(threads);
  // Fingers are independent: each thread takes every threads-th of them. Masters are made here,
  // not kept: a population is larger than the cache.
  auto enrollAndVerify = [&](int part) {
    PopulationResult& result = parts[part];
    auto master = std::make_unique<MasterPattern>();
    auto imp = std::make_unique<Impression>();
    auto samples = std::make_unique<MinutiaSet[]>(setup.samplesNeeded);
    auto tmpl = std::make_unique<MinutiaSet>();
    for (int f = part; f < n; f += threads) {
      makeMaster(seeds[f], *master);
      for (int s = 0; s < setup.samplesNeeded; ++s) {
        makeImpression(*master, static_cast<uint64_t>(s) + 1, 0, *imp);
        samples[s] = imp->minutiae;
      }
      buildTemplate(samples.get(), setup.samplesNeeded, *tmpl);
      prepare(*tmpl, templates[f]);
      // Runs once even when genuinePerFinger is 0, because the impostor pass needs probes[f]; the
      // break below then skips the genuine tally.
      for (int g = 0; g < std::max(setup.genuinePerFinger, 1); ++g) {
        makeImpression(*master, firstProbe + static_cast<uint64_t>(g), 0, *imp);
        PreparedSet probe;
        prepare(imp->minutiae, probe);
        if (g == 0) probes[f] = probe;
        if (g >= setup.genuinePerFinger) break;
        MatchResult r = compare(templates[f], probe);
        ++result.genuine;
        result.falseNonMatches += !r.verified;
        result.minGenuinePaired = std::min(result.minGenuinePaired, r.paired);
      }
    }
  };
  auto impostors = [&](int part) {
    PopulationResult& result = parts[part];
    const int others = setup.impostorsPerTemplate > 0 ? std::min(setup.impostorsPerTemplate, n - 1) : n - 1;
    for (int f = part; f < n; f += threads)
      for (int k = 1; k <= others; ++k) {
        // The stride scatters the partners: with n = 1000 and f = 0, k = 1 gives 919 and k = 2
        // gives 838.
        int other = setup.impostorsPerTemplate > 0 ? static_cast<int>((f + static_cast<long>(k) * 7919) % n)
                                                   : (f + k) % n;
        if (other == f) continue;
        MatchResult r = compare(templates[f], probes[other]);
        ++result.impostor;
        result.falseMatches += r.verified;
        result.maxImpostorPaired = std::max(result.maxImpostorPaired, r.paired);
      }
  };
  auto runAll = [&](auto&& work) {
    std::vector<std::thread> pool;
    // The calling thread works as part 0, so one thread fewer is started.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& t : pool) t.join();
  };
  runAll(enrollAndVerify);
  runAll(impostors);
  PopulationResult result;
  for (const PopulationResult& p : parts) {
    result.genuine += p.genuine;
    result.falseNonMatches += p.falseNonMatches;
    result.impostor += p.impostor;
    result.falseMatches += p.falseMatches;
    result.maxImpostorPaired = std::max(result.maxImpostorPaired, p.maxImpostorPaired);
    result.minGenuinePaired = std::min(result.minGenuinePaired, p.minGenuinePaired);
  }
  return result;
}

}  // namespace readersim
