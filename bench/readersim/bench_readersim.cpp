// Measures ReaderSim.dll where identification spends its time:
//   compare_per_second       TemplateMatcher.Compare through IDispatch::Invoke by DISPID, one
//                            feature set against a gallery of stored templates (1:N)
//   compare_core_per_second  the same comparisons on the C++ matcher directly
//   import_template_us       FingerprintTemplate.ImportTemplate through IDispatch::Invoke
//   false_match_rate, false_non_match_rate  over 1,000 synthetic fingers (core)
//   numbered_keys_false_matches  keys "k<batch>-0-<n>" (finger n mod 10), 30 batches of 40, every
//                            template against a touch of every other key
//   touch_ms                 one touch at native size: its picture drawn and its minutiae found
//   master_ms                growing a finger's master pattern (once per finger, then kept)
#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "ReaderSim.h"
#include "matcher.h"
#include "population.h"
#include "prng.h"
#include "reader/compare_arguments.h"
#include "reader/reader_sdk.h"
#include "support/event_sink.h"
#include "template_format.h"

using Microsoft::WRL::ComPtr;
using namespace readersim;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

DISPID dispidOf(IDispatch* obj, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    obj->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// The feature set of one touch, from a verification operation as the library gets it.
ComPtr<IDispatch> captureFeatures(const wchar_t* person, long finger) {
    ComPtr<IReaderSimControl> control;
    ComPtr<IVerificationOperation> op;
    if (FAILED(CoCreateInstance(CLSID_Control, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control))) ||
        FAILED(CoCreateInstance(CLSID_VerificationOperation, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&op))))
        return nullptr;
    control->Reset();
    ComPtr<IDispatch> done;
    test::EventSink sink(DIID__IVerificationOperationEvents);
    sink.onEvent = [&](DISPID id, DISPPARAMS* p) {
        if (id == vantor::reader::kDone && p && p->cArgs == 1 && p->rgvarg[0].vt == VT_DISPATCH)
            done = p->rgvarg[0].pdispVal;
    };
    if (FAILED(sink.Connect(op.Get()))) return nullptr;
    VARIANT none;
    VariantInit(&none);
    V_VT(&none) = VT_ERROR;
    V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
    LONG r = 0;
    op->StartOperation(none, &r);
    BSTR key = SysAllocString(person);
    control->Present(key, finger, 0, 0);
    SysFreeString(key);
    test::PumpPending();
    return done;
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int rc = 0;
    {
        // A gallery of templates, enrolled in the core and stored as the library stores them.
        const int galleryCount = 1000;
        std::vector<std::vector<uint8_t>> stored;
        std::vector<PreparedSet> prepared(galleryCount);
        for (int g = 0; g < galleryCount; ++g) {
            MinutiaSet t;
            enrollFinger(fingerSeed(u"person" + std::u16string(1, static_cast<char16_t>(u'A' + g % 26)) +
                                        std::u16string(1, static_cast<char16_t>(u'a' + g / 26)),
                                    g % 10),
                         4, t);
            stored.push_back(serializeTemplate(t));
            prepare(t, prepared[g]);
        }
        std::vector<ComPtr<IDispatch>> templates(galleryCount);
        std::vector<VARIANT> data(galleryCount);
        for (int g = 0; g < galleryCount; ++g) {
            if (FAILED(CoCreateInstance(CLSID_FingerprintTemplate, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(&templates[g])))) {
                std::fprintf(stderr, "bench_readersim: ReaderSim.dll is not registered\n");
                return 1;
            }
            VariantInit(&data[g]);
            V_VT(&data[g]) = VT_ARRAY | VT_UI1;
            V_ARRAY(&data[g]) = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(stored[g].size()));
            memcpy(V_ARRAY(&data[g])->pvData, stored[g].data(), stored[g].size());
        }

        // ImportTemplate through IDispatch::Invoke, as the library restores every candidate row.
        const DISPID importId = dispidOf(templates[0].Get(), L"ImportTemplate");
        const int importRounds = 200000;
        long failures = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < importRounds; ++i) {
            int g = i % galleryCount;
            DISPPARAMS params{&data[g], nullptr, 1, 0};
            VARIANT result;
            VariantInit(&result);
            templates[g]->Invoke(importId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                 nullptr);
            failures += result.lVal != 0;
        }
        auto t1 = Clock::now();
        double importUs = seconds(t0, t1) * 1e6 / importRounds;

        // Compare through IDispatch::Invoke by DISPID: one presented finger against the gallery.
        ComPtr<IDispatch> features = captureFeatures(L"personAa", 0);
        ComPtr<IDispatch> matcher;
        if (!features ||
            FAILED(CoCreateInstance(CLSID_TemplateMatcher, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&matcher)))) {
            std::fprintf(stderr, "bench_readersim: no feature set\n");
            return 1;
        }
        const DISPID compareId = dispidOf(matcher.Get(), L"Compare");
        // The arguments as the library sets them up (each call's score and threshold are
        // released at the end).
        vantor::reader::CompareArguments arguments(features.Get());
        const int compareRounds = 300000;
        long matches = 0;
        t0 = Clock::now();
        for (int i = 0; i < compareRounds; ++i) {
            arguments.Prepare(templates[i % galleryCount].Get());
            DISPPARAMS params{arguments.LastFirst(), nullptr, arguments.kCount, 0};
            VARIANT result;
            VariantInit(&result);
            matcher->Invoke(compareId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr);
            failures += result.lVal != 0;
            matches += arguments.Verified();
        }
        t1 = Clock::now();
        double comparePerSecond = compareRounds / seconds(t0, t1);

        // The same comparisons on the core.
        PreparedSet probe;
        {
            Impression imp;
            makeImpression(*sharedMaster(fingerSeed(u"personAa", 0)), 1, 0, imp);
            prepare(imp.minutiae, probe);
        }
        long coreMatches = 0;
        t0 = Clock::now();
        for (int i = 0; i < compareRounds; ++i) coreMatches += compare(prepared[i % galleryCount], probe).verified;
        t1 = Clock::now();
        double corePerSecond = compareRounds / seconds(t0, t1);

        PopulationSetup setup;
        setup.fingers = 1000;
        setup.genuinePerFinger = 5;
        setup.impostorsPerTemplate = 120;
        PopulationResult pop = evaluatePopulation(setup);
        PopulationSetup keySetup;
        keySetup.fingers = 1200;
        keySetup.genuinePerFinger = 1;
        keySetup.impostorsPerTemplate = 0;
        PopulationResult keys = evaluateNumberedKeys(keySetup, 40);

        // One touch, and one master, as the simulated world makes them.
        const int touches = 50, masters = 10;
        MasterPattern master;
        Impression touch;
        t0 = Clock::now();
        for (int i = 0; i < masters; ++i) makeMaster(fingerSeed(u"master" + std::u16string(1, u'a' + i), 1), master);
        t1 = Clock::now();
        double masterMs = seconds(t0, t1) * 1e3 / masters;
        t0 = Clock::now();
        for (int i = 0; i < touches; ++i) makeImpression(master, static_cast<uint64_t>(i) + 1, 0, touch);
        t1 = Clock::now();
        double touchMs = seconds(t0, t1) * 1e3 / touches;

        std::printf("compare_per_second: %.0f\n", comparePerSecond);
        std::printf("compare_core_per_second: %.0f\n", corePerSecond);
        std::printf("import_template_us: %.3f\n", importUs);
        std::printf("false_match_rate: %g\n", pop.falseMatchRate());
        std::printf("false_non_match_rate: %g\n", pop.falseNonMatchRate());
        std::printf("numbered_keys_false_matches: %ld\n", keys.falseMatches);
        std::printf("touch_ms: %.2f\n", touchMs);
        std::printf("master_ms: %.1f\n", masterMs);
        std::fprintf(stderr,
                     "bench_readersim: gallery %d, genuine hits %ld (COM) %ld (core), failures %ld; population "
                     "%ld genuine, %ld impostor comparisons, max impostor pairs %d, min genuine pairs %d; "
                     "numbered keys %ld impostor comparisons, max pairs %d, %ld of %ld genuine missed\n",
                     galleryCount, matches / (compareRounds / galleryCount),
                     coreMatches / (compareRounds / galleryCount), failures, pop.genuine, pop.impostor,
                     pop.maxImpostorPaired, pop.minGenuinePaired, keys.impostor, keys.maxImpostorPaired,
                     keys.falseNonMatches, keys.genuine);
        for (VARIANT& v : data) VariantClear(&v);
        rc = failures == 0 ? 0 : 1;
    }
    CoUninitialize();
    return rc;
}
