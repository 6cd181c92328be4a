// Measures the core on the host: accuracy over a population and the speed of Compare and of
// parsing a stored template. Usage: readersim_core_check [fingers] [impostors per template]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "matcher.h"
#include "population.h"
#include "template_format.h"

using namespace readersim;

// Prints error rates over a generated population, then times three loops of 200000 rounds: one
// genuine pair, one feature set against 1000 templates, and parsing one serialized template. The
// template and impression made for the first loop are used again by the later ones, so they must
// be built first. Each loop sums its results and prints the sum, which keeps the work from being
// optimized away as unused.
int main(int argc, char** argv) {
    PopulationSetup setup;
    if (argc > 1) setup.fingers = std::atoi(argv[1]);
    if (argc > 2) setup.impostorsPerTemplate = std::atoi(argv[2]);
    auto t0 = std::chrono::steady_clock::now();
    PopulationResult r = evaluatePopulation(setup);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("genuine %ld fnm %ld (%.4f) min paired %d\n", r.genuine, r.falseNonMatches, r.falseNonMatchRate(),
                r.minGenuinePaired);
    std::printf("impostor %ld fm %ld (%.2e) max paired %d\n", r.impostor, r.falseMatches, r.falseMatchRate(),
                r.maxImpostorPaired);
    std::printf("population run %.2f s\n", std::chrono::duration<double>(t1 - t0).count());

    MinutiaSet tmpl;
    enrollFinger(42, 4, tmpl);
    // The same number, 42, as the enrolled template, so that the pair is genuine.
    MasterPattern master;
    makeMaster(42, master);
    Impression imp;
    makeImpression(master, 77, 0, imp);
    PreparedSet pt, pf;
    prepare(tmpl, pt);
    // Both sides are prepared outside the timed loop, so only compare is measured.
    prepare(imp.minutiae, pf);
    const int rounds = 200000;
    int hits = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) hits += compare(pt, pf).verified;
    t1 = std::chrono::steady_clock::now();
    std::printf("template %d minutiae, feature set %d; genuine compare_per_second %.0f (%d)\n", tmpl.count,
                imp.minutiae.count, rounds / std::chrono::duration<double>(t1 - t0).count(), hits);
    // 1:N as identification runs it: one feature set against many templates, nearly all of others.
    std::vector<PreparedSet> gallery(1000);
    for (size_t g = 0; g < gallery.size(); ++g) {
        MinutiaSet t;
        // Uses 1000 to 1999, never the 42 of the feature set.
        enrollFinger(1000 + g, 4, t);
        prepare(t, gallery[g]);
    }
    hits = 0;
    t0 = std::chrono::steady_clock::now();
    // The index wraps round, so each template is compared 200000 / 1000 = 200 times.
    for (int i = 0; i < rounds; ++i) hits += compare(gallery[i % gallery.size()], pf).verified;
    t1 = std::chrono::steady_clock::now();
    std::printf("1:N compare_per_second %.0f (%d)\n", rounds / std::chrono::duration<double>(t1 - t0).count(), hits);
    auto bytes = serializeTemplate(tmpl);
    PreparedSet parsed;
    t0 = std::chrono::steady_clock::now();
    int ok = 0;
    // Counts the parses that succeed; it equals rounds when none fails.
    for (int i = 0; i < rounds; ++i) ok += parseTemplate(bytes.data(), bytes.size(), parsed) == kTemplateOk;
    t1 = std::chrono::steady_clock::now();
    std::printf("parse_template_us %.3f (%d)\n", std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds,
                ok);
    return 0;
}
