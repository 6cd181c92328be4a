// The capture classes against the simulated reader: the reader events that all three handle
// alike (removal, errors, sample pictures), and clsFPImage from start to picture.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "VantorSDK.h"
#include "component/query_interface.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/event_recorder.h"
#include "support/library.h"
#include "support/reader_world.h"

namespace {

using test::Bstr;
using test::EventRecorder;

// One capture class as the shared event handling sees it.
struct CaptureClass {
    // This becomes the last part of the test name, so it has to be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    const CLSID* clsid;
    const IID* events;
    // For clsFPImage this is the same ID as imageEvent, because that class reports its state and
    // its picture in one event. A test body must not assume that the two differ.
    DISPID statusEvent;
    DISPID imageEvent;
    std::function<HRESULT(IUnknown*)> start;
};

HRESULT StartImage(IUnknown* object) {
    ComPtr<_clsFPImage> image;
    object->QueryInterface(IID_PPV_ARGS(&image));
    return image->GetFPImage();
}

HRESULT StartVerification(IUnknown* object) {
    ComPtr<_clsFPVerification> verification;
    object->QueryInterface(IID_PPV_ARGS(&verification));
    return verification->FPVerification();
}

HRESULT StartRegistration(IUnknown* object) {
    ComPtr<_clsFPRegistration> registration;
    object->QueryInterface(IID_PPV_ARGS(&registration));
    // The number runs on across the tests of the process, giving "capture-1", "capture-2" and so
    // on, so that no start is refused because an earlier one stored the same ID with the same
    // finger.
    static int next = 0;
    Bstr id((L"capture-" + std::to_wstring(++next)).c_str());
    BSTR argument = id.Get();
    FingerNumber finger = Fn_LeftIndex;
    return registration->FPRegistration(&argument, &finger);
}

const CaptureClass kRegistration{"clsFPRegistration",           &CLSID_clsFPRegistration,     &DIID___clsFPRegistration,
                                 vantor::kFPRegistrationStatus, vantor::kFPRegistrationImage, StartRegistration};
const CaptureClass kImage{"clsFPImage",     &CLSID_clsFPImage, &DIID___clsFPImage,
                          vantor::kFPImage, vantor::kFPImage,  StartImage};
const CaptureClass kVerification{"clsFPVerification",           &CLSID_clsFPVerification,     &DIID___clsFPVerification,
                                 vantor::kFPVerificationStatus, vantor::kFPVerificationImage, StartVerification};

class Capture : public testing::TestWithParam<CaptureClass> {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so nothing below is
        // needed in that case.
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        folder_ = test::FreshFolder(L"vantor-capture");
        // Enrollment needs the thread's connection and the table.
        database_ = test::Database::Sqlite(L"capture_test");
        database_.ResetTable();
        // The connection has to be open before a clsFPRegistration is created: its creation fails
        // on a thread without one.
        ASSERT_EQ(test::Connect(database_.ConnectionString()), S_OK);
    }

    // Checks with EXPECT because ASSERT returns without a value and cannot stand in a function
    // that returns one. After a failure the caller gets a null pointer.
    ComPtr<IUnknown> Create(const CaptureClass& c) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
        return object;
    }

    // Sets the properties by name through IDispatch, so one helper serves all three classes. Width
    // and height are in twips, 15 to a pixel here: 150 gives 10 pixels, 300 gives 20. A failing
    // ASSERT marks the test as failed but returns only from the lambda or this helper, not from
    // the test.
    static void SetPicture(IUnknown* object, const std::wstring& path, short width, short height) {
        // The three PictureSample... members sit at the same place in every capture interface.
        ComPtr<_clsFPImage> settings;
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
        auto put = [&](const wchar_t* name, VARIANT value) {
            DISPID id = 0;
            LPOLESTR n[] = {const_cast<LPOLESTR>(name)};
            ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
            // A property put passes the new value as a named argument with this reserved ID, hence
            // one argument and one name.
            DISPID named = DISPID_PROPERTYPUT;
            DISPPARAMS params{&value, &named, 1, 1};
            ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                                       nullptr, nullptr),
                      S_OK);
        };
        VARIANT v;
        V_VT(&v) = VT_I2;
        // The VT_I2 tag set above serves both numbers; it has to change before the string goes
        // into the same variant.
        V_I2(&v) = width;
        put(L"PictureSampleWidth", v);
        V_I2(&v) = height;
        put(L"PictureSampleHeight", v);
        Bstr text(path.c_str());
        V_VT(&v) = VT_BSTR;
        // The variant borrows the string that text holds, so it must not be cleared with
        // VariantClear, which would free it.
        V_BSTR(&v) = text.Get();
        put(L"PictureSamplePath", v);
    }

    test::ReaderWorld world_;
    test::Database database_;
    // File names are appended directly, so this has to end with a separator.
    std::wstring folder_;
};

