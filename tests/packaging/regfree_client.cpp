// A client that uses VantorSDK.dll without registration: its application manifest (a resource of
// this program) names the VantorSDK assembly, whose manifest lies beside the DLL in this
// program's folder. Run in a prefix where only the stand-ins are registered:
//   regfree_client.exe <SQLite file with Fingerprint_T> <ID to enroll>
//   regfree_client.exe --other-apartment
// The first checks its list of the classes against the type library of the DLL it loads, creates
// every class by ProgID and by CLSID, calls them early and late bound, and enrolls a finger and
// identifies it with events; the second calls an object from another
// apartment (on its own, since under Wine that call leaves keys in the registry, see
// installer_test.sh). Prints one line per failed check; exit code 0 when none failed.
#include <atomic>
#include <thread>

#include "demo/client.h"
#include "typelib/type_library.h"

namespace {

using sample::Bstr;
using sample::ComPtr;

int failures = 0;

void Check(bool ok, const wchar_t* what) {
    if (!ok) {
        ++failures;
        wprintf(L"FAILED: %ls\n", what);
    }
}

// The classes as this client knows them: name (its ProgID is VantorSDK.<name>), CLSID, default
// interface and events.
const typelib::ListedClass kClasses[] = {
    {L"clsFPRegistration", &CLSID_clsFPRegistration, &IID__clsFPRegistration, &DIID___clsFPRegistration},
    {L"clsFPDatabase", &CLSID_clsFPDatabase, &IID__clsFPDatabase, nullptr},
    {L"clsFPVerification", &CLSID_clsFPVerification, &IID__clsFPVerification, &DIID___clsFPVerification},
    {L"clsFPDevice", &CLSID_clsFPDevice, &IID__clsFPDevice, nullptr},
    {L"clsFPImage", &CLSID_clsFPImage, &IID__clsFPImage, &DIID___clsFPImage},
};

// The list above is the library's: every class of the type library in VantorSDK.dll (the one
// that the activation context gives) with the same CLSID and interfaces.
void CheckClassList() {
    ComPtr<ITypeLib> library;
    Check(SUCCEEDED(typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &library)), L"the DLL's type library");
    if (!library) return;
    for (const std::wstring& difference : typelib::ClassListDifferences(library.Get(), kClasses))
        Check(false, (L"the class list: " + difference).c_str());
}

// A method without arguments that returns a string, called by name through IDispatch.
std::wstring CallByName(IDispatch* object, const wchar_t* name) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return L"(no such name)";
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    std::wstring text = L"(failed)";
    if (SUCCEEDED(
            object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr)) &&
        V_VT(&result) == VT_BSTR)
        text.assign(V_BSTR(&result), SysStringLen(V_BSTR(&result)));
    VariantClear(&result);
    return text;
}

void CreateEveryClass() {
    for (const typelib::ListedClass& c : kClasses) {
        // Under an activation context the CLSID that a ProgID gives may be an alias of the class's
        // own, so the object it makes is checked by its default interface.
        const std::wstring progId = std::wstring(L"VantorSDK.") + c.name;
        CLSID clsid{};
        Check(SUCCEEDED(CLSIDFromProgID(progId.c_str(), &clsid)), progId.c_str());
        ComPtr<IDispatch> byProgId;
        ComPtr<IUnknown> defaultInterface;
        Check(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&byProgId))) &&
                  SUCCEEDED(byProgId->QueryInterface(*c.defaultInterface,
                                                     reinterpret_cast<void**>(defaultInterface.GetAddressOf()))),
              L"create by ProgID");
        ComPtr<IUnknown> early;
        Check(SUCCEEDED(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.defaultInterface,
                                         reinterpret_cast<void**>(early.GetAddressOf()))),
              L"create by CLSID with the default interface");
        // The type information that late binding and the marshaller read comes with the DLL.
        ComPtr<ITypeInfo> info;
        Check(byProgId && SUCCEEDED(byProgId->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)), L"type information");
    }
}

void BindEarlyAndLate(std::wstring* version) {
    ComPtr<_clsFPDevice> device;
    Check(SUCCEEDED(CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device))),
          L"clsFPDevice");
    if (!device) return;
    Bstr early;
    Check(SUCCEEDED(device->SDKVersion(early.Out())) && !early.Text().empty(), L"SDKVersion, early bound");
    DeviceStatus readers = d_None;
    Check(SUCCEEDED(device->DeviceExist(&readers)) && readers == d_Exist, L"DeviceExist, early bound");
    Check(CallByName(device.Get(), L"SDKVersion") == early.Text(), L"SDKVersion, late bound");
    *version = early.Text();
}

