// Enrolls two fingers of one person (right and left index) into an SQLite file with
// clsFPRegistration, and prints each outcome.
//   scripts/wine example_create_table.exe "Driver=SQLite3;Database=/path/fingers.db"   (once)
//   scripts/wine example_enroll.exe /path/fingers.db [ID]
// Exit code 0 when both fingers are in the table afterwards (enrolled now or before).
//
// The enrollment object stores into the connection that clsFPDatabase.ActiveConnection opened
// on this thread; its events arrive while this thread pumps messages. On the simulated reader the
// example presents the touches itself; on a real reader the person touches it until it is done.
#include "demo/client.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: example_enroll <SQLite file> [ID]\n");
        return 2;
    }
    const std::wstring id = argc > 2 ? argv[2] : L"example person";
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code = 0;
    {
        StatusConnection connected = sc_Fail;
        HRESULT hr = sample::OpenConnection(std::wstring(L"Driver=SQLite3;Database=") + argv[1], &connected);
        sample::ComPtr<_clsFPRegistration> enroller;
        if (SUCCEEDED(hr) && connected == sc_Success)
            hr = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller));
        if (FAILED(hr) || connected != sc_Success) {
            fwprintf(stderr, L"example_enroll: %ls\n", FAILED(hr) ? sample::ErrorText(hr).c_str() : L"sc_Fail");
            CoUninitialize();
            return 3;
        }

        long status = -1;
        sample::EventSink sink(DIID___clsFPRegistration, [&](DISPID event, DISPPARAMS* params) {
            if (event == DISPID_FPRegistrationImage)
                wprintf(L"  sample captured, accepted so far: %ld\n", sample::NumberArgument(params, 0));
            if (event == DISPID_FPRegistrationStatus) status = sample::NumberArgument(params, 0);
        });
        sink.Connect(enroller.Get());
        sample::SimulatedReader reader;

        for (long finger : {Fn_RightIndex, Fn_LeftIndex}) {
            status = -1;
            wprintf(L"%ls, %ls finger:\n", id.c_str(), sample::FingerName(finger));
            sample::StartEnrollment(enroller.Get(), id, finger);
            if (status == -1) {  // the capture started: the outcome comes with the touches
                if (reader.Available())
                    for (long i = reader.SamplesNeeded(); i > 0; --i) reader.Present(id, finger);
                else
                    wprintf(L"  touch the reader with that finger until it is done\n");
                sample::PumpUntil([&] { return status != -1; }, reader.Available() ? 10000 : 60000);
            }
            wprintf(L"  %ls: ", sample::RegistrationStatusName(status));
            switch (status) {
            case r_OK:
                wprintf(L"stored as a new row of Fingerprint_T\n");
                break;
            case r_FpIdAlreadyExist:
                wprintf(L"this ID and finger are stored already\n");
                break;
            case r_NoDevice:
                wprintf(L"no reader attached, or it was removed\n");
                break;
            case r_WrongFingerNr:
                wprintf(L"the finger number is not 0 to 9\n");
                break;
            case r_RegFailed:
                wprintf(L"the capture or the database failed; nothing was stored\n");
                break;
            default:
                wprintf(L"no outcome in time\n");
                break;
            }
            if (status != r_OK && status != r_FpIdAlreadyExist) code = 1;
        }
    }
    CoUninitialize();
    return code;
}
