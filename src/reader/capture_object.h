// What the three capture classes share: the picture settings that the client sets through
// write-only properties and that the sample picture output reads at each sample.
#pragma once
#include "component/object.h"

namespace vantor {

struct PictureSettings {
    short height = 0;  // twips
    short width = 0;   // twips
    BSTR path = nullptr;
};

template <class Interface>
class CaptureObject : public Coclass<Interface> {
public:
    STDMETHODIMP put_PictureSampleHeight(short value) override {
        settings_.height = value;
        return S_OK;
    }
    STDMETHODIMP put_PictureSampleWidth(short value) override {
        settings_.width = value;
        return S_OK;
    }
    STDMETHODIMP put_PictureSamplePath(BSTR value) override {
        BSTR copy = nullptr;
        if (value && !(copy = SysAllocStringLen(value, SysStringLen(value))))
            return this->Error(E_OUTOFMEMORY, L"SysAllocString");
        SysFreeString(settings_.path);
        settings_.path = copy;
        return S_OK;
    }

protected:
    using Coclass<Interface>::Coclass;
    ~CaptureObject() override { SysFreeString(settings_.path); }

    PictureSettings settings_;
};

}  // namespace vantor
