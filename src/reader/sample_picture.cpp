#include "reader/sample_picture.h"

#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <new>
#include <vector>

#include "component/owners.h"
#include "reader/reader_sdk.h"
#include "reader/screen.h"
#include "reader/twips.h"

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

// Width and height each bring their own scale, as a display's two densities may differ. At 120
// pixels per inch a pixel is 12 twips, so 3000 twips are set as 250.0. Without a usable scale the
// sample's property is left as it was.
void SetDimension(IDispatch* sample, const wchar_t* property, short twips, bool (*twipsPerPixel)(float*)) {
    float perPixel = 0.0f, pixels = 0.0f;
    if (!twipsPerPixel(&perPixel) || !TwipsToPixels(twips, perPixel, &pixels)) return;
    VARIANT value;
    V_VT(&value) = VT_R4;
    V_R4(&value) = pixels;
    reader::PutPropertyByName(sample, property, value);
}

// True unless the look-up positively found no ordinary file there; a look-up that itself fails
// (a drive not ready, a name the file system rejects) lets the deletion be tried.
bool MayHoldOrdinaryFile(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    // Directories and hidden or system files do not count as ordinary, so the caller leaves them
    // in place.
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// Writes an uncompressed BMP: file header, info header, colour table, then pixels. The bitmap
// stays the caller's, and the buffers may throw std::bad_alloc, which WritePicture catches.
HRESULT WriteBitmapFile(HBITMAP bitmap, const wchar_t* path) {
    BITMAP shape{};
    if (!GetObjectW(bitmap, sizeof(shape), &shape) || shape.bmWidth <= 0 || shape.bmHeight <= 0) return E_INVALIDARG;
    // Depths up to 8 and 32 are kept; others, such as 16, are converted to 24 bits by GetDIBits.
    WORD bits = shape.bmBitsPixel <= 8 ? shape.bmBitsPixel : (shape.bmBitsPixel == 32 ? 32 : 24);
    // Only palette depths have a colour table: 256 entries at 8 bits, none at 24.
    DWORD colors = bits <= 8 ? (1u << bits) : 0;
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = shape.bmWidth;
    // A positive height asks for the rows bottom-up, the usual order in a BMP file.
    header->biHeight = shape.bmHeight;
    header->biPlanes = 1;
    header->biBitCount = bits;
    header->biCompression = BI_RGB;
    // BMP rows are padded to whole 4-byte units: 101 pixels at 24 bits are 2424 bits, and (2424 +
    // 31) / 32 * 4 gives 304 bytes for 303 bytes of colour.
    const DWORD stride = ((static_cast<DWORD>(shape.bmWidth) * bits + 31) / 32) * 4;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * static_cast<DWORD>(shape.bmHeight));
    header->biSizeImage = static_cast<DWORD>(pixels.size());
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return HRESULT_FROM_WIN32(GetLastError());
    // Fills the colour table in `info` as well as the pixels, so `info` is written to the file
    // only after this call.
    int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(shape.bmHeight), pixels.data(),
                          reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != shape.bmHeight) return E_FAIL;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    // Pixels start at 14 + 40 = 54 bytes at 24 bits, and at 54 + 1024 = 1078 at 8 bits.
    file.bfOffBits = static_cast<DWORD>(sizeof(file) + info.size());
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());

    // On Windows, CREATE_ALWAYS with a plain attribute does not replace a hidden or system file
    // (ERROR_ACCESS_DENIED), so the picture service leaves such a file as it is; Wine would replace
    // it. Behave as Windows does.
    const DWORD existing = GetFileAttributesW(path);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    bool ok = WriteFile(out, &file, sizeof(file), &written, nullptr) && written == sizeof(file) &&
              WriteFile(out, info.data(), static_cast<DWORD>(info.size()), &written, nullptr) &&
              written == info.size() &&
              WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr) &&
              written == pixels.size();
    HRESULT hr = ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    // A failed close counts only if the writes succeeded, so an earlier error stands. The handle
    // shares no access and must be closed before the deletion below can work.
    if (!CloseHandle(out) && ok) hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) DeleteFileW(path);  // no half-written picture stays behind
    return hr;
}

}  // namespace

HRESULT WritePicture(IDispatch* picture, BSTR path) {
    if (!picture || !path || !*path) return E_INVALIDARG;
    HRESULT hr = OleSavePictureFile(picture, path);
    if (SUCCEEDED(hr)) return hr;
    ComPtr<IPicture> bitmap;
    SHORT type = PICTYPE_UNINITIALIZED;
    OLE_HANDLE handle = 0;
    // Where the fallback does not apply, the caller gets the picture service's own error;
    // otherwise it gets the result of WriteBitmapFile.
    if (FAILED(picture->QueryInterface(IID_PPV_ARGS(&bitmap))) || FAILED(bitmap->get_Type(&type)) ||
        type != PICTYPE_BITMAP || FAILED(bitmap->get_Handle(&handle)) || !handle)
        return hr;
    // A picture's handle crosses IPicture as a 32-bit OLE_HANDLE, also in a 64-bit process.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto bitmapHandle = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
    try {
        return WriteBitmapFile(bitmapHandle, path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // no room for the pixels: the picture is not written
    }
}

void SaveSamplePicture(IDispatch* sample, const PictureSettings& settings) {
    VARIANT orientation;
    V_VT(&orientation) = VT_I4;
    V_I4(&orientation) = 1;
    reader::PutPropertyByName(sample, L"PictureOrientation", orientation);
    SetDimension(sample, L"PictureWidth", settings.width, screen::TwipsPerPixelX);
    SetDimension(sample, L"PictureHeight", settings.height, screen::TwipsPerPixelY);

    const wchar_t* path = settings.path ? settings.path.Get() : L"";
    if (MayHoldOrdinaryFile(path)) DeleteFileW(path);

    Variant picture;
    if (SUCCEEDED(reader::GetPropertyByName(sample, L"Picture", picture.Out())) &&
        SUCCEEDED(VariantChangeType(&picture, &picture, 0, VT_DISPATCH)) && V_DISPATCH(&picture))
        WritePicture(V_DISPATCH(&picture), settings.path.Get());
}

}  // namespace vantor
