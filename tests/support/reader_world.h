// The simulated reader world, scripted through the reader stand-in's control object by name (so
// the tests depend on no header of the stand-in). Its events are delivered by the message pump of
// support/event_sink.h.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>

#include "support/event_sink.h"

namespace test {

class ReaderWorld {
public:
    ReaderWorld();  // the world as it is; check Available()
    bool Available() const { return control_ != nullptr; }

    void Reset();
    void SetReaders(long count);
    void Present(const wchar_t* person, long finger, long quality = 0, long seed = 0);
    void InjectError(long code);
    void Unplug();
    void Plug();
    void SetSamplesNeeded(long count);
    long StartCount();
    long StopCount();
    long QueuedTouches();
    // The settings the operations of one kind were given since the last Reset (0 enrollment,
    // 1 verification, 2 image): "ConfigureOperation(1,0);VerificationSetting=2".
    std::wstring Settings(long kind);

private:
    HRESULT Invoke(const wchar_t* name, WORD flags, VARIANTARG* argumentsLastFirst, UINT count, VARIANT* result);
    long GetLong(const wchar_t* name);
    void PutLong(const wchar_t* name, long value);

    Microsoft::WRL::ComPtr<IDispatch> control_;
};

}  // namespace test
