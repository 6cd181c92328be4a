// clsFPDatabase.ActiveConnection and what its results mean.
//   scripts/wine example_connection.exe "<connection string>"
// for example "Driver=SQLite3;Database=/path/fingers.db" (a table made by example_create_table).
//
// - sc_Success: the connection is open; the enrollment and identification objects that this
//   thread creates from now on use it.
// - sc_Fail: the open call returned but the connection is not open.
// - a failed call (an HRESULT with error information): the string is wrong or the database cannot
//   be reached (after 25 seconds). The thread is then left with that unopened connection: new
//   enrollment objects cannot be created until a later call succeeds.
// - Each thread has its own connection: a thread that never called ActiveConnection has none.
// Exit code 0 when the library behaves as described.
#include <thread>

#include "demo/client.h"

namespace {

HRESULT CreateEnroller() {
    sample::ComPtr<_clsFPRegistration> enroller;
    return CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller));
}

bool Report(const wchar_t* what, bool asExpected) {
    wprintf(L"%ls %ls\n", asExpected ? L"  " : L"!!", what);
    return asExpected;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: example_connection \"<connection string>\"\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    bool ok = true;
    {
        StatusConnection status = sc_Fail;
        HRESULT hr = sample::OpenConnection(argv[1], &status);
        wprintf(L"ActiveConnection(your string): %ls\n", FAILED(hr)             ? sample::ErrorText(hr).c_str()
                                                         : status == sc_Success ? L"sc_Success"
                                                                                : L"sc_Fail");
        ok &= Report(L"open: an enrollment object can be created",
                     SUCCEEDED(hr) && status == sc_Success && SUCCEEDED(CreateEnroller()));

        // Another thread has a connection slot of its own, empty until it calls ActiveConnection.
        HRESULT other = S_OK;
        std::thread thread([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            other = CreateEnroller();
            CoUninitialize();
        });
        thread.join();
        ok &= Report(L"another thread without its own ActiveConnection cannot create one", FAILED(other));

        // A string that cannot be opened: the call fails with the data-access error, which never
        // repeats the password.
        hr = sample::OpenConnection(L"Driver=SQLite3;Database=/nonexistent-folder/none.db;Pwd=secret", &status);
        const std::wstring error = FAILED(hr) ? sample::ErrorText(hr) : L"";
        wprintf(L"ActiveConnection(a file in a missing folder): %ls\n", FAILED(hr) ? error.c_str() : L"succeeded");
        ok &= Report(L"it fails, without the password in its text",
                     FAILED(hr) && error.find(L"secret") == std::wstring::npos);
        ok &= Report(L"and the thread's slot now holds that unopened connection", FAILED(CreateEnroller()));

        hr = sample::OpenConnection(argv[1], &status);
        ok &= Report(L"a new successful call makes the thread usable again",
                     SUCCEEDED(hr) && status == sc_Success && SUCCEEDED(CreateEnroller()));
    }
    CoUninitialize();
    return ok ? 0 : 1;
}
