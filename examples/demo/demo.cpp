// The demo: a roster of people enrolls two fingers each, then every enrolled finger and a few
// strangers' fingers are identified against all of them. It prints a line per person while
// enrolling, a table of the identifications, and writes every sample picture with an index.html
// that shows them beside the results.
//
//   vantor_demo.exe --db "<connection string>" --out <folder> [--people N] [--strangers N]
//                   [--pace human|fast]
//
// A client of the library like any other: one single-threaded apartment that pumps messages,
// one clsFPDatabase.ActiveConnection, one clsFPRegistration and one clsFPVerification with their
// event sinks. On the simulated reader the demo presents the touches itself; on a real reader it
// asks a person to touch the reader. Exit code 0 when every enrolled finger was found under its
// own ID and no stranger was found.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "client.h"

namespace {

using sample::ComPtr;

// The parsed command line. An empty db or out marks an option that was not given, and wmain
// refuses to start on either.
struct Options {
    std::wstring db;
    std::wstring out;
    int people = 20;
    int strangers = -1;  // a quarter of the roster, at least two
    // Handed to the simulated reader as its event spacing and also used to lengthen Wait; wmain
    // sets 300 for the human pace.
    long delayMs = 0;
};

// One kept sample picture. An empty file name means that no picture was stored, and Image then
// prints a placeholder instead of a broken link.
struct Picture {
    std::wstring file;  // relative to the output folder, with '/'
    bool accepted = true;
};

// One finger of one person on the roster. EnrollRoster fills it from a brace list by position, so
// the order of these members matters.
struct Enrollment {
    std::wstring id;
    long finger = 0;
    // -1 means that no status event has arrived yet: waits end when it changes, and it stays -1
    // after a timeout, which Succeeded counts as a failure.
    long status = -1;
    std::vector<Picture> samples;
};

// One presented finger and what came back for it. IdentifyAll also builds these by position, so a
// new or moved member must be matched in both of its brace lists.
struct Identification {
    std::wstring person;  // whose finger touched the reader
    long finger = 0;
    bool stranger = false;
    long status = -1;
    // Pairs of ID and finger number in the order the events arrived; a finger that matches several
    // stored rows gets several pairs.
    std::vector<std::pair<std::wstring, long>> matches;
    double ms = 0;
    Picture picture;

    // Strict on purpose of the exit code: an enrolled finger needs exactly one match with both its
    // own ID and its own finger. If P-0001's right index matched P-0001's left index, or matched a
    // second person as well, the result is not as expected. A status still at -1 fails both
    // branches.
    bool AsExpected() const {
        if (stranger) return status == v_NotFound && matches.empty();
        return status == v_OK && matches.size() == 1 && matches[0].first == person && matches[0].second == finger;
    }
};

// Enrolled in this order for each person. The strangers pick from it with s % 2, so that
// expression has to change if the number of entries does.
const long kFingers[] = {Fn_RightIndex, Fn_LeftIndex};

// Elapsed time since an earlier QueryPerformanceCounter reading. With a frequency of 10,000,000
// ticks a second, a difference of 25,000 ticks gives 1000 * 25,000 / 10,000,000 = 2.5 ms.
double Milliseconds(LARGE_INTEGER from) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Builds a path relative to the output folder, which serves both as the move target and as the
// image link in the page. For example "enroll", "P-0003", finger 6 and n = 1 give
// samples/enroll-P-0003-right-index-1.bmp; n = 0 leaves the number off.
std::wstring FileName(const std::wstring& kind, const std::wstring& who, long finger, int n) {
    std::wstring name = L"samples/" + kind + L"-" + who + L"-" + sample::FingerName(finger);
    if (n > 0) name += L"-" + std::to_wstring(n);
    for (wchar_t& c : name)
        if (c == L' ') c = L'-';
    return name + L".bmp";
}

// The demo's side of the picture file: the library writes each sample to PictureSamplePath
// before it raises the image event, so the sink moves it to a name of its own right away.
class PictureKeeper {
public:
    explicit PictureKeeper(std::wstring folder) : folder_(std::move(folder)) {}
    // Both capture objects get this same path, so a sample has to be moved away before the next
    // one is written over it.
    std::wstring CurrentPath() const { return folder_ + L"\\samples\\current.bmp"; }
    // Moves the current sample to its own name and returns false if that fails, in which case the
    // callers record no picture. The replace flag lets a later run into the same folder overwrite
    // the pictures of an earlier one.
    bool Keep(const std::wstring& relative) const {
        std::wstring target = folder_ + L"\\" + relative;
        for (wchar_t& c : target)
            if (c == L'/') c = L'\\';
        return MoveFileExW(CurrentPath().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }

private:
    std::wstring folder_;
};

// Runs the whole demo on the apartment's thread: the event handlers store results in the two
// vectors, and the report methods read them once both phases are over.
class Demo {
public:
    explicit Demo(const Options& options) : options_(options), pictures_(sample::WindowsPath(options.out)) {}

