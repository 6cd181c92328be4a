/* What the C and C++ first programs share besides the SDK's header: the DISPIDs of the events by
 * name (vantor_events.h), names for the statuses, a message pump, and the touches of the simulated reader of a test
 * set-up. Plain C, so that both languages include it.
 *
 * A sink's IDispatch::Invoke receives each event by its DISPID, with every argument by reference
 * (VT_BYREF|VT_I4 for a status, VT_BYREF|VT_I2 for CurentSample, VT_BYREF|VT_BSTR for ID), last
 * argument first in DISPPARAMS. */
#ifndef VANTOR_SAMPLE_H
#define VANTOR_SAMPLE_H

#include <windows.h>
#include <oleauto.h>

#include "VantorSDK.h"
#include "vantor_events.h"

/* One COM call written once for both languages: C calls through the vtable with the object first,
 * and takes GUIDs by address. */
#ifdef __cplusplus
#define SAMPLE_CALL(object, method, ...) (object)->method(__VA_ARGS__)
#define SAMPLE_RELEASE(object) (object)->Release()
#define SAMPLE_REF(guid) (guid)
#else
#define SAMPLE_CALL(object, method, ...) (object)->lpVtbl->method((object), __VA_ARGS__)
#define SAMPLE_RELEASE(object) (object)->lpVtbl->Release(object)
#define SAMPLE_REF(guid) (&(guid))
#endif

/* The i-th argument of an event as the event interface declares it, as a number. */
static inline long sample_number_argument(const DISPPARAMS* params, UINT i) {
    const VARIANTARG* a;
    if (!params || i >= params->cArgs) return -1;
    a = &params->rgvarg[params->cArgs - 1 - i];
    if (V_VT(a) == (VT_BYREF | VT_I4)) return *V_I4REF(a);
    if (V_VT(a) == (VT_BYREF | VT_I2)) return *V_I2REF(a);
    if (V_VT(a) == VT_I4) return V_I4(a);
    if (V_VT(a) == VT_I2) return V_I2(a);
    return -1;
}

/* The i-th argument as text (ID), or L"" when it is none. */
static inline const wchar_t* sample_text_argument(const DISPPARAMS* params, UINT i) {
    const VARIANTARG* a;
    if (!params || i >= params->cArgs) return L"";
    a = &params->rgvarg[params->cArgs - 1 - i];
    if (V_VT(a) == (VT_BYREF | VT_BSTR) && *V_BSTRREF(a)) return *V_BSTRREF(a);
    if (V_VT(a) == VT_BSTR && V_BSTR(a)) return V_BSTR(a);
    return L"";
}

static inline const wchar_t* sample_registration_status(long status) {
    switch (status) {
    case r_OK:
        return L"r_OK";
    case r_RegFailed:
        return L"r_RegFailed";
    case r_WrongFingerNr:
        return L"r_WrongFingerNr";
    case r_FpIdAlreadyExist:
        return L"r_FpIdAlreadyExist";
    case r_NoDevice:
        return L"r_NoDevice";
    default:
        return L"no status";
    }
}

static inline const wchar_t* sample_verification_status(long status) {
    switch (status) {
    case v_NotFound:
        return L"v_NotFound";
    case v_OK:
        return L"v_OK";
    case v_MultiplelMatch:
        return L"v_MultiplelMatch";
    case v_VerFailed:
        return L"v_VerFailed";
    case v_NoDevice:
        return L"v_NoDevice";
    default:
        return L"no status";
    }
}

static inline const wchar_t* sample_image_status(long status) {
    switch (status) {
    case Fi_OK:
        return L"Fi_OK";
    case Fi_FPImageFailed:
        return L"Fi_FPImageFailed";
    case Fi_NoDevice:
        return L"Fi_NoDevice";
    default:
        return L"no status";
    }
}

/* Delivers this thread's messages, and so the library's events, until *done is set or timeout_ms
 * passes; nonzero when done. Events arrive only while the creating thread pumps: never wait in a
 * plain Sleep or WaitForSingleObject. */
static inline int sample_pump_until(const volatile int* done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        ULONGLONG now;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (*done) return 1;
        now = GetTickCount64();
        if (now >= deadline) return 0;
        MsgWaitForMultipleObjectsEx(0, NULL, (DWORD)(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

/* The project's test set-up has a simulated reader instead of a real one, with a control object
 * (ProgID ReaderSim.Control) that presents touches. sample_touch presents `count` touches of the
 * finger of `person` there and answers nonzero; on a machine with a real reader there is no such
 * object, it answers 0 and the person touches the reader. count 0 presents as many as an
 * enrollment needs. */
static inline HRESULT sample_invoke(IDispatch* control, const wchar_t* name, WORD flags, VARIANTARG* arguments,
                                    UINT count, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR names[1];
    DISPPARAMS params;
    HRESULT hr;
    names[0] = (LPOLESTR)name;
    hr = SAMPLE_CALL(control, GetIDsOfNames, SAMPLE_REF(IID_NULL), names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    params.rgvarg = arguments;
    params.rgdispidNamedArgs = NULL;
    params.cArgs = count;
    params.cNamedArgs = 0;
    return SAMPLE_CALL(control, Invoke, id, SAMPLE_REF(IID_NULL), LOCALE_USER_DEFAULT, flags, &params, result, NULL,
                       NULL);
}

static inline int sample_touch(const wchar_t* person, long finger, long count) {
    CLSID clsid;
    IDispatch* control = NULL;
    VARIANT result;
    VARIANTARG touch[2]; /* Present(PersonKey, FingerNr): last first */
    if (FAILED(CLSIDFromProgID(L"ReaderSim.Control", &clsid)) ||
        FAILED(CoCreateInstance(SAMPLE_REF(clsid), NULL, CLSCTX_INPROC_SERVER, SAMPLE_REF(IID_IDispatch),
                                (void**)&control)))
        return 0;
    VariantInit(&result);
    if (count == 0 && SUCCEEDED(sample_invoke(control, L"SamplesNeeded", DISPATCH_PROPERTYGET, NULL, 0, &result)) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
        count = V_I4(&result);
    V_VT(&touch[1]) = VT_BSTR;
    V_BSTR(&touch[1]) = SysAllocString(person);
    V_VT(&touch[0]) = VT_I4;
    V_I4(&touch[0]) = finger;
    while (count-- > 0) sample_invoke(control, L"Present", DISPATCH_METHOD, touch, 2, NULL);
    SysFreeString(V_BSTR(&touch[1]));
    SAMPLE_RELEASE(control);
    return 1;
}

#endif
