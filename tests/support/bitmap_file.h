// Reads back the header of a BMP file that the library wrote.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace test {

struct BitmapFile {
    bool valid = false;
    long width = 0;
    long height = 0;
    int bits = 0;
};

inline BitmapFile ReadBitmapFile(const std::wstring& path) {
    BitmapFile result;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return result;
    BITMAPFILEHEADER header{};
    BITMAPINFOHEADER info{};
    bool read = fread(&header, sizeof(header), 1, file) == 1 && fread(&info, sizeof(info), 1, file) == 1;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fclose(file);
    // The size the header claims must equal the length found by seeking to the end, so a truncated
    // file or one with extra bytes stays invalid. 0x4D42 is the letters BM read as a little-endian
    // word.
    if (!read || header.bfType != 0x4D42 || static_cast<long>(header.bfSize) != size || info.biSize < 40) return result;
    result.valid = true;
    result.width = info.biWidth;
    // A negative height marks a bitmap stored top row first; -300 is reported as 300, so callers
    // compare sizes whatever the row order.
    result.height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    result.bits = info.biBitCount;
    return result;
}

inline bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fresh, empty folder under the system's temporary folder.
inline std::wstring FreshFolder(const wchar_t* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process ID and tick count keep runs apart. GetTempPathW ends its path with a backslash,
    // so the name follows directly.
    std::wstring folder = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount64());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\";
}

}  // namespace test