    // The order of steps matters: the connection has to be open before the capture objects are
    // created, and the folders have to exist before the first sample is written. Returns 2 without
    // a database, 3 if a capture object cannot be created, and otherwise 0 or 1 by the results.
    int Run() {
        StatusConnection status = sc_Fail;
        HRESULT hr = sample::OpenConnection(options_.db, &status);
        // The call can succeed as a COM call and still report a connection that did not open, so
        // both values are tested.
        if (FAILED(hr) || status != sc_Success) {
            fwprintf(stderr, L"demo: the database cannot be opened (%ls)\n",
                     FAILED(hr) ? sample::ErrorText(hr).c_str() : L"sc_Fail");
            return 2;
        }
        const std::wstring folder = sample::WindowsPath(options_.out);
        // CreateDirectoryW makes one level at a time, so the output folder comes before its
        // samples subfolder, and the parent of the output folder must already exist. The call
        // fails harmlessly when the folder is there from an earlier run.
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\samples").c_str(), nullptr);
        if (reader_.Available()) {
            reader_.Reset();
            reader_.SetDelayMs(options_.delayMs);
            samplesNeeded_ = reader_.SamplesNeeded();
        }
        wprintf(L"Reader: %ls. Enrolling %d %ls, two fingers each.\n",
                reader_.Available() ? L"simulated (the demo presents every touch)" : L"attached reader",
                options_.people, options_.people == 1 ? L"person" : L"people");
        if (!EnrollRoster()) return 3;
        if (!IdentifyAll()) return 3;
        PrintTable();
        WriteIndex();
        return Succeeded() ? 0 : 1;
    }

private:
    // Waits for one outcome; long enough for a person at a real reader or the demo's pace.
    bool Wait(const std::function<bool()>& done) {
        // At the human pace this is 10000 + 40 * 300 = 22000 ms, at the fast pace 10000 ms. An
        // attached reader gets a full minute because a person has to act.
        const DWORD timeout = reader_.Available() ? 10000 + 40 * static_cast<DWORD>(options_.delayMs) : 60000;
        return sample::PumpUntil(done, timeout);
    }