TEST_P(Capture, RemovalReportsNoDeviceOncePerEventAndLeavesTheOperationRunning) {
    const CaptureClass& c = GetParam();
    ComPtr<IUnknown> object = Create(c);
    EventRecorder events(*c.events);
    ASSERT_EQ(events.Connect(object.Get()), S_OK);
    ASSERT_EQ(c.start(object.Get()), S_OK);
    // Read after the start, so that the comparison at the end covers the removals alone.
    long stops = world_.StopCount();
    world_.Unplug();
    world_.Plug();  // its return is not reported
    world_.Unplug();
    test::PumpPending();
    // One 7 for each Unplug; a reported Plug would show up as a third value.
    EXPECT_EQ(events.Values(c.statusEvent), (std::vector<long>{7, 7}));
    // A removal, unlike an error, does not stop the operation. The second report above shows that
    // it is still listening.
    EXPECT_EQ(world_.StopCount(), stops);
}

TEST_P(Capture, AnErrorStopsTheOperationAndSaysWhy) {
    const CaptureClass& c = GetParam();
    // Error code and expected status. Code -1 gives 7, the status of a removal; 0 and 5 both give
    // 3, so a code of zero counts as an error too.
    const std::pair<long, long> cases[] = {{-1, 7}, {0, 3}, {5, 3}};
    for (const auto& [code, status] : cases) {
        // Each case has its own object and recorder, released at the end of the pass, so that
        // events and stops of one case do not count in the next.
        ComPtr<IUnknown> object = Create(c);
        EventRecorder events(*c.events);
        ASSERT_EQ(events.Connect(object.Get()), S_OK);
        ASSERT_EQ(c.start(object.Get()), S_OK);
        long stops = world_.StopCount();
        world_.InjectError(code);
        test::PumpPending();
        EXPECT_EQ(events.Values(c.statusEvent), (std::vector<long>{status})) << "errcode " << code;
        // Exactly one more stop: the operation is neither left running nor stopped twice.
        EXPECT_EQ(world_.StopCount(), stops + 1);
    }
}

TEST_P(Capture, ASamplePictureIsCompleteWhenTheImageEventArrives) {
    const CaptureClass& c = GetParam();
    ComPtr<IUnknown> object = Create(c);
    const std::wstring path = folder_ + L"sample.bmp";
    SetPicture(object.Get(), path, 300, 450);  // 20 x 30 pixels at 15 twips per pixel
    EventRecorder events(*c.events);
    test::BitmapFile seen;
    // Reads the file inside the event and not after it, since a client may open the picture from
    // its handler. A file finished later would leave seen invalid or of the wrong size.
    events.onEvent = [&](DISPID id, DISPPARAMS*) {
        if (id == c.imageEvent) seen = test::ReadBitmapFile(path);
    };
    ASSERT_EQ(events.Connect(object.Get()), S_OK);
    ASSERT_EQ(c.start(object.Get()), S_OK);
    world_.Present(L"alice", 3);
    // Waits for the image event and not for a final status, because one sample does not complete
    // an enrollment.
    ASSERT_TRUE(test::PumpUntil([&] { return events.Count(c.imageEvent) > 0; }));
    ASSERT_TRUE(seen.valid);
    EXPECT_EQ(seen.width, 20);
    EXPECT_EQ(seen.height, 30);
}

