// The sample picture output: the sizes a sample is given, where its picture goes and what the
// file holds, against a sample object of the test's own.
#include <gtest/gtest.h>
#include <olectl.h>

#include <cmath>
#include <map>
#include <string>

#include "component/query_interface.h"
#include "reader/sample_picture.h"
#include "reader/screen.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"

namespace {

using test::Bstr;

// A FingerprintSample as the library reaches it: four properties by name.
class FakeSample final : public IDispatch {
public:
    // A width of 0 or less leaves picture_ null, which makes a sample without a picture.
    explicit FakeSample(int pictureWidth = 24, int pictureHeight = 16) {
        if (pictureWidth <= 0) return;
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), pictureWidth, pictureHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Bitmap rows are padded to a multiple of 4 bytes: 24 pixels take 72 bytes and need no
        // padding, while 25 would take 75 and be padded to 76. The default picture is thus filled
        // with 72 * 16 = 1152 bytes.
        memset(bits, 0x80, static_cast<size_t>(((pictureWidth * 3 + 3) & ~3) * pictureHeight));
        PICTDESC desc{sizeof(PICTDESC), PICTYPE_BITMAP, {}};
        desc.bmp.hbitmap = bitmap;
        // TRUE hands the bitmap to the picture, which deletes it when it is released, so it is not
        // deleted here.
        OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(picture_.GetAddressOf()));
    }
    // The last value put for each property, by name. A missing key means that the property was
    // never put successfully, which the tests check with count().
    std::map<std::wstring, VARIANT> puts;
    // Makes a put of PictureWidth fail with E_FAIL and leave no entry in `puts`.
    bool refuseWidth = false;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IDispatch>(this, riid, object);
    }
    // The counts are fixed because the object lives on a test's stack: Release must not delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        // An id is the name's index plus 1, so PictureHeight at index 2 gets 3. Case is ignored,
        // and only the first name is looked up.
        for (DISPID i = 0; i < 4; ++i)
            if (_wcsicmp(names[0], kNames[i]) == 0) {
                *id = i + 1;
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override {
        if (id < 1 || id > 4) return DISP_E_MEMBERNOTFOUND;
        if (flags & DISPATCH_PROPERTYPUT) {
            if (id == 2 && refuseWidth) return E_FAIL;
            // A plain copy of the VARIANT is enough for the integers and floats the tests read; it
            // would not keep a string or an object alive.
            puts[kNames[id - 1]] = params->rgvarg[0];
            return S_OK;
        }
        // Picture is the only property that can be read; the others are write-only here.
        if (id != 4 || !result) return DISP_E_MEMBERNOTFOUND;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = picture_.Get();
        // The receiver releases what it is given, so the result carries a reference of its own.
        // Without a picture the call still succeeds, with a null object.
        if (picture_) picture_->AddRef();
        return S_OK;
    }

private:
    // The order matters: Invoke refers to PictureWidth as 2 and Picture as 4.
    static constexpr const wchar_t* kNames[] = {L"PictureOrientation", L"PictureWidth", L"PictureHeight", L"Picture"};
    ComPtr<IPictureDisp> picture_;
};

// Globals, because TestScreen is a plain function and has no fixture to read from.
float g_horizontal = 15.0f, g_vertical = 15.0f;
bool TestScreen(bool horizontal, float* twips) {
    *twips = horizontal ? g_horizontal : g_vertical;
    // Reports success even when the size is 0, so the zero itself reaches the code under test.
    return true;
}

class SamplePicture : public testing::Test {
protected:
    void SetUp() override {
        vantor::screen::SetSourceForTesting(TestScreen);
        // Reset for each test, since the globals outlive the fixture and some tests change them.
        g_horizontal = g_vertical = 15.0f;
        folder_ = test::FreshFolder(L"vantor-picture");
    }
    // Withdraws TestScreen, so that later tests in the same program do not get its sizes.
    void TearDown() override { vantor::screen::SetSourceForTesting(nullptr); }
    void SetPath(const std::wstring& path) { settings_.path = vantor::Bstr(path); }
    static void WriteText(const std::wstring& path, const char* text) {
        FILE* f = _wfopen(path.c_str(), L"wb");
        fputs(text, f);
        fclose(f);
    }
    // A missing file reads as empty text.
    static std::string ReadText(const std::wstring& path) {
        std::string text;
        if (FILE* f = _wfopen(path.c_str(), L"rb")) {
            char buffer[256];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            fclose(f);
        }
        return text;
    }

    vantor::PictureSettings settings_;
    std::wstring folder_;
};

// Each expected value is the setting divided by the pixel size of its direction: 300 / 15 = 20
// across, 300 / 12 = 25 down. The comparison is exact, so 100 / 15 must come out as the float
// 6.6666665, and a negative setting must keep its sign.
TEST_F(SamplePicture, SizesAreTwipsOverThePixelSizeInSinglePrecision) {
    struct Case {
        short width, height;
        float horizontal, vertical;
        float expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {300, 150, 15.0f, 15.0f, 20.0f, 10.0f},
        {100, 100, 15.0f, 15.0f, 6.6666665f, 6.6666665f},
        {-300, 0, 15.0f, 15.0f, -20.0f, 0.0f},
        {300, 300, 15.0f, 12.0f, 20.0f, 25.0f},  // each dimension by its own direction
        {0, 0, 15.0f, 15.0f, 0.0f, 0.0f},        // settings never set
    };
    for (const Case& c : cases) {
        // A new sample for each case, so that a value put in an earlier one cannot satisfy the
        // checks.
        FakeSample sample;
        g_horizontal = c.horizontal;
        g_vertical = c.vertical;
        settings_.width = c.width;
        settings_.height = c.height;
        vantor::SaveSamplePicture(&sample, settings_);
        // The type is asserted before the value is read. A property that was never put gets an
        // empty VARIANT from operator[] and fails here.
        ASSERT_EQ(V_VT(&sample.puts[L"PictureOrientation"]), VT_I4);
        EXPECT_EQ(V_I4(&sample.puts[L"PictureOrientation"]), 1);
        ASSERT_EQ(V_VT(&sample.puts[L"PictureWidth"]), VT_R4);
        ASSERT_EQ(V_VT(&sample.puts[L"PictureHeight"]), VT_R4);
        EXPECT_EQ(V_R4(&sample.puts[L"PictureWidth"]), c.expectedWidth) << c.width;
        EXPECT_EQ(V_R4(&sample.puts[L"PictureHeight"]), c.expectedHeight) << c.height;
    }
}

