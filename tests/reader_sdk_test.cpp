// The library against the reader SDK as a vendor may ship it: the stand-in's test-only variants,
// each revealing the operations' event interface in one way only, carrying its event arguments in
// another form, or registered free-threaded (reached through a proxy); an SDK whose operations
// name no event interface; and no SDK at all. The stand-in's registration is changed here, so the
// program runs alone (RUN_SERIAL in tests/CMakeLists.txt) and puts it back as it found it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderSim.h"
#include "VantorSDK.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/event_recorder.h"
#include "support/library.h"
#include "support/reader_world.h"

namespace {

using test::Bstr;
using test::EventRecorder;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The stand-in's control object through its own interface: the variants and the registration
// are its test-only members.
ComPtr<IReaderSimControl> Control() {
    ComPtr<IReaderSimControl> control;
    CoCreateInstance(CLSID_Control, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control));
    return control;
}

HRESULT RegisterOperations(IReaderSimControl* control, const wchar_t* threadingModel, TypeLibEntry typeLib) {
    Bstr model(threadingModel);
    return control->RegisterOperations(model.Get(), typeLib);
}

// Counts the client events that arrive on another thread than the one that made the objects.
struct ThreadCheck {
    DWORD owner = GetCurrentThreadId();
    int elsewhere = 0;
    void Watch(EventRecorder& events) {
        events.onEvent = [this](DISPID, DISPPARAMS*) {
            if (GetCurrentThreadId() != owner) ++elsewhere;
        };
    }
};

struct SdkShape {
    const char* name;
    SdkVariantKind variant;
    const wchar_t* threadingModel;
    TypeLibEntry typeLib;
};

const SdkShape kShapes[] = {
    {"Complete", sdkComplete, L"Apartment", tlNone},
    {"ClassInfo2Only", sdkClassInfo2Only, L"Apartment", tlNone},
    {"ClassInfoOnly", sdkClassInfoOnly, L"Apartment", tlNone},
    {"TypeLibOfTheClassVersion", sdkTypeLibOnly, L"Apartment", tlWithVersion},
    {"TypeLibOfTheHighestVersion", sdkTypeLibOnly, L"Apartment", tlWithoutVersion},
    {"ConnectionPointsOnly", sdkConnectionPointsOnly, L"Apartment", tlNone},
    {"ArgumentsByReference", sdkArgumentsByReference, L"Apartment", tlNone},
    {"ShortIntegers", sdkShortIntegers, L"Apartment", tlNone},
    {"UnknownObjects", sdkUnknownObjects, L"Apartment", tlNone},
    {"FreeThreaded", sdkComplete, L"Free", tlNone},
    {"FreeThreadedConnectionPointsOnly", sdkConnectionPointsOnly, L"Free", tlNone},
    {"FreeThreadedByReference", sdkArgumentsByReference, L"Free", tlNone},
    {"BothThreaded", sdkComplete, L"Both", tlNone},
};

// Both fixtures start with the stand-in's control, a reset world and this thread connected to an
// empty table, and end with the world reset.
template <class Base>
class WithStandIn : public Base {
protected:
    void SetUp() override {
        control_ = Control();
        if (!control_ || !world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        database_ = test::Database::Sqlite(L"reader_sdk_test");
        database_.ResetTable();
        ASSERT_EQ(test::Connect(database_.ConnectionString()), S_OK);
    }
    void TearDown() override {
        if (control_) world_.Reset();
    }

    ComPtr<IReaderSimControl> control_;
    test::ReaderWorld world_;
    test::Database database_;
};

class ReaderSdk : public WithStandIn<testing::TestWithParam<SdkShape>> {
protected:
    void SetUp() override {
        WithStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        folder_ = test::FreshFolder(L"vantor-reader-sdk");
        const SdkShape& shape = GetParam();
        ASSERT_EQ(control_->put_SdkVariant(shape.variant), S_OK);
        ASSERT_EQ(RegisterOperations(control_.Get(), shape.threadingModel, shape.typeLib), S_OK);
    }
    void TearDown() override {
        if (control_) {
            EXPECT_EQ(RegisterOperations(control_.Get(), L"Apartment", tlNone), S_OK);
        }
        WithStandIn::TearDown();
    }

    // Where the last operation object was made: a free-threaded one in the multithreaded
    // apartment, which this thread reaches through a proxy.
    long OperationApartment() {
        LONG type = -1;
        EXPECT_EQ(control_->get_OperationApartment(&type), S_OK);
        return type;
    }

    std::wstring folder_;
};

// Every capture class from start to end through the variant: an enrollment with a rejected touch
// first (its SampleQuality must be read as such), an identification that finds it, one ended by a
// reader error -1 (its errcode must be read as such), and an image capture that writes its picture.
// The client events all arrive on this thread.
TEST_P(ReaderSdk, EveryCaptureClassWorksThroughIt) {
    const bool freeThreaded = std::wstring(GetParam().threadingModel) == L"Free";
    ThreadCheck thread;
    const std::wstring id = L"sdk-shape";
    const std::wstring person = L"sdk-person";

    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK) << Narrow(test::ErrorDescription());
    EXPECT_EQ(OperationApartment() == APTTYPE_MTA, freeThreaded);
    thread.Watch(enroller.events);
    Bstr text(id.c_str());
    BSTR argument = text.Get();
    FingerNumber finger = Fn_RightIndex;
    ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
    world_.Present(person.c_str(), finger, 5);
    for (int i = 0; i < 4; ++i) world_.Present(person.c_str(), finger);
    test::PumpUntil([&] { return !enroller.Statuses().empty(); });
    EXPECT_EQ(enroller.Statuses(), (std::vector<long>{r_OK}));
    EXPECT_EQ(enroller.events.Values(vantor::kFPRegistrationImage), (std::vector<long>{0, 1, 2, 3, 4}));

