/* A first program in C, through the vtables of the SDK's header: enrolls one finger, identifies it,
 * saves a picture of a touch, and prints every status on the way.
 *   first_program_c "<connection string>" [picture file]
 * The table Fingerprint_T is made once before (examples/create_table.cpp, or the DDL in the API
 * reference). The connection string comes from the command line, so no password is written into
 * the program. Exit code 0 when the finger is enrolled (now or before), identified, and the
 * picture taken. */
#include <stdio.h>
#include <windows.h>
#include <ocidl.h>

#include "VantorSDK.h"
#include "vantor_sample.h"

/* The sink of the events of one capture object: an IDispatch whose Invoke takes each event by its
 * DISPID. It lives on the stack while its object runs; `done` is set by the final status. */
typedef struct Sink {
    /* Must stay the first member: a COM interface pointer is a pointer to a vtable pointer, so the
       casts between Sink* and IDispatch* hold only while this sits at offset 0. */
    IDispatchVtbl* lpVtbl;
    /* The event interface this sink stands for. It is used to find the connection point, to answer
       QueryInterface and to choose the branch in Sink_Invoke. */
    const IID* events;
    volatile int done;
    /* Argument of the final event. It starts at -1 and keeps that value when the wait ends without
       an outcome. */
    long status;
} Sink;

/* One vtable serves all three interface IDs, so each of them gets the same pointer. The event
   interface is accepted as well because a connection point may ask for it during Advise. */
static HRESULT STDMETHODCALLTYPE Sink_QueryInterface(IDispatch* This, REFIID iid, void** object) {
    Sink* sink = (Sink*)This;
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IDispatch) || IsEqualIID(iid, sink->events)) {
        *object = This;
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}
/* The counts are constants because the sink is a local variable: no Release may free it. Its
   lifetime is the function that declares it, so that function has to disconnect it before
   returning. */
