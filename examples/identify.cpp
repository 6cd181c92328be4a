// Identifies one finger against every finger stored in an SQLite file (for example by
// example_enroll) with clsFPVerification: each matching row is reported, then one status.
//   scripts/wine example_identify.exe /path/fingers.db [person] [finger 0-9] ["filter criteria"]
// person and finger say whose finger the simulated reader presents (default: the enroll
// example's right index); a filter such as "ID = 'example person'" narrows the candidates.
// Exit code 0 when the finger was found, 1 when not, 2 or 3 for a usage or set-up error.
#include "demo/client.h"

#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: example_identify <SQLite file> [person] [finger] [filter]\n");
        return 2;
    }
    const std::wstring person = argc > 2 ? argv[2] : L"example person";
    const long finger = argc > 3 ? wcstol(argv[3], nullptr, 10) : static_cast<long>(Fn_RightIndex);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code = 1;
    {
        StatusConnection connected = sc_Fail;
        HRESULT hr = sample::OpenConnection(std::wstring(L"Driver=SQLite3;Database=") + argv[1], &connected);
        if (FAILED(hr) || connected != sc_Success) {
            fwprintf(stderr, L"example_identify: %ls\n", FAILED(hr) ? sample::ErrorText(hr).c_str() : L"sc_Fail");
            CoUninitialize();
            return 3;
        }
        // The object reads a snapshot of the table when it is created (and again at FPRefresh).
        sample::ComPtr<_clsFPVerification> identifier;
        CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&identifier));
        if (argc > 4) sample::SetFilter(identifier.Get(), argv[4]);

        long status = -1;
        sample::EventSink sink(DIID___clsFPVerification, [&](DISPID event, DISPPARAMS* params) {
            if (event == DISPID_FPVerificationID)  // (ID, FingerNr): one per matching row, in ID order
                wprintf(L"  match: %ls, %ls finger\n", sample::TextArgument(params, 0).c_str(),
                        sample::FingerName(sample::NumberArgument(params, 1)));
            if (event == DISPID_FPVerificationStatus) status = sample::NumberArgument(params, 0);
        });
        sink.Connect(identifier.Get());

        sample::SimulatedReader reader;
        wprintf(L"presenting the %ls finger of %ls\n", sample::FingerName(finger), person.c_str());
        identifier->FPVerification();
        if (status == -1) {
            if (reader.Available())
                reader.Present(person, finger);
            else
                wprintf(L"  touch the reader\n");
            sample::PumpUntil([&] { return status != -1; }, reader.Available() ? 10000 : 60000);
        }
        wprintf(L"%ls: ", sample::VerificationStatusName(status));
        switch (status) {
        case v_OK:
            wprintf(L"one stored finger matches\n");
            break;
        case v_MultiplelMatch:
            wprintf(L"several stored fingers match: the matches above\n");
            break;
        case v_NotFound:
            wprintf(L"no stored finger matches\n");
            break;
        case v_VerFailed:
            wprintf(L"the capture failed, or a stored template could not be read\n");
            break;
        case v_NoDevice:
            wprintf(L"no reader attached, or it was removed\n");
            break;
        default:
            wprintf(L"no outcome in time\n");
            break;
        }
        code = status == v_OK || status == v_MultiplelMatch ? 0 : 1;
    }
    CoUninitialize();
    return code;
}
