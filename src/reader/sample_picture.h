// The sample picture output that the three capture classes share: sizes the sample's picture
// from the client's settings and writes it to the client's picture file.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include "component/owners.h"

namespace vantor {

// Set by the client through the write-only PictureSample... properties, read at every sample.
struct PictureSettings {
    short height = 0;  // twips
    short width = 0;   // twips
    Bstr path;
};

// Never fails towards its caller: every step that fails is skipped and the next one runs. When it
// returns, the file is complete or the attempt to write it has ended.
void SaveSamplePicture(IDispatch* sample, const PictureSettings& settings);

// The picture written the way the picture service writes it; where the service cannot (Wine's
// cannot save a picture it did not load from a stream), a bitmap picture is written as a BMP file
// from its handle. Any other kind of picture that the service cannot save is not written.
HRESULT WritePicture(IDispatch* picture, BSTR path);

}  // namespace vantor