// The lambda replaces gtest's index numbers, giving names such as
// CaptureClasses/Capture.AnErrorStopsTheOperationAndSaysWhy/clsFPImage.
INSTANTIATE_TEST_SUITE_P(CaptureClasses, Capture, testing::Values(kRegistration, kVerification, kImage),
                         [](const testing::TestParamInfo<CaptureClass>& info) { return info.param.name; });

// Takes over the set-up and SetPicture. Its tests use TEST_F and have no parameter, so they must
// not call GetParam.
class ImageCapture : public Capture {
protected:
    ComPtr<_clsFPImage> CreateImage() {
        ComPtr<_clsFPImage> image;
        EXPECT_EQ(CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&image)), S_OK);
        return image;
    }
};

TEST_F(ImageCapture, NoReaderIsReportedBeforeGetFPImageReturnsAndNothingStarts) {
    ComPtr<_clsFPImage> image = CreateImage();
    EventRecorder events(DIID___clsFPImage);
    ASSERT_EQ(events.Connect(image.Get()), S_OK);
    // The readers go away after the object is created, so the answer has to come from a check made
    // during GetFPImage.
    world_.SetReaders(0);
    long starts = world_.StartCount();
    ASSERT_EQ(image->GetFPImage(), S_OK);
    // No messages are pumped between the call and this line, so the event must have been raised
    // inside GetFPImage. The call still returns S_OK; the event is what tells the caller that
    // there is no reader.
    EXPECT_EQ(events.Values(vantor::kFPImage), (std::vector<long>{Fi_NoDevice}));
    EXPECT_EQ(world_.StartCount(), starts);
}

TEST_F(ImageCapture, WithAReaderGetFPImageRaisesNothingItselfAndTheDoneSampleIsWritten) {
    // Three readers have to behave as one does. Each pass writes its own file, image1.bmp or
    // image3.bmp, so that a picture left by the first cannot satisfy the second.
    for (long readers : {1, 3}) {
        world_.SetReaders(readers);
        ComPtr<_clsFPImage> image = CreateImage();
        const std::wstring path = folder_ + L"image" + std::to_wstring(readers) + L".bmp";
        SetPicture(image.Get(), path, 150, 150);
        EventRecorder events(DIID___clsFPImage);
        ASSERT_EQ(events.Connect(image.Get()), S_OK);
        ASSERT_EQ(image->GetFPImage(), S_OK);
        EXPECT_TRUE(events.events.empty());
        world_.Present(L"bob", 6);
        ASSERT_TRUE(test::PumpUntil([&] { return !events.events.empty(); }));
        EXPECT_EQ(events.Values(vantor::kFPImage), (std::vector<long>{Fi_OK}));
        test::BitmapFile bitmap = test::ReadBitmapFile(path);
        ASSERT_TRUE(bitmap.valid);
        EXPECT_EQ(bitmap.width, 10);
        EXPECT_EQ(bitmap.height, 10);
    }
}

TEST_F(ImageCapture, SettingsNeverSetStillEndInFiOk) {
    ComPtr<_clsFPImage> image = CreateImage();
    EventRecorder events(DIID___clsFPImage);
    ASSERT_EQ(events.Connect(image.Get()), S_OK);
    // No width, height or path has been set, so the capture runs on the object's initial settings.
    // The test expects the status alone and says nothing about a file.
    ASSERT_EQ(image->GetFPImage(), S_OK);
    world_.Present(L"carol", 1);
    ASSERT_TRUE(test::PumpUntil([&] { return !events.events.empty(); }));
    EXPECT_EQ(events.Values(vantor::kFPImage), (std::vector<long>{Fi_OK}));
}