    // Enrolls the fingers one after another with a single object. A finger that fails or times out
    // keeps its status and the loop goes on; false is returned only when the object cannot be
    // created.
    bool EnrollRoster() {
        ComPtr<_clsFPRegistration> enroller;
        HRESULT hr = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller));
        if (FAILED(hr)) {
            fwprintf(stderr, L"demo: clsFPRegistration cannot be created (%ls)\n", sample::ErrorText(hr).c_str());
            return false;
        }
        // The enrollment that incoming events belong to; null makes the handler ignore them. It
        // and the counter are declared before the sink, which captures them by reference and so
        // must be destroyed first.
        Enrollment* current = nullptr;
        long accepted = 0;
        // The sink is also declared after the enroller, so on leaving the function it disconnects
        // while the enroller is still held.
        sample::EventSink sink(DIID___clsFPRegistration, [&](DISPID id, DISPPARAMS* params) {
            if (!current) return;
            if (id == DISPID_FPRegistrationImage) {  // (CurentSample): the picture file holds this sample
                // CurentSample counts the accepted samples: it grows when the reader took this one.
                const long count = sample::NumberArgument(params, 0);
                // The running number comes from the pictures kept so far, starting at 1. Counts of
                // 0, 1, 2 in successive events mark the first picture as rejected and the next two
                // as accepted.
                Picture picture{FileName(L"enroll", current->id, current->finger,
                                         static_cast<int>(current->samples.size()) + 1),
                                count > accepted};
                // Remembered even if the picture cannot be kept, so that the next event is
                // compared with the right count.
                accepted = count;
                if (pictures_.Keep(picture.file)) current->samples.push_back(picture);
            } else if (id == DISPID_FPRegistrationStatus) {
                // Setting the status is what ends the wait in the loop below.
                current->status = sample::NumberArgument(params, 0);
            }
        });
        // Connected and given its picture path before the first enrollment starts, so that the
        // first events find both the handler and the file where they are expected. The size of 128
        // by 180 pixels reaches the object as 1920 by 2700 twips.
        sink.Connect(enroller.Get());
        sample::SetPicture(enroller.Get(), pictures_.CurrentPath(), 128, 180);

        for (int p = 1; p <= options_.people; ++p) {
            // Started once per person, so the printed time covers both fingers, including the time
            // a person takes at an attached reader.
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            std::wstring line;
            for (long finger : kFingers) {
                enrollments_.push_back({PersonId(p), finger, -1, {}});
                // Taken anew after each push_back, because the vector may move its elements when
                // it grows and would leave the earlier pointer dangling.
                current = &enrollments_.back();
                // The accepted count starts over with each finger; a value left from the previous
                // finger would make the first samples of this one look rejected.
                accepted = 0;
                sample::StartEnrollment(enroller.Get(), current->id, finger);
                // The status may already have been set during the start call. No touch is
                // presented or awaited then, since the outcome is known.
                if (current->status == -1) {
                    // Every third person's first touch is one that the reader rejects.
                    const bool rejectFirst = p % 3 == 0;
                    if (reader_.Available()) {
                        // The rejected touch comes on top of the needed ones: with four samples
                        // needed, P-0003 is touched five times for each finger.
                        if (rejectFirst) reader_.Present(current->id, finger, 5);
                        for (long i = 0; i < samplesNeeded_; ++i) reader_.Present(current->id, finger);
                    } else {
                        wprintf(L"  %ls: touch the reader with the %ls finger until it is enrolled\n",
                                current->id.c_str(), sample::FingerName(finger));
                    }
                    // The result of the wait is not needed here: after a timeout the status is
                    // still -1 and is reported as "(no status)".
                    Wait([&] { return current->status != -1; });
                }
                line += std::wstring(L"  ") + sample::FingerName(finger) + L": " + EnrollmentWord(*current) + L" (" +
                        std::to_wstring(current->samples.size()) + L" samples)";
            }
            wprintf(L"[%3d/%d] %ls%ls  %.0f ms\n", p, options_.people, PersonId(p).c_str(), line.c_str(),
                    Milliseconds(start));
            // Shows the line at once even when the output goes to a pipe or file, where it would
            // otherwise sit in the buffer.
            fflush(stdout);
        }
        current = nullptr;
        return true;
    }

    // Gives P-0001, P-0002 and so on. The limit of 9999 people in wmain keeps the number at four
    // digits. A person gets the same ID on every run, so a database that was used before can
    // already hold it.
    static std::wstring PersonId(int p) {
        wchar_t id[16];
        swprintf(id, 16, L"P-%04d", p);
        return id;
    }

    // A finger that is already stored counts as enrolled throughout the demo: it is identified
    // later and does not spoil the exit code.
    static std::wstring EnrollmentWord(const Enrollment& e) {
        if (e.status == r_OK) return L"enrolled";
        if (e.status == r_FpIdAlreadyExist) return L"already stored";
        return sample::RegistrationStatusName(e.status);
    }