static ULONG STDMETHODCALLTYPE Sink_AddRef(IDispatch* This) {
    (void)This;
    return 2;
}
static ULONG STDMETHODCALLTYPE Sink_Release(IDispatch* This) {
    (void)This;
    return 1;
}
static HRESULT STDMETHODCALLTYPE Sink_GetTypeInfoCount(IDispatch* This, UINT* count) {
    (void)This;
    *count = 0;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE Sink_GetTypeInfo(IDispatch* This, UINT i, LCID l, ITypeInfo** info) {
    (void)This, (void)i, (void)l, (void)info;
    return E_NOTIMPL;
}
/* Events arrive with their DISPID already known, so no name lookup is offered. */
static HRESULT STDMETHODCALLTYPE Sink_GetIDsOfNames(IDispatch* This, REFIID iid, LPOLESTR* names, UINT count, LCID l,
                                                    DISPID* ids) {
    (void)This, (void)iid, (void)names, (void)count, (void)l, (void)ids;
    return DISP_E_UNKNOWNNAME;
}

/* Runs on calls from the capture object, either inside the call that starts the capture or later
   while sample_pump_until waits. Callers therefore test `done` before they ask for a touch. */
static HRESULT STDMETHODCALLTYPE Sink_Invoke(IDispatch* This, DISPID event, REFIID iid, LCID l, WORD flags,
                                             DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* bad) {
    Sink* sink = (Sink*)This;
    (void)iid, (void)l, (void)flags, (void)result, (void)exception, (void)bad;
    /* The interface is checked before the DISPID because a DISPID has meaning only within its own
       interface; two event interfaces may use the same number. */
    if (IsEqualIID(sink->events, &DIID___clsFPRegistration)) {
        if (event == DISPID_FPRegistrationImage)
            wprintf(L"FPRegistrationImage: %ld\n", sample_number_argument(params, 0));
        if (event == DISPID_FPRegistrationStatus) {
            /* The status is stored before `done` is set, so whoever sees `done` can read a
               finished status. */
            sink->status = sample_number_argument(params, 0);
            wprintf(L"FPRegistrationStatus: %ls\n", sample_registration_status(sink->status));
            sink->done = 1;
        }
    } else if (IsEqualIID(sink->events, &DIID___clsFPVerification)) {
        if (event == DISPID_FPVerificationImage) wprintf(L"FPVerificationImage\n");
        /* Reports a match but does not end the wait; this event can come once for each matching
           row, and only the status event sets `done`. */
        if (event == DISPID_FPVerificationID)
            wprintf(L"FPVerificationID: %ls, %ld\n", sample_text_argument(params, 0),
                    sample_number_argument(params, 1));
        if (event == DISPID_FPVerificationStatus) {
            sink->status = sample_number_argument(params, 0);
            wprintf(L"FPVerificationStatus: %ls\n", sample_verification_status(sink->status));
            sink->done = 1;
        }
    } else if (event == DISPID_FPImage) {
        /* For the picture object this single event carries the outcome and also ends the wait. */
        sink->status = sample_number_argument(params, 0);
        wprintf(L"FPImage: %ls\n", sample_image_status(sink->status));
        sink->done = 1;
    }
    return S_OK;
}

/* Calls go by slot position, so the order has to be that of IDispatch: the three IUnknown methods,
   then the four of IDispatch. */
static IDispatchVtbl sink_vtbl = {Sink_QueryInterface, Sink_AddRef,        Sink_Release, Sink_GetTypeInfoCount,
                                  Sink_GetTypeInfo,    Sink_GetIDsOfNames, Sink_Invoke};

/* Connects the sink to the object's connection point of its event interface; the cookie undoes it. */
static HRESULT connect_sink(IUnknown* object, Sink* sink, IConnectionPoint** point, DWORD* cookie) {
    IConnectionPointContainer* container = NULL;
    HRESULT hr = object->lpVtbl->QueryInterface(object, &IID_IConnectionPointContainer, (void**)&container);
    *point = NULL;
    if (SUCCEEDED(hr)) {
        hr = container->lpVtbl->FindConnectionPoint(container, sink->events, point);
        /* The container is needed only for the lookup; the connection point returned holds its own
           reference. */
        container->lpVtbl->Release(container);
    }
    /* If Advise fails, *point is still set and still owns a reference, so callers run
       disconnect_sink whether or not this function succeeded. */
    if (SUCCEEDED(hr)) hr = (*point)->lpVtbl->Advise(*point, (IUnknown*)sink, cookie);
    return hr;
}

/* Accepts the NULL that connect_sink leaves when no connection point was found. It must run before
   the caller's Sink goes out of scope, since the object could otherwise call into a dead stack
   frame. */
static void disconnect_sink(IConnectionPoint* point, DWORD cookie) {
    if (!point) return;
    point->lpVtbl->Unadvise(point, cookie);
    point->lpVtbl->Release(point);
}

/* Returns 1 so that a caller can report the error and return its failure code in one statement. */
static int failed(const wchar_t* what, HRESULT hr) {
    fwprintf(stderr, L"%ls failed: 0x%08lX\n", what, (unsigned long)hr);
    return 1;
}

/* Shared by all three steps, so the finger presented for identification belongs to the person just
   enrolled. */
static const wchar_t person[] = L"sample person";
#define TIMEOUT_MS 60000 /* a person's time to touch the reader */

static int enroll(void) {
    _clsFPRegistration* enroller = NULL;
    Sink sink = {&sink_vtbl, &DIID___clsFPRegistration, 0, -1};
    IConnectionPoint* point = NULL;
    DWORD cookie = 0;
    BSTR id;
    FingerNumber finger = Fn_RightIndex;
    HRESULT hr = CoCreateInstance(&CLSID_clsFPRegistration, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPRegistration,
                                  (void**)&enroller);
    if (FAILED(hr)) return failed(L"creating clsFPRegistration (the reader SDK, the table?)", hr);
    hr = connect_sink((IUnknown*)enroller, &sink, &point, &cookie);
    if (SUCCEEDED(hr)) {
        id = SysAllocString(person);
        hr = enroller->lpVtbl->FPRegistration(enroller, &id, &finger);
        SysFreeString(id);
        /* Some outcomes, such as an ID already stored, can arrive during FPRegistration itself;
           then no touch is needed. The prompt appears only when sample_touch returns 0. */
        if (SUCCEEDED(hr) && !sink.done && !sample_touch(person, finger, 0))
            wprintf(L"touch the reader with the right index finger until it is done\n");
        sample_pump_until(&sink.done, TIMEOUT_MS);
    }
    disconnect_sink(point, cookie);
    enroller->lpVtbl->Release(enroller);
    if (FAILED(hr)) return failed(L"FPRegistration", hr);
    /* An existing row counts as success, which lets the program run again on the same table. */
    return sink.status == r_OK || sink.status == r_FpIdAlreadyExist ? 0 : 1;
}

static int identify(void) {
    _clsFPVerification* identifier = NULL;
    Sink sink = {&sink_vtbl, &DIID___clsFPVerification, 0, -1};
    IConnectionPoint* point = NULL;
    DWORD cookie = 0;
    HRESULT hr = CoCreateInstance(&CLSID_clsFPVerification, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPVerification,
                                  (void**)&identifier);
    if (FAILED(hr)) return failed(L"creating clsFPVerification", hr);
    hr = connect_sink((IUnknown*)identifier, &sink, &point, &cookie);
    if (SUCCEEDED(hr)) hr = identifier->lpVtbl->FPVerification(identifier);
    if (SUCCEEDED(hr)) {
        if (!sink.done && !sample_touch(person, Fn_RightIndex, 1))
            wprintf(L"touch the reader with the right index finger\n");
        sample_pump_until(&sink.done, TIMEOUT_MS);
    }
    disconnect_sink(point, cookie);
    identifier->lpVtbl->Release(identifier);
    if (FAILED(hr)) return failed(L"FPVerification", hr);
    /* Stricter than enroll: only a single match gives 0, so v_MultiplelMatch ends the run with 1. */
    return sink.status == v_OK ? 0 : 1;
}

/* Each step runs only if the previous one succeeded, so hr keeps the first failure while the
   cleanup below still runs. */
static int take_picture(const wchar_t* file) {
    _clsFPImage* camera = NULL;
    Sink sink = {&sink_vtbl, &DIID___clsFPImage, 0, -1};
    IConnectionPoint* point = NULL;
    DWORD cookie = 0;
    BSTR path;
    HRESULT hr = CoCreateInstance(&CLSID_clsFPImage, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPImage, (void**)&camera);
    if (FAILED(hr)) return failed(L"creating clsFPImage", hr);
    hr = connect_sink((IUnknown*)camera, &sink, &point, &cookie);
    path = SysAllocString(file);
    if (SUCCEEDED(hr)) hr = camera->lpVtbl->put_PictureSamplePath(camera, path);
    SysFreeString(path);
    /* 256 x 360 pixels of a 96 dpi display: 15 twips a pixel. */
    if (SUCCEEDED(hr)) hr = camera->lpVtbl->put_PictureSampleWidth(camera, 256 * 15);
    /* 1440 twips per inch / 96 dpi = 15, so the picture is 3840 by 5400 twips. */
    if (SUCCEEDED(hr)) hr = camera->lpVtbl->put_PictureSampleHeight(camera, 360 * 15);
    if (SUCCEEDED(hr)) hr = camera->lpVtbl->GetFPImage(camera);
    if (SUCCEEDED(hr)) {
        if (!sink.done && !sample_touch(person, Fn_RightIndex, 1)) wprintf(L"touch the reader\n");
        sample_pump_until(&sink.done, TIMEOUT_MS);
    }
    disconnect_sink(point, cookie);
    camera->lpVtbl->Release(camera);
    if (FAILED(hr)) return failed(L"GetFPImage", hr);
    if (sink.status != Fi_OK) return 1;
    wprintf(L"picture: %ls\n", file);
    return 0;
}

static int run(const wchar_t* connection_string, const wchar_t* picture) {
    _clsFPDevice* device = NULL;
    _clsFPDatabase* database = NULL;
    BSTR text = NULL;
    DeviceStatus readers = d_None;
    StatusConnection connected = sc_Fail;
    HRESULT hr = CoCreateInstance(&CLSID_clsFPDevice, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPDevice, (void**)&device);
    if (FAILED(hr)) return failed(L"creating clsFPDevice (is the DLL of this bitness registered?)", hr);
    hr = device->lpVtbl->SDKVersion(device, &text);
    if (SUCCEEDED(hr)) wprintf(L"SDKVersion: %ls\n", text);
    /* The caller owns the returned string; if SDKVersion failed, text is still NULL, which
       SysFreeString ignores. */
    SysFreeString(text);
    device->lpVtbl->DeviceExist(device, &readers);
    wprintf(L"DeviceExist: %d\n", (int)readers);
    device->lpVtbl->Release(device);

    /* This thread's connection, used by every object this thread creates afterwards. */
    hr = CoCreateInstance(&CLSID_clsFPDatabase, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPDatabase, (void**)&database);
    if (FAILED(hr)) return failed(L"creating clsFPDatabase", hr);
    text = SysAllocString(connection_string);
    hr = database->lpVtbl->ActiveConnection(database, &text, &connected);
    SysFreeString(text);
    /* The connection belongs to the thread, so the steps below can use it after this object is
       released. */
    database->lpVtbl->Release(database);
    if (FAILED(hr)) return failed(L"ActiveConnection", hr);
    wprintf(L"ActiveConnection: %d\n", (int)connected);
    /* A refused connection can come back as a successful HRESULT with another status, so both are
       checked. */
    if (connected != sc_Success) return 1;
    /* Enrollment comes first because the verification object reads the table when it is created;
       the new row must already be there. */
    if (enroll() != 0 || identify() != 0) return 1;
    return take_picture(picture);
}

int wmain(int argc, wchar_t** argv) {
    int code;
    if (argc < 2) {
        fwprintf(stderr, L"usage: first_program_c \"<connection string>\" [picture file]\n");
        return 2;
    }
    /* Every object lives on this single-threaded apartment, which pumps messages while it waits. */
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 3;
    code = run(argv[1], argc > 2 ? argv[2] : L"finger.bmp");
    /* Comes after run has released every interface it obtained; none may be used past this point. */
    CoUninitialize();
    return code;
}