TEST_F(ImageCapture, APathChangedDuringTheCaptureAppliesToItsPicture) {
    ComPtr<_clsFPImage> image = CreateImage();
    SetPicture(image.Get(), folder_ + L"first.bmp", 150, 150);
    EventRecorder events(DIID___clsFPImage);
    ASSERT_EQ(events.Connect(image.Get()), S_OK);
    ASSERT_EQ(image->GetFPImage(), S_OK);
    // Changes the path between the start and the sample. The picture has to land in second.bmp, so
    // the path that counts is the one in force when the picture is written.
    SetPicture(image.Get(), folder_ + L"second.bmp", 150, 150);
    world_.Present(L"dave", 2);
    ASSERT_TRUE(test::PumpUntil([&] { return !events.events.empty(); }));
    EXPECT_FALSE(test::FileExists(folder_ + L"first.bmp"));
    EXPECT_TRUE(test::ReadBitmapFile(folder_ + L"second.bmp").valid);
}

TEST_F(ImageCapture, TwoObjectsKeepTheirOwnSettings) {
    ComPtr<_clsFPImage> first = CreateImage(), second = CreateImage();
    // The sizes mirror each other, 10 x 20 and 20 x 10 pixels, so settings shared between the
    // objects would show in at least one file.
    SetPicture(first.Get(), folder_ + L"one.bmp", 150, 300);
    SetPicture(second.Get(), folder_ + L"two.bmp", 300, 150);
    EventRecorder firstEvents(DIID___clsFPImage), secondEvents(DIID___clsFPImage);
    ASSERT_EQ(firstEvents.Connect(first.Get()), S_OK);
    ASSERT_EQ(secondEvents.Connect(second.Get()), S_OK);
    ASSERT_EQ(first->GetFPImage(), S_OK);
    world_.Present(L"erin", 4);
    ASSERT_TRUE(test::PumpUntil([&] { return !firstEvents.events.empty(); }));
    ASSERT_EQ(second->GetFPImage(), S_OK);
    world_.Present(L"erin", 4);
    ASSERT_TRUE(test::PumpUntil([&] { return !secondEvents.events.empty(); }));
    test::BitmapFile one = test::ReadBitmapFile(folder_ + L"one.bmp"), two = test::ReadBitmapFile(folder_ + L"two.bmp");
    EXPECT_EQ(std::make_pair(one.width, one.height), std::make_pair(10L, 20L));
    EXPECT_EQ(std::make_pair(two.width, two.height), std::make_pair(20L, 10L));
    // The first object stays connected during the second capture; a count of one shows that it
    // received nothing from it.
    EXPECT_EQ(firstEvents.events.size(), 1u);
}

TEST_F(ImageCapture, ReleasingDuringACaptureStopsItAndNoEventFollows) {
    ComPtr<_clsFPImage> image = CreateImage();
    EventRecorder events(DIID___clsFPImage);
    ASSERT_EQ(events.Connect(image.Get()), S_OK);
    ASSERT_EQ(image->GetFPImage(), S_OK);
    world_.Present(L"frank", 5);  // its events are posted, not yet delivered
    // Read after Present and before the release, so that the difference is the stop made by the
    // release.
    long stops = world_.StopCount();
    events.Disconnect();
    // The recorder has let go first, so dropping this reference can end the object while messages
    // for it are still in the queue.
    image.Reset();
    EXPECT_EQ(world_.StopCount(), stops + 1);
    // Handles the messages left from Present now that the object has been released.
    test::PumpPending();
    EXPECT_TRUE(events.events.empty());
}

}  // namespace