    test::Identifier identifier;
    thread.Watch(identifier.events);
    auto outcome = identifier.Identify(person, finger);
    EXPECT_EQ(outcome.matches, (std::vector<std::pair<std::wstring, long>>{{id, finger}}));
    EXPECT_EQ(outcome.status, v_OK);
    EXPECT_EQ(identifier.events.Count(vantor::kFPVerificationImage), 1u);
    identifier.events.events.clear();
    ASSERT_EQ(identifier.object->FPVerification(), S_OK);
    world_.InjectError(-1);
    test::PumpUntil([&] { return identifier.events.Count(vantor::kFPVerificationStatus) > 0; });
    EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{v_NoDevice}));

    ComPtr<_clsFPImage> image;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&image)), S_OK);
    EventRecorder imageEvents(DIID___clsFPImage);
    ASSERT_EQ(imageEvents.Connect(image.Get()), S_OK);
    thread.Watch(imageEvents);
    const std::wstring path = folder_ + L"\\capture.bmp";
    Bstr pathText(path.c_str());
    ASSERT_EQ(image->put_PictureSamplePath(pathText.Get()), S_OK);
    ASSERT_EQ(image->GetFPImage(), S_OK);
    world_.Present(person.c_str(), finger);
    test::PumpUntil([&] { return imageEvents.Count(vantor::kFPImage) > 0; });
    EXPECT_EQ(imageEvents.Values(vantor::kFPImage), (std::vector<long>{Fi_OK}));
    EXPECT_TRUE(test::ReadBitmapFile(path).valid);

    EXPECT_EQ(thread.elsewhere, 0) << "client events raised on another thread";
}

INSTANTIATE_TEST_SUITE_P(Variants, ReaderSdk, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<SdkShape>& info) { return std::string(info.param.name); });

// What a client meets when the SDK is missing altogether, or its operations name no event
// interface in any way the library knows.
class ReaderSdkMissing : public WithStandIn<testing::Test> {
protected:
    void TearDown() override {
        if (standIn_) {
            auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
                reinterpret_cast<void*>(GetProcAddress(standIn_, "DllRegisterServer")));
            EXPECT_EQ(registerServer ? registerServer() : E_FAIL, S_OK) << "the stand-in is registered again";
            FreeLibrary(standIn_);
        }
        WithStandIn::TearDown();
    }

    // Unregisters the stand-in (every class and its type library, in this process's registry
    // view); TearDown registers it again.
    void RemoveTheSdk() {
        wchar_t path[MAX_PATH] = L"";
        DWORD size = sizeof(path);
        wchar_t key[80] = L"CLSID\\";
        StringFromGUID2(CLSID_ReaderCollection, key + 6, 40);
        wcscat(key, L"\\InprocServer32");
        ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, path, &size), ERROR_SUCCESS);
        standIn_ = LoadLibraryW(path);
        ASSERT_NE(standIn_, nullptr);
        auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(standIn_, "DllUnregisterServer")));
        ASSERT_NE(unregisterServer, nullptr);
        ASSERT_EQ(unregisterServer(), S_OK);
    }

    HMODULE standIn_ = nullptr;
};

// The creation of each capture class that returns failures fails with this HRESULT, and its error
// information names the operation and says why.
void ExpectCreationRefused(const CLSID& clsid, HRESULT expected, const wchar_t* operation, const wchar_t* why) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), expected);
    EXPECT_EQ(object, nullptr);
    const std::wstring text = test::ErrorDescription();
    EXPECT_NE(text.find(operation), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(why), std::wstring::npos) << Narrow(text);
}

// An identification on an object made without its operation ends at once with `status`, and
// nothing is started.
void ExpectIdentificationEndsAtOnce(long status) {
    test::Identifier identifier;
    ASSERT_NE(identifier.object, nullptr);
    ASSERT_EQ(identifier.object->FPVerification(), S_OK);
    EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{status}));
    ASSERT_EQ(identifier.object->FPVerification(), S_OK);  // and each time
    EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{status, status}));
}

TEST_F(ReaderSdkMissing, OperationsWithoutAnEventInterface) {
    ASSERT_EQ(control_->put_SdkVariant(sdkNoEventInterface), S_OK);
    const wchar_t* why = L"names no event interface";
    ExpectCreationRefused(CLSID_clsFPRegistration, CONNECT_E_NOCONNECTION, L"Creating the EnrollmentOperation", why);
    ExpectCreationRefused(CLSID_clsFPImage, CONNECT_E_NOCONNECTION, L"Creating the ImageOperation", why);
    const long starts = world_.StartCount();
    ExpectIdentificationEndsAtOnce(v_VerFailed);
    EXPECT_EQ(world_.StartCount(), starts);
}

TEST_F(ReaderSdkMissing, NoSdkAtAll) {
    RemoveTheSdk();
    const wchar_t* why = L"(0x80040154): The reader SDK is not installed";  // REGDB_E_CLASSNOTREG
    ExpectCreationRefused(CLSID_clsFPRegistration, REGDB_E_CLASSNOTREG, L"Creating the EnrollmentOperation", why);
    ExpectCreationRefused(CLSID_clsFPImage, REGDB_E_CLASSNOTREG, L"Creating the ImageOperation", why);
    ExpectIdentificationEndsAtOnce(v_NoDevice);

    ComPtr<_clsFPDevice> device;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device)), S_OK);
    DeviceStatus status = d_Many;
    EXPECT_EQ(device->DeviceExist(&status), S_OK);
    EXPECT_EQ(status, d_None);
    EXPECT_EQ(test::Connect(database_.ConnectionString()), S_OK) << "the database needs no reader";
}

}  // namespace