void EnrollAndIdentify(const std::wstring& id) {
    sample::SimulatedReader reader;
    Check(reader.Available(), L"the simulated reader (registered stand-in)");
    ComPtr<_clsFPRegistration> enroller;
    Check(SUCCEEDED(CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller))),
          L"clsFPRegistration");
    if (!enroller || !reader.Available()) return;
    long status = -1, samples = 0;
    sample::EventSink enrollEvents(DIID___clsFPRegistration, [&](DISPID event, DISPPARAMS* params) {
        if (event == DISPID_FPRegistrationImage) ++samples;
        if (event == DISPID_FPRegistrationStatus) status = sample::NumberArgument(params, 0);
    });
    Check(SUCCEEDED(enrollEvents.Connect(enroller.Get())), L"connect to __clsFPRegistration");
    sample::StartEnrollment(enroller.Get(), id, Fn_RightIndex);
    for (long i = reader.SamplesNeeded(); i > 0; --i) reader.Present(id, Fn_RightIndex);
    sample::PumpUntil([&] { return status != -1; }, 10000);
    Check(status == r_OK && samples > 0, L"enrollment events: samples, then r_OK");

    ComPtr<_clsFPVerification> identifier;
    Check(SUCCEEDED(
              CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&identifier))),
          L"clsFPVerification");
    if (!identifier) return;
    long verdict = -1;
    std::wstring matched;
    sample::EventSink identifyEvents(DIID___clsFPVerification, [&](DISPID event, DISPPARAMS* params) {
        if (event == DISPID_FPVerificationID) matched = sample::TextArgument(params, 0);
        if (event == DISPID_FPVerificationStatus) verdict = sample::NumberArgument(params, 0);
    });
    Check(SUCCEEDED(identifyEvents.Connect(identifier.Get())), L"connect to __clsFPVerification");
    identifier->FPVerification();
    reader.Present(id, Fn_RightIndex);
    sample::PumpUntil([&] { return verdict != -1; }, 10000);
    Check(verdict == v_OK && matched == id, L"identification events: the enrolled ID, then v_OK");
}

// An object of this apartment called from another one: through the type-library marshaller that
// the assembly manifest names, both through its vtable and through IDispatch.
void CallFromAnotherApartment(const std::wstring& version) {
    ComPtr<_clsFPDevice> device;
    CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device));
    IStream* stream = nullptr;
    Check(device && SUCCEEDED(CoMarshalInterThreadInterfaceInStream(IID__clsFPDevice, device.Get(), &stream)),
          L"marshal _clsFPDevice");
    if (!stream) return;
    std::atomic<bool> done{false};
    std::wstring early, late;
    const DWORD pumping = GetCurrentThreadId();
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            ComPtr<_clsFPDevice> proxy;
            if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID__clsFPDevice,
                                                         reinterpret_cast<void**>(proxy.GetAddressOf())))) {
                Bstr text;
                if (SUCCEEDED(proxy->SDKVersion(text.Out()))) early = text.Text();
                late = CallByName(proxy.Get(), L"SDKVersion");
            }
        }
        CoUninitialize();
        done = true;
        // Wakes the pump, which otherwise sleeps until its next message or its deadline.
        PostThreadMessageW(pumping, WM_NULL, 0, 0);
    });
    // The calls arrive here as messages: this apartment pumps until the other thread is done.
    sample::PumpUntil([&] { return done.load(); }, 20000);
    other.join();
    Check(early == version, L"SDKVersion from another apartment, early bound");
    Check(late == version, L"SDKVersion from another apartment, late bound");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool otherApartment = argc == 2 && std::wstring(argv[1]) == L"--other-apartment";
    if (argc != 3 && !otherApartment) {
        fwprintf(stderr, L"usage: regfree_client <SQLite file> <ID> | --other-apartment\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    if (otherApartment) {
        std::wstring version;
        BindEarlyAndLate(&version);
        CallFromAnotherApartment(version);
    } else {
        // First the thread's connection: an enrollment object cannot be created without it.
        StatusConnection connected = sc_Fail;
        Check(SUCCEEDED(sample::OpenConnection(std::wstring(L"Driver=SQLite3;Database=") + argv[1], &connected)) &&
                  connected == sc_Success,
              L"ActiveConnection");
        CheckClassList();
        CreateEveryClass();
        std::wstring version;
        BindEarlyAndLate(&version);
        EnrollAndIdentify(argv[2]);
    }
    CoUninitialize();
    wprintf(failures ? L"regfree_client: %d checks failed\n" : L"regfree_client: ok\n", failures);
    return failures ? 1 : 0;
}