namespace {

// A class object that refuses to make anything, registered for one reader SDK class.
class RefusingFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IClassFactory>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override {
        *object = nullptr;
        return E_ACCESSDENIED;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// While an instance lives, COM finds its factory for the given class ahead of the registered
// server, so the operation cannot be created. Each test block holds its own instance, which keeps
// the refusals apart.
class WithoutOperation {
public:
    explicit WithoutOperation(const CLSID& clsid) {
        CoRegisterClassObject(clsid, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    // Runs before the members are destroyed, so COM lets go of factory_ while it still exists.
    ~WithoutOperation() { CoRevokeClassObject(cookie_); }

private:
    RefusingFactory factory_;
    DWORD cookie_ = 0;
};

// These have to equal the class IDs that the library asks COM for. With another value the refusal
// would not be met and the creation would go on as usual.
const CLSID kImageOperation = {0x887D3573, 0x575F, 0x4007, {0x8E, 0x5A, 0xE9, 0xCF, 0x33, 0xCE, 0x1B, 0xF9}};
const CLSID kEnrollmentOperation = {0xD5F445DE, 0xAEB2, 0x4209, {0x80, 0xF9, 0xCF, 0x52, 0xDF, 0xEE, 0xB3, 0xAC}};
const CLSID kVerificationOperation = {0x12F2133A, 0x4FAC, 0x4AE6, {0x97, 0xFB, 0xCE, 0x45, 0xA1, 0x6F, 0x8C, 0x49}};

TEST(CaptureCreation, ImageAndEnrollmentFailWithoutTheirOperationVerificationIsCreatedAllTheSame) {
    {
        WithoutOperation refused(kImageOperation);
        ComPtr<_clsFPImage> image;
        // Clears the thread's error object, so that a description found below comes from this
        // creation and not from an earlier call.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&image)),
                  E_ACCESSDENIED);
        EXPECT_EQ(image, nullptr);
        EXPECT_NE(test::ErrorDescription().find(L"ImageOperation"), std::wstring::npos);
    }
    {
        // The failure that the creation reports is the operation's, not what the clean-up met.
        WithoutOperation refused(kEnrollmentOperation);
        ComPtr<_clsFPRegistration> registration;
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&registration)),
                  E_ACCESSDENIED);
        EXPECT_NE(test::ErrorDescription().find(L"EnrollmentOperation"), std::wstring::npos);
    }
    {
        WithoutOperation refused(kVerificationOperation);
        ComPtr<_clsFPVerification> verification;
        ASSERT_EQ(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&verification)),
                  S_OK);
        EXPECT_EQ(verification->FPVerification(), S_OK);  // nothing to start: it goes on regardless
    }
}

// The fixed numbers each reader operation is given: ConfigureOperation(1, 0) and
// VerificationSetting 2 at creation, EnrollmentSetting 0 before each start of an enrollment.
TEST(CaptureSettings, EachOperationGetsItsFixedSettings) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    test::Database database = test::Database::Sqlite(L"capture_test");
    database.ResetTable();
    ASSERT_EQ(test::Connect(database.ConnectionString()), S_OK);
    ComPtr<_clsFPVerification> verification;
    ComPtr<_clsFPImage> image;
    ComPtr<_clsFPRegistration> registration;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&verification)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&image)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&registration)),
              S_OK);
    // The index picks the operation: 0 enrollment, 1 verification, 2 image. The text lists the
    // settings in the order they were made, joined by semicolons.
    EXPECT_EQ(world.Settings(1), L"ConfigureOperation(1,0);VerificationSetting=2");
    EXPECT_EQ(world.Settings(2), L"ConfigureOperation(1,0)");
    EXPECT_EQ(world.Settings(0), L"");
    // Two starts show that the setting is made again each time and not once per object.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(StartRegistration(registration.Get()), S_OK);
    EXPECT_EQ(world.Settings(0), L"EnrollmentSetting=0;EnrollmentSetting=0");
    EXPECT_EQ(verification->FPVerification(), S_OK);
    EXPECT_EQ(image->GetFPImage(), S_OK);
    EXPECT_EQ(world.Settings(1), L"ConfigureOperation(1,0);VerificationSetting=2");  // nothing more at a start
    EXPECT_EQ(world.Settings(2), L"ConfigureOperation(1,0)");
}

}  // namespace
