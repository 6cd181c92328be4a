// The enrollment and identification station: a small window in which an operator types a
// person's ID, chooses a finger, and enrolls or identifies it. The live sample picture and every
// event of the library are shown as they arrive.
//
//   vantor_station.exe [--db "<connection string>"] [--pictures FOLDER] [--auto] [--hold MS]
//
// Without --db the station uses the SQLite file station.db in the current folder (make the table
// once with example_create_table). The sample pictures go to FOLDER (default: the temporary
// folder), one file for enrollment and one for identification, each replaced at every sample.
// On the simulated reader a "Present finger (simulated reader)" button touches the reader with the
// finger in the form; it is absent on a real reader.
//
// --auto drives one enrollment and one identification by itself. When the identification has
// ended (at once when the library cannot be used) it prints a line with the outcomes and the screen
// rectangles of the picture area and of the simulated reader's button, and closes after --hold ms
// (default 4000): the tests take a screenshot in that time. Its exit code is then 0 when the
// finger was enrolled and found under its ID.
//
// The window's thread is the single-threaded apartment that created the library's objects; its
// message loop is what delivers their events to the sinks below.
#include "../demo/client.h"

#include <commctrl.h>

#include <cstdlib>
#include <memory>

namespace {

// Shows a form whose buttons start asynchronous enrollments and identifications, and reports the
// outcomes as the library raises them. Run creates the window; WM_CREATE builds the controls and
// opens the library, and the message loop then carries button clicks, library events and timers on
// one thread. Enroll and Identify merely start an operation; the On...Event methods receive its
// pictures, matches and final status and leave them in members that Paint, the status texts and
// AutoStep read. With --auto, AutoStep takes the operator's place, moved on by messages that the
// event handlers post.
enum Control : int { kId = 101, kFinger, kEnroll, kIdentify, kPresent, kStatus, kLog };
// Private messages from the WM_APP range, which system messages and the standard controls do not
// use. Both lead to AutoStep: kAutoStart is posted by Run, kAutoNext by the event handlers.
enum : UINT { kAutoStart = WM_APP + 1, kAutoNext };
// Timer IDs, which arrive in the wParam of WM_TIMER. Both timers close the window; kTimeLimit also
// makes the exit code 1.
enum : UINT_PTR { kHold = 1, kTimeLimit };
constexpr int kPictureWidth = 256, kPictureHeight = 360;
// In client coordinates: the picture spans x 330 to 586 and y 16 to 376. Paint, ShowPicture and
// the line printed by --auto share this rectangle, so moving the picture here moves it for the
// three of them.
constexpr RECT kPictureArea{330, 16, 330 + kPictureWidth, 16 + kPictureHeight};
constexpr RECT kPresentArea{16, 182, 316, 214};  // the simulated reader's button, when there is one

// These values hold for options missing from the command line. An empty pictures value selects the
// temporary folder in OpenLibrary.
struct Options {
    std::wstring db = L"Driver=SQLite3;Database=station.db";
    std::wstring pictures;
    bool automatic = false;
    UINT holdMs = 4000;
};

// Owns the window's state, the library objects, their sinks and the current bitmap. The window and
// the sinks' lambdas keep a plain pointer to this object, so it has to stay at its address and
// outlive both. It must be created and destroyed while COM is initialized on the thread.
class Station {
public:
    explicit Station(const Options& options) : options_(options) {}
    ~Station() {
        if (picture_) DeleteObject(picture_);
    }

