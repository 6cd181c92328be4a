// The names of the events' DISPIDs, in src/component/events.h for the library and in
// examples/samples/vantor_events.h for the clients that ship without src/, against the type
// library stored in VantorSDK.dll: every event of every event interface, each with both names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "component/events.h"
#include "samples/vantor_events.h"
#include "support/com_test.h"
#include "typelib/type_library.h"

namespace {

struct Named {
    std::wstring events;  // the event interface
    std::wstring event;
    DISPID library;   // src/component/events.h
    DISPID examples;  // examples/samples/vantor_events.h
};

const std::vector<Named> kNamed = {
    {L"__clsFPRegistration", L"FPRegistrationImage", vantor::kFPRegistrationImage, DISPID_FPRegistrationImage},
    {L"__clsFPRegistration", L"FPRegistrationStatus", vantor::kFPRegistrationStatus, DISPID_FPRegistrationStatus},
    {L"__clsFPVerification", L"FPVerificationImage", vantor::kFPVerificationImage, DISPID_FPVerificationImage},
    {L"__clsFPVerification", L"FPVerificationStatus", vantor::kFPVerificationStatus, DISPID_FPVerificationStatus},
    {L"__clsFPVerification", L"FPVerificationID", vantor::kFPVerificationID, DISPID_FPVerificationID},
    {L"__clsFPImage", L"FPImage", vantor::kFPImage, DISPID_FPImage},
};

using Published = std::tuple<std::wstring, std::wstring, DISPID>;  // event interface, event, DISPID

// Every member of every event interface (a dispinterface that is not the dispatch half of a dual
// interface) of the stored type library.
std::vector<Published> PublishedEvents() {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &lib), S_OK);
    std::vector<Published> events;
    for (UINT i = 0; lib && i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        TYPEATTR* attr = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info)) || FAILED(info->GetTypeAttr(&attr))) {
            ADD_FAILURE() << "type info " << i;
            continue;
        }
        const bool eventInterface = attr->typekind == TKIND_DISPATCH && !(attr->wTypeFlags & TYPEFLAG_FDUAL);
        const WORD functions = attr->cFuncs;
        info->ReleaseTypeAttr(attr);
        if (!eventInterface) continue;
        test::Bstr source;
        info->GetDocumentation(MEMBERID_NIL, source.Out(), nullptr, nullptr, nullptr);
        for (WORD f = 0; f < functions; ++f) {
            FUNCDESC* desc = nullptr;
            if (FAILED(info->GetFuncDesc(f, &desc))) {
                ADD_FAILURE() << "function " << f << " of type info " << i;
                continue;
            }
            test::Bstr name;
            info->GetDocumentation(desc->memid, name.Out(), nullptr, nullptr, nullptr);
            events.emplace_back(source.Text(), name.Text(), desc->memid);
            info->ReleaseFuncDesc(desc);
        }
    }
    return events;
}

TEST(EventIds, BothHeadersNameEveryPublishedEventWithItsDispid) {
    std::vector<Published> published = PublishedEvents();
    ASSERT_FALSE(published.empty());
    std::vector<Published> library, examples;
    for (const Named& n : kNamed) {
        library.emplace_back(n.events, n.event, n.library);
        examples.emplace_back(n.events, n.event, n.examples);
    }
    std::sort(published.begin(), published.end());
    std::sort(library.begin(), library.end());
    std::sort(examples.begin(), examples.end());
    EXPECT_EQ(library, published) << "src/component/events.h";
    EXPECT_EQ(examples, published) << "examples/samples/vantor_events.h";
}

}  // namespace
