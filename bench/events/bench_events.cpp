// bench_events.exe [--identifications N]
// The cost of an event raised to the client's sinks, seen from the client. An identification
// object over an empty table runs N identifications (default 2,000) with 1 and with 4 sinks
// connected, in interleaved rounds. For each, the touch is presented and messages are
// delivered until the first sink has seen FPVerificationImage; t0 is taken then, before the
// Done message; t1 is stamped by the last sink when FPVerificationStatus reaches it. With no
// candidate row the time between is the reader's Done reaching the library, an empty matching
// loop and the one status event to every sink. Each sink stamps the time it is called, so the
// spacing of consecutive sinks within one event measures one sink call of the raise loop.
//   event_us_1_sink, event_us_4_sinks   median Done-to-status time, 1 and 4 sinks
//   event_us_per_extra_sink            (4 sinks - 1 sink) / 3
//   event_sink_call_us                 mean spacing of consecutive sinks within one event
// The sample pictures are one pixel: at full size the stand-in renders each for milliseconds.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VantorSDK.h"
#include "bench_common.h"

using namespace bench;

namespace {

constexpr int kRounds = 10;

}  // namespace

int main(int argc, char** argv) {
    long identifications = 2000;
    if (argc == 3 && std::string(argv[1]) == "--identifications")
        identifications = std::atol(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "usage: bench_events [--identifications N]\n");
        return 2;
    }
    const long perRound = std::max(1L, identifications / kRounds / 2);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = 1;
    {
        const std::wstring connection = L"Driver=SQLite3;Database=" + HostPathNextToProgram(L"bench_events.db");
        Odbc odbc;
        World world;
        ComPtr<_clsFPVerification> object;
        if (!world.Available()) {
            std::fprintf(stderr, "bench_events: ReaderSim.dll is not registered (scripts/wine --up)\n");
        } else if (!odbc.Connect(connection) || !odbc.Run(L"DROP TABLE IF EXISTS Fingerprint_T") ||
                   !odbc.Run(CreateTableSql(odbc, L"Fingerprint_T")) || !ConnectLibrary(connection) ||
                   FAILED(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_PPV_ARGS(&object)))) {
            std::fprintf(stderr, "bench_events: the identification object could not be set up\n");
        } else {
            world.Reset();
            object->put_PictureSampleWidth(15);
            object->put_PictureSampleHeight(15);
            std::array<EventSink, 4> sinks{EventSink(DIID___clsFPVerification), EventSink(DIID___clsFPVerification),
                                           EventSink(DIID___clsFPVerification), EventSink(DIID___clsFPVerification)};
            std::array<Clock::time_point, 4> stamps;
            size_t connected = 0;
            bool imageSeen = false, statusSeen = false;
            double spacing = 0;
            long spaced = 0;
            for (size_t s = 0; s < sinks.size(); ++s) {
                sinks[s].onEvent = [&, s](DISPID id, DISPPARAMS*) {
                    stamps[s] = Clock::now();
                    if (s > 0) {
                        spacing += Seconds(stamps[s - 1], stamps[s]);
                        ++spaced;
                    }
                    if (id == vantor::kFPVerificationImage && s == 0) imageSeen = true;
                    if (id == vantor::kFPVerificationStatus && s + 1 == connected) statusSeen = true;
                };
            }
            const std::array<size_t, 2> counts{1, 4};
            std::array<std::vector<double>, 2> times;
            rc = 0;
            for (int round = 0; rc == 0 && round < kRounds; ++round) {
                for (size_t c = 0; rc == 0 && c < counts.size(); ++c) {
                    connected = counts[c];
                    for (size_t s = 0; s < connected; ++s)
                        if (FAILED(sinks[s].Connect(object.Get()))) rc = 1;
                    for (long i = 0; rc == 0 && i < perRound; ++i) {
                        imageSeen = statusSeen = false;
                        object->FPVerification();
                        world.Present(L"bench-events", 1, 0, 1);
                        if (!PumpUntil([&] { return imageSeen; }, 10000)) rc = 1;
                        const auto start = Clock::now();
                        if (!PumpUntil([&] { return statusSeen; }, 10000)) rc = 1;
                        times[c].push_back(Seconds(start, stamps[connected - 1]));
                    }
                    for (size_t s = 0; s < connected; ++s) sinks[s].Disconnect();
                }
            }
            if (rc == 0) {
                const double one = Median(times[0]), four = Median(times[1]);
                Figure("event_us_1_sink", one * 1e6, 3);
                Figure("event_us_4_sinks", four * 1e6, 3);
                Figure("event_us_per_extra_sink", (four - one) / 3 * 1e6, 3);
                Figure("event_sink_call_us", spaced ? spacing / double(spaced) * 1e6 : 0.0, 3);
            } else {
                std::fprintf(stderr, "bench_events: an identification did not end\n");
            }
        }
        if (rc) std::fprintf(stderr, "bench_events: failed\n");
    }
    CoUninitialize();
    return rc;
}