    // Builds the full list of fingers to present, then goes through it one finger at a time. Like
    // EnrollRoster, it returns false only if its object cannot be created.
    bool IdentifyAll() {
        // Created after the enrollments: its snapshot of the table holds every new row.
        ComPtr<_clsFPVerification> identifier;
        HRESULT hr = CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&identifier));
        if (FAILED(hr)) {
            fwprintf(stderr, L"demo: clsFPVerification cannot be created (%ls)\n", sample::ErrorText(hr).c_str());
            return false;
        }
        // Plays the same part as in EnrollRoster and must likewise outlive the sink that refers to
        // it.
        Identification* current = nullptr;
        sample::EventSink sink(DIID___clsFPVerification, [&](DISPID id, DISPPARAMS* params) {
            if (!current) return;
            if (id == DISPID_FPVerificationImage) {  // the picture file holds the presented finger
                // There is one touch per identification, so the name needs no running number, and
                // the picture is shown without the rejected border.
                Picture picture{FileName(L"identify", current->person, current->finger, 0), true};
                if (pictures_.Keep(picture.file)) current->picture = picture;
            } else if (id == DISPID_FPVerificationID) {  // (ID, FingerNr), one per matching row
                current->matches.emplace_back(sample::TextArgument(params, 0), sample::NumberArgument(params, 1));
            } else if (id == DISPID_FPVerificationStatus) {  // after every FPVerificationID
                // As this event follows the matches, the wait it ends leaves a complete match list
                // behind.
                current->status = sample::NumberArgument(params, 0);
            }
        });
        sink.Connect(identifier.Get());
        sample::SetPicture(identifier.Get(), pictures_.CurrentPath(), 128, 180);

        // Fingers that were not enrolled are left out, since they could not be found; Succeeded
        // checks them separately.
        for (const Enrollment& e : enrollments_)
            if (e.status == r_OK || e.status == r_FpIdAlreadyExist)
                identifications_.push_back({e.id, e.finger, false, -1, {}, 0, {}});
        // For 20 people this gives (20 + 3) / 4 = 5 strangers, and for 4 people the quotient 1 is
        // raised to 2. An explicit 0 is kept and presents none.
        const int strangers = options_.strangers >= 0 ? options_.strangers : std::max(2, (options_.people + 3) / 4);
        // Alternates the fingers: stranger-1 uses the left index, stranger-2 the right index.
        for (int s = 1; s <= strangers; ++s)
            identifications_.push_back({L"stranger-" + std::to_wstring(s), kFingers[s % 2], true, -1, {}, 0, {}});

        wprintf(L"Identifying %zu fingers against every stored one...\n", identifications_.size());
        fflush(stdout);
        for (Identification& i : identifications_) {
            // This pointer stays valid for the whole loop because the list was completed before it
            // and no longer grows.
            current = &i;
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            identifier->FPVerification();
            // As with enrollment, a status set during the start call means there is nothing left
            // to present or wait for.
            if (i.status == -1) {
                if (reader_.Available())
                    reader_.Present(i.person, i.finger);
                else
                    wprintf(L"  %ls: touch the reader with the %ls finger\n", i.person.c_str(),
                            sample::FingerName(i.finger));
                Wait([&] { return i.status != -1; });
            }
            // Runs from the start call to the end of the wait, so it includes the touch itself
            // and, after a timeout, the whole waiting time.
            i.ms = Milliseconds(start);
        }
        current = nullptr;
        return true;
    }

    // Both lists are needed: an enrollment that failed has no identification, so the second loop
    // alone would miss it.
    bool Succeeded() const {
        for (const Enrollment& e : enrollments_)
            if (e.status != r_OK && e.status != r_FpIdAlreadyExist) return false;
        for (const Identification& i : identifications_)
            if (!i.AsExpected()) return false;
        return true;
    }

    // Joins the matches as in "P-0001 (right index), P-0002 (left index)"; the separator depends
    // on the text before the current match is appended.
    static std::wstring MatchText(const Identification& i) {
        if (i.matches.empty()) return L"-";
        std::wstring text;
        for (const auto& [id, finger] : i.matches)
            text += (text.empty() ? L"" : L", ") + id + L" (" + sample::FingerName(finger) + L")";
        return text;
    }

    void PrintTable() const {
        wprintf(L"\n| %-12ls | %-12ls | %-16ls | %-28ls | %9ls |\n", L"ID", L"finger", L"status", L"matched IDs",
                L"time");
        wprintf(L"|--------------|--------------|------------------|------------------------------|-----------|\n");
        // Each row adds one to the total of its kind and, if as expected, one to the matching
        // success count. A default run in which every enrollment works has 40 enrolled rows and 5
        // strangers.
        int found = 0, enrolled = 0, rejected = 0, strangers = 0;
        for (const Identification& i : identifications_) {
            wprintf(L"| %-12ls | %-12ls | %-16ls | %-28ls | %6.1f ms |\n", i.person.c_str(),
                    sample::FingerName(i.finger), sample::VerificationStatusName(i.status), MatchText(i).c_str(), i.ms);
            (i.stranger ? strangers : enrolled)++;
            (i.stranger ? rejected : found) += i.AsExpected();
        }
        wprintf(L"\n%d of %d enrolled fingers found under their own ID; %d of %d strangers not found.\n", found,
                enrolled, rejected, strangers);
        wprintf(L"Pictures and index.html in %ls\n", options_.out.c_str());
    }

    // Converts to UTF-8 and escapes for use in text and in double-quoted attributes. Escaping byte
    // by byte cannot damage other characters, because all bytes of a multi-byte UTF-8 sequence are
    // 0x80 or above.
    static std::string Html(const std::wstring& text) {
        std::string utf8(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
        // The length of -1 made the conversion include the terminating null, which is dropped here
        // so that it does not end up in the page.
        utf8.resize(utf8.size() - 1);
        std::string escaped;
        for (char c : utf8) {
            if (c == '<')
                escaped += "&lt;";
            else if (c == '>')
                escaped += "&gt;";
            else if (c == '&')
                escaped += "&amp;";
            else if (c == '"')
                escaped += "&quot;";
            else
                escaped += c;
        }
        return escaped;
    }

    // The title is inserted as it is, without escaping, so it has to be plain literal text as the
    // callers pass it.
    static std::string Image(const Picture& p, const char* title) {
        if (p.file.empty()) return "<span class=none>no picture</span>";
        return "<img src=\"" + Html(p.file) + "\" title=\"" + title + "\"" + (p.accepted ? "" : " class=rejected") +
               ">";
    }

    // Finds the samples that belong to a presented finger, or null for a stranger. The pointer
    // leads into enrollments_ and holds only while that vector is unchanged.
    const Enrollment* EnrollmentOf(const Identification& i) const {
        for (const Enrollment& e : enrollments_)
            if (!i.stranger && e.id == i.person && e.finger == i.finger) return &e;
        return nullptr;
    }

    // One row per identification: the enrollment's samples beside the presented finger and the
    // outcome; a stranger's row has no enrollment.
    void WriteIndex() const {
        std::ostringstream page;
        page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>VantorSDK demo</title>\n"
                "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                "td,th{border:1px solid #ccc;padding:4px 8px;text-align:left;vertical-align:middle}"
                "img{height:72px;margin:1px;border:2px solid #fff}img.rejected{border:2px dashed #c00}"
                "td.presented img{height:96px}.ok{color:#070;font-weight:bold}.bad{color:#b00;font-weight:bold}"
                ".none{color:#888}</style></head><body>\n<h1>VantorSDK demo</h1>\n";
        int good = 0, enrolled = 0;
        for (const Identification& i : identifications_) good += i.AsExpected();
        // Each enrolled finger has one identification, so subtracting this count from the number
        // of identifications leaves the strangers: 45 - 40 = 5 in a full default run.
        for (const Enrollment& e : enrollments_) enrolled += e.status == r_OK || e.status == r_FpIdAlreadyExist;
        page << "<p>" << enrolled << " fingers of " << options_.people << " people enrolled, "
             << identifications_.size() - static_cast<size_t>(enrolled) << " strangers' fingers presented; <span class="
             << (good == static_cast<int>(identifications_.size()) ? "ok" : "bad") << ">" << good << " of "
             << identifications_.size()
             << " identifications as expected</span> (every enrolled finger found under "
                "its own ID, no stranger found).</p>\n<p>Enrollment takes several accepted touches; a touch that the "
                "reader rejected has a dashed red border.</p>\n";
        page << "<table><tr><th>ID</th><th>finger</th><th>enrollment samples</th><th>enrollment</th>"
                "<th>presented</th><th>status</th><th>matched IDs</th><th>time</th></tr>\n";
        for (const Identification& i : identifications_) {
            char ms[32];
            snprintf(ms, sizeof ms, "%.1f ms", i.ms);
            page << "<tr><td>" << Html(i.person) << "</td><td>" << Html(sample::FingerName(i.finger)) << "</td><td>";
            const Enrollment* e = EnrollmentOf(i);
            if (e) {
                for (const Picture& p : e->samples)
                    page << Image(p, p.accepted ? "accepted sample" : "rejected sample");
                page << "</td><td>" << Html(sample::RegistrationStatusName(e->status));
            } else {
                page << "<span class=none>not enrolled</span></td><td>";
            }
            page << "</td><td class=presented>" << Image(i.picture, "presented finger")
                 << "</td><td class=" << (i.AsExpected() ? "ok" : "bad") << ">"
                 << Html(sample::VerificationStatusName(i.status)) << "</td><td>" << Html(MatchText(i)) << "</td><td>"
                 << ms << "</td></tr>\n";
        }
        page << "</table>\n</body></html>\n";
        const std::wstring path = sample::WindowsPath(options_.out) + L"\\index.html";
        // Binary mode writes the UTF-8 bytes unchanged, with no translation of line ends.
        if (FILE* file = _wfopen(path.c_str(), L"wb")) {
            const std::string text = page.str();
            fwrite(text.data(), 1, text.size(), file);
            fclose(file);
        }
    }

    Options options_;
    PictureKeeper pictures_;
    // Its constructor already calls COM, so a Demo may be created only after CoInitializeEx.
    sample::SimulatedReader reader_;
    // Used only with the simulated reader, whose own value replaces it in Run before any
    // enrollment.
    long samplesNeeded_ = 4;
    std::vector<Enrollment> enrollments_;
    std::vector<Identification> identifications_;
};

int Usage() {
    fwprintf(stderr,
             L"usage: vantor_demo --db \"<connection string>\" --out <folder> [--people N] [--strangers N] "
             L"[--pace human|fast]\n");
    return 64;
}

}  // namespace

// Each option takes a value, so the arguments are read in pairs, and an unknown name or a last
// name without a value ends in the usage text.
int wmain(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) return Usage();
        const wchar_t* value = argv[++i];
        if (option == L"--db")
            options.db = value;
        else if (option == L"--out")
            options.out = value;
        else if (option == L"--people")
            options.people = _wtoi(value);
        else if (option == L"--strangers")
            options.strangers = _wtoi(value);
        else if (option == L"--pace")
            options.delayMs = std::wstring(value) == L"human" ? 300 : 0;
        else
            return Usage();
    }
    // _wtoi returns 0 for text that is not a number, so a malformed --people is caught by the
    // lower bound.
    if (options.db.empty() || options.out.empty() || options.people < 1 || options.people > 9999) return Usage();
    // A single-threaded apartment has the events delivered through this thread's message queue,
    // which is what the pumping waits rely on.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code;
    {
        // Lives in a block of its own so that its destructor releases the reader's control object
        // before CoUninitialize closes the apartment.
        Demo demo(options);
        code = demo.Run();
    }
    CoUninitialize();
    return code;
}