    // Returns after the window is gone: 3 when it could not be created, otherwise exitCode_, which
    // stays 0 unless --auto or its time limit sets it.
    int Run(HINSTANCE instance) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Station::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"VantorStation";
        RegisterClassExW(&windowClass);
        // The size wanted for the client area, which AdjustWindowRect enlarges by borders and
        // caption. The controls need x up to 586 (picture and event list) and y up to 584 (410 +
        // 174 for the list), so 610 x 600 leaves a margin.
        RECT frame{0, 0, 610, 600};
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        // WM_CREATE is handled inside this call, so the controls exist and the library has been
        // opened, or its error shown, by the time it returns. The last argument hands this object
        // to WindowProc.
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"VantorSDK enrollment station",
                                  WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME & ~WS_MAXIMIZEBOX, 40, 40,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
        if (!window_) return 3;
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        // Posted rather than called, so that the first step runs from the message loop, which the
        // library's events depend on.
        if (options_.automatic) PostMessageW(window_, kAutoStart, 0, 0);
        MSG message;
        // Greater than 0 ends the loop on WM_QUIT (0) and also on an error (-1), which a plain
        // truth test would take for a message.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Gives this ordinary window the keyboard handling of a dialog, such as Tab moving
            // between the WS_TABSTOP controls. A message it has processed must not be dispatched
            // again.
            if (IsDialogMessageW(window_, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return exitCode_;
    }

private:
    // Routes messages to the Station whose pointer came through CreateWindowExW. WM_NCCREATE
    // stores that pointer in the window's user data; messages that arrive earlier find null there
    // and get the default handling.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<Station*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) return self->Handle(window, message, wParam, lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_CREATE:
            // CreateWindowExW has not returned yet, so Run has not assigned window_.
            // CreateControls needs it now as the parent of the controls.
            window_ = window;
            CreateControls();
            OpenLibrary();
            return 0;
        case WM_COMMAND:
            // The low word is the control's ID. The notifications of the edit, combo and list
            // boxes come here too, but their IDs match no case and are dropped.
            switch (LOWORD(wParam)) {
            case kEnroll:
                Enroll();
                break;
            case kIdentify:
                Identify();
                break;
            case kPresent:
                Present();
                break;
            }
            return 0;
        case WM_PAINT:
            Paint();
            return 0;
        case kAutoStart:
            AutoStep();
            return 0;
        case kAutoNext:
            AutoStep();
            return 0;
        case WM_TIMER:  // the hold after --auto, or its time limit
            // A Windows timer repeats until it is killed; here each one is meant to fire once.
            KillTimer(window_, wParam);
            if (wParam == kTimeLimit) {
                wprintf(L"station: no outcome within the time limit\n");
                exitCode_ = 1;
            }
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // The sinks go before the objects that call them.
            enrollSink_.reset();
            identifySink_.reset();
            enroller_.Reset();
            identifier_.Reset();
            // Ends the loop in Run. The 0 given here is not used: Run returns exitCode_ instead.
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // Creates a child control in client coordinates. For a child window the menu parameter carries
    // the control ID, which comes back in WM_COMMAND; labels pass 0. The font is set explicitly
    // because controls otherwise start with the old system font.
    HWND Add(const wchar_t* type, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
        HWND control = CreateWindowExW(wcscmp(type, L"EDIT") == 0 || wcscmp(type, L"LISTBOX") == 0 ? WS_EX_CLIENTEDGE
                                                                                                   : 0,
                                       type, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
        return control;
    }

    void CreateControls() {
        Add(L"STATIC", L"Person ID", 0, 16, 20, 300, 18, 0);
        id_ = Add(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 16, 40, 300, 24, kId);
        Add(L"STATIC", L"Finger", 0, 16, 76, 300, 18, 0);
        finger_ = Add(L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 16, 96, 300, 300, kFinger);
        // The entries go in by finger number, and the combo box has no CBS_SORT, so list index and
        // finger number are the same. Finger() and both CB_SETCURSEL calls depend on that; sorting
        // the list or adding a heading entry would enroll the wrong finger.
        for (long f = 0; f <= 9; ++f)
            SendMessageW(finger_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(sample::FingerName(f)));
        SendMessageW(finger_, CB_SETCURSEL, Fn_RightIndex, 0);
        Add(L"BUTTON", L"Enroll", WS_TABSTOP | BS_DEFPUSHBUTTON, 16, 140, 145, 32, kEnroll);
        Add(L"BUTTON", L"Identify", WS_TABSTOP, 171, 140, 145, 32, kIdentify);
        if (reader_.Available())
            Add(L"BUTTON", L"Present finger (simulated reader)", WS_TABSTOP, kPresentArea.left, kPresentArea.top,
                kPresentArea.right - kPresentArea.left, kPresentArea.bottom - kPresentArea.top, kPresent);
        Add(L"STATIC", L"Status", 0, 16, 232, 300, 18, 0);
        status_ = Add(L"EDIT", L"", ES_MULTILINE | ES_READONLY, 16, 252, 300, 60, kStatus);
        Add(L"STATIC", L"Events", 0, 16, 390, 300, 18, 0);
        log_ = Add(L"LISTBOX", L"", WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 16, 410, 570, 174, kLog);
    }

    // Connects the database first, because the library objects created afterwards on this thread
    // use that connection. When the connection or the enrollment object fails, the reason stays in
    // the status field and both library pointers remain null, which turns Enroll and Identify into
    // no-ops and sends --auto straight to its report.
    void OpenLibrary() {
        StatusConnection connected = sc_Fail;
        HRESULT hr = sample::OpenConnection(options_.db, &connected);
        if (FAILED(hr) || connected != sc_Success) {
            SetStatus(L"The database cannot be opened: " + (FAILED(hr) ? sample::ErrorText(hr) : L"sc_Fail"));
            return;
        }
        std::wstring folder = sample::WindowsPath(options_.pictures);
        if (folder.empty()) {
            wchar_t temporary[MAX_PATH];
            GetTempPathW(MAX_PATH, temporary);
            folder = temporary;
        }
        if (folder.back() != L'\\') folder += L'\\';
        enrollPicture_ = folder + L"vantor-station-enroll.bmp";
        identifyPicture_ = folder + L"vantor-station-identify.bmp";

        hr = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller_));
        if (FAILED(hr)) {
            SetStatus(L"clsFPRegistration cannot be created: " + sample::ErrorText(hr));
            return;
        }
        // The lambda captures this, so the sink must be gone before the Station is; WM_DESTROY
        // resets it.
        enrollSink_ = std::make_unique<sample::EventSink>(DIID___clsFPRegistration,
                                                          [this](DISPID id, DISPPARAMS* params) {
                                                              OnEnrollmentEvent(id, params);
                                                          });
        enrollSink_->Connect(enroller_.Get());
        sample::SetPicture(enroller_.Get(), enrollPicture_, kPictureWidth, kPictureHeight);

        CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&identifier_));
        identifySink_ = std::make_unique<sample::EventSink>(DIID___clsFPVerification,
                                                            [this](DISPID id, DISPPARAMS* params) {
                                                                OnIdentificationEvent(id, params);
                                                            });
        identifySink_->Connect(identifier_.Get());
        sample::SetPicture(identifier_.Get(), identifyPicture_, kPictureWidth, kPictureHeight);
        SetStatus(reader_.Available() ? L"Ready. Simulated reader: use the Present button after Enroll or Identify."
                                      : L"Ready.");
    }

    std::wstring Id() const {
        // One character more than the text, for the terminator that GetWindowTextW writes. For
        // "Ann" the length is 3, the buffer 4, and the returned count of 3 trims the terminator
        // off again; an empty field gives an empty string.
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(id_)) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(id_, text.data(), static_cast<int>(text.size()))));
        return text;
    }
    long Finger() const { return static_cast<long>(SendMessageW(finger_, CB_GETCURSEL, 0, 0)); }

    // Starts an enrollment and returns; the outcome comes through OnEnrollmentEvent. The log line
    // and the status text are written before the start, because a status raised during the call
    // itself would otherwise be overwritten by "Enrolling".
    void Enroll() {
        if (!enroller_) return;
        Log(L"FPRegistration(\"" + Id() + L"\", " + sample::FingerName(Finger()) + L")");
        SetStatus(L"Enrolling: present the finger until the enrollment ends.");
        sample::StartEnrollment(enroller_.Get(), Id(), Finger());
    }

    // Starts an identification, whose outcome comes through OnIdentificationEvent. The order
    // matters: the refresh precedes the search, and matches_ is emptied before new
    // FPVerificationID events can append to it, or the people of the last run would be reported
    // again.
    void Identify() {
        if (!identifier_) return;
        identifier_->FPRefresh();  // the rows enrolled since the last identification become candidates
        matches_.clear();
        Log(L"FPRefresh, FPVerification()");
        SetStatus(L"Identifying: present a finger.");
        identifier_->FPVerification();
    }

    // Touches the simulated reader with whatever ID and finger the form holds now, which need not
    // be those the running operation was started with. That lets an operator try a finger that
    // does not match.
    void Present() {
        Log(L"(simulated reader) touch: " + Id() + L", " + sample::FingerName(Finger()));
        reader_.Present(Id(), Finger());
    }

    void OnEnrollmentEvent(DISPID id, DISPPARAMS* params) {
        // For both enrollment events argument 0 is a number: the count of accepted samples for the
        // image event, the outcome for the status event.
        const long value = sample::NumberArgument(params, 0);
        if (id == DISPID_FPRegistrationImage) {
            ShowPicture(enrollPicture_);
            Log(L"FPRegistrationImage: accepted samples " + std::to_wstring(value));
        } else if (id == DISPID_FPRegistrationStatus) {
            Log(std::wstring(L"FPRegistrationStatus: ") + sample::RegistrationStatusName(value));
            SetStatus(EnrollmentMeaning(value));
            enrollStatus_ = value;
            // Posted, so that the library's event call returns before AutoStep starts the next
            // operation. The status is stored first because the later steps read it.
            if (options_.automatic) PostMessageW(window_, kAutoNext, 0, 0);
        }
    }

    // Matches are collected from the ID events and turned into text when the status arrives, so
    // the result relies on the IDs coming before the status.
    void OnIdentificationEvent(DISPID id, DISPPARAMS* params) {
        if (id == DISPID_FPVerificationImage) {
            ShowPicture(identifyPicture_);
            Log(L"FPVerificationImage");
        } else if (id == DISPID_FPVerificationID) {
            const std::wstring who = sample::TextArgument(params, 0);
            const long finger = sample::NumberArgument(params, 1);
            // Builds a comma-separated list: a first match gives "Ann (finger)", a second extends
            // it to "Ann (finger), Bob (finger)". AutoStep relies on the ID standing at the very
            // start of the list.
            matches_ += (matches_.empty() ? L"" : L", ") + who + L" (" + sample::FingerName(finger) + L")";
            Log(L"FPVerificationID: " + who + L", " + sample::FingerName(finger));
        } else if (id == DISPID_FPVerificationStatus) {
            const long value = sample::NumberArgument(params, 0);
            Log(std::wstring(L"FPVerificationStatus: ") + sample::VerificationStatusName(value));
            SetStatus(IdentificationMeaning(value));
            identifyStatus_ = value;
            if (options_.automatic) PostMessageW(window_, kAutoNext, 0, 0);
        }
    }

    static std::wstring EnrollmentMeaning(long status) {
        switch (status) {
        case r_OK:
            return L"r_OK: enrolled and stored.";
        case r_FpIdAlreadyExist:
            return L"r_FpIdAlreadyExist: this ID and finger are enrolled already.";
        case r_WrongFingerNr:
            return L"r_WrongFingerNr: choose a finger.";
        case r_NoDevice:
            return L"r_NoDevice: connect the reader and enroll again.";
        // Takes r_RegFailed together with values that have no case of their own.
        default:
            return L"r_RegFailed: the enrollment failed, nothing was stored. Enroll again.";
        }
    }

    // Not static like its enrollment counterpart, because the texts for one and for several
    // matches quote matches_.
    std::wstring IdentificationMeaning(long status) const {
        switch (status) {
        case v_OK:
            return L"v_OK: identified as " + matches_ + L".";
        case v_MultiplelMatch:
            return L"v_MultiplelMatch: matches " + matches_ + L".";
        case v_NotFound:
            return L"v_NotFound: this finger is not enrolled.";
        case v_NoDevice:
            return L"v_NoDevice: connect the reader and identify again.";
        default:
            return L"v_VerFailed: the identification failed. Identify again.";
        }
    }

    // The library has written the file before raising the image event: it can be read at once.
    void ShowPicture(const std::wstring& path) {
        // LR_LOADFROMFILE makes the name a path instead of a resource. The pixels are copied into
        // a bitmap of this process, so the file can be replaced at the next sample while the
        // picture is still shown.
        HBITMAP bitmap = static_cast<HBITMAP>(
            LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        // A file that cannot be loaded leaves the previous picture in place, since the old bitmap
        // is deleted after the new one exists.
        if (!bitmap) return;
        if (picture_) DeleteObject(picture_);
        picture_ = bitmap;
        // No background erase, because Paint covers the whole area itself and erasing would
        // flicker. UpdateWindow then paints at once instead of waiting until the message queue is
        // empty.
        InvalidateRect(window_, &kPictureArea, FALSE);
        UpdateWindow(window_);
    }

    void Paint() {
        PAINTSTRUCT paint;
        // BeginPaint also marks the window as painted; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(window_, &paint);
        RECT frame = kPictureArea;
        // One pixel larger on each side (329, 15 to 587, 377), so the grey frame lies around the
        // picture and not on it.
        InflateRect(&frame, 1, 1);
        FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        if (picture_) {
            BITMAP info;
            GetObjectW(picture_, sizeof info, &info);
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, picture_);
            SetStretchBltMode(dc, HALFTONE);
            // Scales from the bitmap's real size to the 256 x 360 area, so a file of another size
            // still fills it, stretched if its proportions differ.
            StretchBlt(dc, kPictureArea.left, kPictureArea.top, kPictureWidth, kPictureHeight, memory, 0, 0,
                       info.bmWidth, info.bmHeight, SRCCOPY);
            // The bitmap must be out of the device context before ShowPicture or the destructor
            // deletes it: DeleteObject fails on a bitmap that is still selected.
            SelectObject(memory, old);
            DeleteDC(memory);
        } else {
            FillRect(dc, &kPictureArea, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            SetBkMode(dc, TRANSPARENT);
            RECT text = kPictureArea;
            // DT_VCENTER takes effect only together with DT_SINGLELINE.
            DrawTextW(dc, L"the sample picture appears here", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        EndPaint(window_, &paint);
    }

    void SetStatus(const std::wstring& text) { SetWindowTextW(status_, text.c_str()); }

    void Log(const std::wstring& text) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        // The stamp takes 14 characters, such as "09:05:07.042" and two spaces, plus the
        // terminator: 15 of the 16.
        wchar_t stamp[16];
        swprintf(stamp, 16, L"%02u:%02u:%02u.%03u  ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        const LRESULT index = SendMessageW(log_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((stamp + text).c_str()));
        // The list is unsorted, so the new entry is the last one; making it the top index scrolls
        // the list down to it.
        SendMessageW(log_, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    }

    // --auto: enroll, then identify, one step for each status that arrives.
    void AutoStep() {
        const std::wstring id = L"station operator";
        // The counter advances before the step runs, so the next kAutoNext finds the following
        // case. After step 2 it is 3 or more, and statuses arriving during the hold start nothing.
        switch (autoStep_++) {
        case 0:
            if (!enroller_ || !identifier_) {  // the form shows why; it stays up for the hold
                // Goes directly to the report. Both statuses are still -1 there, so the exit code
                // becomes 1.
                autoStep_ = 2;
                AutoStep();
                break;
            }
            // One limit of 30 seconds for enrollment and identification together; step 2 cancels
            // it.
            SetTimer(window_, kTimeLimit, 30000, nullptr);
            SetWindowTextW(id_, id.c_str());
            SendMessageW(finger_, CB_SETCURSEL, Fn_RightIndex, 0);
            Enroll();
            // A status may already have arrived during Enroll, for instance for a finger enrolled
            // earlier; then no touches are presented. Otherwise -1 still stands and the simulated
            // reader gets as many touches as an enrollment needs. On a real reader a person has to
            // touch it.
            if (enrollStatus_ == -1 && reader_.Available())
                for (long i = reader_.SamplesNeeded(); i > 0; --i) Present();
            break;
        case 1:
            Identify();
            if (identifyStatus_ == -1 && reader_.Available()) Present();
            break;
        case 2: {
            // Where the picture and the simulated reader's button are on the screen, for a screenshot.
            RECT areas[] = {kPictureArea, kPresentArea};
            // Converts client to screen coordinates. The two rectangles are passed as four points,
            // their top left and bottom right corners, hence the count of 4.
            MapWindowPoints(window_, HWND_DESKTOP, reinterpret_cast<POINT*>(areas), 4);
            wprintf(L"station: %ls %ls, picture %ld %ld %ld %ld, present %ld %ld %ld %ld\n",
                    sample::RegistrationStatusName(enrollStatus_), sample::VerificationStatusName(identifyStatus_),
                    areas[0].left, areas[0].top, areas[0].right - areas[0].left, areas[0].bottom - areas[0].top,
                    areas[1].left, areas[1].top, areas[1].right - areas[1].left, areas[1].bottom - areas[1].top);
            // Output to a pipe or file is buffered, and the reader of this line needs it while the
            // window is still held open.
            fflush(stdout);
            const bool enrolled = enrollStatus_ == r_OK || enrollStatus_ == r_FpIdAlreadyExist;
            // An existing enrollment counts as success, so a repeated run on the same database can
            // pass. find(id) == 0 requires the match list to begin with the operator's ID; an
            // empty list gives npos and so exit code 1.
            exitCode_ = enrolled && identifyStatus_ == v_OK && matches_.find(id) == 0 ? 0 : 1;
            KillTimer(window_, kTimeLimit);
            SetTimer(window_, kHold, options_.holdMs, nullptr);
            break;
        }
        }
    }

    Options options_;
    HWND window_ = nullptr, id_ = nullptr, finger_ = nullptr, status_ = nullptr, log_ = nullptr;
    HBITMAP picture_ = nullptr;
    sample::SimulatedReader reader_;
    sample::ComPtr<_clsFPRegistration> enroller_;
    sample::ComPtr<_clsFPVerification> identifier_;
    // Declared after the library pointers: members are destroyed in reverse order, so the sinks go
    // first here as well, even when WM_DESTROY has not reset them.
    std::unique_ptr<sample::EventSink> enrollSink_, identifySink_;
    std::wstring enrollPicture_, identifyPicture_, matches_;
    // -1 means that no status has arrived yet. AutoStep tests for it to decide whether touches are
    // still needed.
    long enrollStatus_ = -1, identifyStatus_ = -1;
    int autoStep_ = 0;
    int exitCode_ = 0;
};

}  // namespace

// Reads the options, sets up COM and runs the station. The exit code is 3 when COM or the window
// cannot be set up, otherwise what Run returns.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    Options options;
    // Uses the runtime's split arguments, where a quoted connection string is one element; element
    // 0 is the program. An unknown option, or one lacking its value at the end of the line, is
    // skipped. A --hold value that is not a number counts as 0.
    for (int i = 1; i < __argc; ++i) {
        const std::wstring option = __wargv[i];
        if (option == L"--auto")
            options.automatic = true;
        else if (option == L"--db" && i + 1 < __argc)
            options.db = __wargv[++i];
        else if (option == L"--pictures" && i + 1 < __argc)
            options.pictures = __wargv[++i];
        else if (option == L"--hold" && i + 1 < __argc)
            options.holdMs = static_cast<UINT>(_wtoi(__wargv[++i]));
    }
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code;
    {
        // The inner block destroys the Station, and with it its remaining COM pointers, before
        // CoUninitialize; releasing them afterwards would call into a library that may be
        // unloaded.
        Station station(options);
        code = station.Run(instance);
    }
    CoUninitialize();
    return code;
}