TEST_F(SamplePicture, AZeroPixelSizeLeavesThatDimensionUnsetAndTheRestGoesOn) {
    FakeSample sample;
    g_horizontal = 0.0f;
    settings_.width = 300;
    settings_.height = 150;
    SetPath(folder_ + L"zero.bmp");
    vantor::SaveSamplePicture(&sample, settings_);
    // Uses count(), as operator[] would add the missing entry.
    EXPECT_EQ(sample.puts.count(L"PictureWidth"), 0u);
    EXPECT_EQ(V_R4(&sample.puts[L"PictureHeight"]), 10.0f);
    EXPECT_TRUE(test::ReadBitmapFile(folder_ + L"zero.bmp").valid);

    FakeSample refusing;
    // The second half takes the other way for a width to stay unset: the size is still 0, and the
    // sample also rejects any put of the width.
    refusing.refuseWidth = true;
    SetPath(folder_ + L"refused.bmp");
    vantor::SaveSamplePicture(&refusing, settings_);
    EXPECT_TRUE(test::ReadBitmapFile(folder_ + L"refused.bmp").valid);
}

TEST_F(SamplePicture, AnExistingFileIsReplacedByTheBitmapOfThePicture) {
    const std::wstring path = folder_ + L"sample.bmp";
    WriteText(path, "an older picture");
    // 40 by 30 differs from the fake's default of 24 by 16, so the sizes below can only come from
    // this sample's picture.
    FakeSample sample(40, 30);
    SetPath(path);
    vantor::SaveSamplePicture(&sample, settings_);
    test::BitmapFile bitmap = test::ReadBitmapFile(path);
    ASSERT_TRUE(bitmap.valid);
    EXPECT_EQ(bitmap.width, 40);
    EXPECT_EQ(bitmap.height, 30);
}

TEST_F(SamplePicture, NothingIsDeletedOrWrittenWhereNoOrdinaryFileCanBe) {
    FakeSample sample;
    // A directory: it stays, and nothing is written in its place.
    const std::wstring directory = folder_ + L"folder.bmp";
    CreateDirectoryW(directory.c_str(), nullptr);
    SetPath(directory);
    vantor::SaveSamplePicture(&sample, settings_);
    EXPECT_EQ(GetFileAttributesW(directory.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    // A folder that does not exist.
    SetPath(folder_ + L"missing\\sample.bmp");
    vantor::SaveSamplePicture(&sample, settings_);
    EXPECT_FALSE(test::FileExists(folder_ + L"missing"));
    // No path at all.
    settings_.path = vantor::Bstr();
    // There is no file to look for, so this step only requires the call to return.
    vantor::SaveSamplePicture(&sample, settings_);
}

// As a search pattern, a*.bmp would find a1.bmp. The neighbour must still exist and must not have
// become a bitmap, which rules out both deleting it and writing over it.
TEST_F(SamplePicture, WildcardsInThePathMatchOnlyThemselves) {
    const std::wstring other = folder_ + L"a1.bmp";
    WriteText(other, "someone else's file");
    FakeSample sample;
    SetPath(folder_ + L"a*.bmp");
    vantor::SaveSamplePicture(&sample, settings_);
    ASSERT_TRUE(test::FileExists(other));
    EXPECT_FALSE(test::ReadBitmapFile(other).valid);
}

TEST_F(SamplePicture, AHiddenFileIsNotTakenForThePictureFile) {
    const std::wstring hidden = folder_ + L"hidden.bmp";
    WriteText(hidden, "hidden");
    // Set after the text is written, since opening a hidden file for writing with default
    // attributes can be refused.
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
    FakeSample sample;
    SetPath(hidden);
    vantor::SaveSamplePicture(&sample, settings_);
    // Neither deleted nor written over: a hidden file cannot be replaced by a plain one.
    EXPECT_EQ(ReadText(hidden), "hidden");
}

TEST_F(SamplePicture, ARelativePathIsResolvedAgainstTheCurrentFolderAtTheSample) {
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    // Set before the current folder changes: a path resolved at this point would put the file in
    // the earlier folder and fail the check at the end.
    SetPath(L"relative.bmp");
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    FakeSample sample;
    vantor::SaveSamplePicture(&sample, settings_);
    // Restored before the check, so that later tests run in the folder they expect whatever the
    // outcome.
    SetCurrentDirectoryW(before);
    EXPECT_TRUE(test::ReadBitmapFile(folder_ + L"relative.bmp").valid);
}

TEST_F(SamplePicture, ASampleWithoutAPictureWritesNothingAndDeletesTheOldFile) {
    const std::wstring path = folder_ + L"old.bmp";
    WriteText(path, "old");
    // A width of 0 gives a sample whose Picture reads as a null object, so the old file has to
    // disappear without a new one taking its place.
    FakeSample empty(0, 0);
    SetPath(path);
    vantor::SaveSamplePicture(&empty, settings_);
    EXPECT_FALSE(test::FileExists(path));
}

}  // namespace
