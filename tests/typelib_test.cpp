// The type library stored in VantorSDK.dll, read back through ITypeLib and compared with the
// published surface: entry order, kinds, flags, versions, members, DISPIDs, parameters, values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantorSDK.h"
#include "support/com_test.h"
#include "typelib/type_library.h"

namespace {

using test::Bstr;

// One expected parameter. An enumeration is identified by the name of the type it refers to,
// because a type reference is a handle with meaning only inside its own type info.
struct Param {
    const wchar_t* name;
    VARTYPE type;     // VT_PTR for by-reference; the pointee in `pointee`
    VARTYPE pointee;  // for VT_PTR; VT_USERDEFINED for an enumeration
    USHORT flags;     // PARAMFLAG_*
    const wchar_t* enumName = nullptr;
};

// One expected function. Its place in the entry's list matters as much as its contents, since the
// tests fetch functions by index.
struct Member {
    const wchar_t* name;
    MEMBERID id;
    INVOKEKIND kind;
    std::vector<Param> params;
};

// One expected type of the library, at the index where the library must report it. Enumerations
// fill in only the name and kind here; their values are in kEnums.
struct Entry {
    const wchar_t* name;
    TYPEKIND kind;  // as reported by the library; a dual interface reports TKIND_DISPATCH
    // Null for the enumerations, which are then only checked to have some GUID.
    const GUID* guid;
    WORD flags;
    std::vector<Member> members;
    // A coclass's default interface and default source interface (null for a class without events).
    const wchar_t* dual = nullptr;
    const wchar_t* events = nullptr;
};

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
// The last parameter of a vtable function whose logical result is returned through a pointer, the
// function itself returning an HRESULT.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
// The flags of a dual interface's vtable half, compared in full there. The dispatch half is
// compared without the automation flag.
constexpr WORD kDual = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                       TYPEFLAG_FDISPATCHABLE;
// Without TYPEFLAG_FDUAL, which tells the member test that there is no vtable half to follow.
constexpr WORD kEvents = TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;

// The property puts shared by the registration, verification and image interfaces. The order is
// that of the functions in the library, here with falling DISPIDs, so sorting the list would break
// the index comparison.
const std::vector<Member> kPictureSettings = {
    {L"PictureSampleHeight", 0x68030002, INVOKE_PROPERTYPUT, {{L"rhs", VT_I2, 0, kIn}}},
    {L"PictureSampleWidth", 0x68030001, INVOKE_PROPERTYPUT, {{L"rhs", VT_I2, 0, kIn}}},
    {L"PictureSamplePath", 0x68030000, INVOKE_PROPERTYPUT, {{L"rhs", VT_BSTR, 0, kIn}}},
};

// Puts the shared members first, so an interface's own members start at function index 3.
// FPRegistration is therefore the fourth function of its interface.
std::vector<Member> WithPictureSettings(std::vector<Member> rest) {
    std::vector<Member> all = kPictureSettings;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Built on the first call and shared by the tests. The position in the list is the index in the
// library: five pairs of interface and class, three event interfaces and six enumerations, 19
// entries in all. A type added to the library needs its entry at the same position.
const std::vector<Entry>& Expected() {
    static const std::vector<Entry> entries = {
        {L"_clsFPRegistration", TKIND_DISPATCH, &IID__clsFPRegistration, kDual,
         WithPictureSettings(
             {{L"FPRegistration",
               0x60030003,
               INVOKE_FUNC,
               {{L"ID", VT_PTR, VT_BSTR, kInOut}, {L"FingerNr", VT_PTR, VT_USERDEFINED, kInOut, L"FingerNumber"}}}})},
        {L"clsFPRegistration",
         TKIND_COCLASS,
         &CLSID_clsFPRegistration,
         TYPEFLAG_FCANCREATE,
         {},
         L"_clsFPRegistration",
         L"__clsFPRegistration"},
        {L"_clsFPDatabase",
         TKIND_DISPATCH,
         &IID__clsFPDatabase,
         kDual,
         {{L"ActiveConnection",
           0x60030000,
           INVOKE_FUNC,
           {{L"DBConnectionString", VT_PTR, VT_BSTR, kInOut},
            {L"Result", VT_PTR, VT_USERDEFINED, kRetval, L"StatusConnection"}}}}},
        {L"clsFPDatabase", TKIND_COCLASS, &CLSID_clsFPDatabase, TYPEFLAG_FCANCREATE, {}, L"_clsFPDatabase", nullptr},
        {L"_clsFPVerification", TKIND_DISPATCH, &IID__clsFPVerification, kDual,
         WithPictureSettings({{L"FPRefresh", 0x60030009, INVOKE_FUNC, {}},
                              {L"FPVerificationFilter",
                               0x6003000A,
                               INVOKE_FUNC,
                               {{L"FPFilter", VT_PTR, VT_BSTR, kInOut | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT}}},
                              {L"FPVerification", 0x6003000B, INVOKE_FUNC, {}}})},
        {L"clsFPVerification",
         TKIND_COCLASS,
         &CLSID_clsFPVerification,
         TYPEFLAG_FCANCREATE,
         {},
         L"_clsFPVerification",
         L"__clsFPVerification"},
        {L"_clsFPDevice",
         TKIND_DISPATCH,
         &IID__clsFPDevice,
         kDual,
         {{L"DeviceExist", 0x60030000, INVOKE_FUNC, {{L"Result", VT_PTR, VT_USERDEFINED, kRetval, L"DeviceStatus"}}},
          {L"SDKVersion", 0x60030002, INVOKE_FUNC, {{L"Result", VT_PTR, VT_BSTR, kRetval}}},
          {L"SDKSupport", 0x60030003, INVOKE_FUNC, {{L"Result", VT_PTR, VT_BSTR, kRetval}}}}},
        {L"clsFPDevice", TKIND_COCLASS, &CLSID_clsFPDevice, TYPEFLAG_FCANCREATE, {}, L"_clsFPDevice", nullptr},
        {L"_clsFPImage", TKIND_DISPATCH, &IID__clsFPImage, kDual,
         WithPictureSettings({{L"GetFPImage", 0x60030003, INVOKE_FUNC, {}}})},
        {L"clsFPImage", TKIND_COCLASS, &CLSID_clsFPImage, TYPEFLAG_FCANCREATE, {}, L"_clsFPImage", L"__clsFPImage"},
        {L"__clsFPRegistration",
         TKIND_DISPATCH,
         &DIID___clsFPRegistration,
         kEvents,
         {{L"FPRegistrationImage", 1, INVOKE_FUNC, {{L"CurentSample", VT_PTR, VT_I2, kInOut}}},
          {L"FPRegistrationStatus",
           2,
           INVOKE_FUNC,
           {{L"Status", VT_PTR, VT_USERDEFINED, kInOut, L"RegistrationStatus"}}}}},
        {L"__clsFPVerification",
         TKIND_DISPATCH,
         &DIID___clsFPVerification,
         kEvents,
         {{L"FPVerificationImage", 1, INVOKE_FUNC, {}},
          {L"FPVerificationStatus",
           2,
           INVOKE_FUNC,
           {{L"Status", VT_PTR, VT_USERDEFINED, kInOut, L"VerificationStatus"}}},
          {L"FPVerificationID",
           3,
           INVOKE_FUNC,
           {{L"ID", VT_PTR, VT_BSTR, kInOut}, {L"FingerNr", VT_PTR, VT_USERDEFINED, kInOut, L"FingerNumber"}}}}},
        {L"__clsFPImage",
         TKIND_DISPATCH,
         &DIID___clsFPImage,
         kEvents,
         {{L"FPImage", 1, INVOKE_FUNC, {{L"Status", VT_PTR, VT_USERDEFINED, kInOut, L"FPImageStatus"}}}}},
        {L"RegistrationStatus", TKIND_ENUM, nullptr, 0, {}},
        {L"StatusConnection", TKIND_ENUM, nullptr, 0, {}},
        {L"VerificationStatus", TKIND_ENUM, nullptr, 0, {}},
        {L"FingerNumber", TKIND_ENUM, nullptr, 0, {}},
        {L"DeviceStatus", TKIND_ENUM, nullptr, 0, {}},
        {L"FPImageStatus", TKIND_ENUM, nullptr, 0, {}},
    };
    return entries;
}

// One expected constant, held as a LONG because the library stores it as VT_I4.
struct EnumValue {
    const wchar_t* name;
    LONG value;
};

// The enumerations are looked up by name, so their own order is free, but the constants inside
// each are compared by index. Index 1 of RegistrationStatus, for example, is r_RegFailed with
// value 3, not the constant with value 1.
const std::vector<std::pair<const wchar_t*, std::vector<EnumValue>>> kEnums = {
    {L"RegistrationStatus",
     {{L"r_OK", 0}, {L"r_RegFailed", 3}, {L"r_WrongFingerNr", 4}, {L"r_FpIdAlreadyExist", 6}, {L"r_NoDevice", 7}}},
    {L"StatusConnection", {{L"sc_Success", 0}, {L"sc_Fail", 1}}},
    {L"VerificationStatus",
     {{L"v_NotFound", 0}, {L"v_OK", 1}, {L"v_MultiplelMatch", 2}, {L"v_VerFailed", 3}, {L"v_NoDevice", 7}}},
    {L"FingerNumber",
     {{L"Fn_LeftPinkie", 0},
      {L"Fn_LeftRing", 1},
      {L"Fn_LeftMiddle", 2},
      {L"Fn_LeftIndex", 3},
      {L"Fn_LeftThumb", 4},
      {L"Fn_RightThumb", 5},
      {L"Fn_RightIndex", 6},
      {L"Fn_RightMiddle", 7},
      {L"Fn_RightRing", 8},
      {L"Fn_RightPinkie", 9},
      {L"Fn_None", 10}}},
    {L"DeviceStatus", {{L"d_None", 0}, {L"d_Exist", 1}, {L"d_Many", 2}}},
    {L"FPImageStatus", {{L"Fi_OK", 0}, {L"Fi_FPImageFailed", 3}, {L"Fi_NoDevice", 7}}},
};

// Loads the library afresh for each test. A fatal failure in SetUp keeps the test body from
// running, so the bodies use lib_ without checking it.
class StoredTypeLibrary : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &lib_), S_OK); }

    // Uses a non-fatal check because a fatal one cannot return from a function with a result.
    // After a failure the pointer returned is null.
    ComPtr<ITypeInfo> Info(UINT index) {
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(lib_->GetTypeInfo(index, &info), S_OK);
        return info;
    }

    // MEMBERID_NIL asks for the name of the type itself, any other id for that of a member.
    static std::wstring Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
        Bstr name;
        info->GetDocumentation(id, name.Out(), nullptr, nullptr, nullptr);
        return name.Text();
    }

    ComPtr<ITypeLib> lib_;
};

TEST_F(StoredTypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_VantorSDK));
    EXPECT_EQ(attr->wMajorVerNum, 34);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The attribute block belongs to the type library and has to go back through this call, after
    // the last read of it.
    lib_->ReleaseTLibAttr(attr);
    Bstr name, help, file;
    DWORD context = 1;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(lib_->GetDocumentation(-1, name.Out(), help.Out(), &context, file.Out()), S_OK);
    EXPECT_EQ(name.Text(), L"VantorSDK");
    // The library is expected to carry neither a description nor a help file.
    EXPECT_EQ(help.Text(), L"");
    EXPECT_EQ(file.Text(), L"");
}

TEST_F(StoredTypeLibrary, EntriesInPublishedOrder) {
    const auto& expected = Expected();
    // Fatal, because with another count the loop below could ask for an index that does not exist.
    ASSERT_EQ(lib_->GetTypeInfoCount(), expected.size());
    for (UINT i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        ComPtr<ITypeInfo> info = Info(i);
        EXPECT_EQ(Name(info.Get()), expected[i].name);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, expected[i].kind);
        if (expected[i].guid) {
            EXPECT_TRUE(IsEqualGUID(attr->guid, *expected[i].guid));
        }
        // Checked for the enumerations too, which have no expected GUID in the table.
        EXPECT_FALSE(IsEqualGUID(attr->guid, GUID_NULL));
        // Flags and version are compared for interfaces and classes only.
        if (expected[i].kind != TKIND_ENUM) {
            // A dual interface's dispatch half does not repeat the automation flag of its
            // interface half (checked with the members).
            WORD mask = (expected[i].flags & TYPEFLAG_FDUAL) ? WORD(~TYPEFLAG_FOLEAUTOMATION) : WORD(0xFFFF);
            // For a dual interface the mask is 0xFEFF, so kDual, 0x11D0, is compared as 0x10D0.
            // The other kinds are compared in full.
            EXPECT_EQ(attr->wTypeFlags & mask, expected[i].flags & mask);
            EXPECT_EQ(attr->wMajorVerNum, 1);
            EXPECT_EQ(attr->wMinorVerNum, 0);
        }
        info->ReleaseTypeAttr(attr);
    }
}

// Every member with its DISPID, kind, parameters (names, types, passing) in vtable order.
TEST_F(StoredTypeLibrary, MembersOfEveryInterface) {
    const auto& expected = Expected();
    for (UINT i = 0; i < expected.size(); ++i) {
        if (expected[i].kind != TKIND_DISPATCH) continue;
        SCOPED_TRACE(expected[i].name);
        ComPtr<ITypeInfo> info = Info(i);
        bool dual = expected[i].flags & TYPEFLAG_FDUAL;
        if (dual) {
            HREFTYPE href = 0;
            // For a dual interface, index -1 leads from the dispatch half to the vtable half. That
            // half lists the interface's own functions only, so its count and indices match the
            // table, while the dispatch half would also list those inherited from IUnknown and
            // IDispatch.
            ASSERT_EQ(info->GetRefTypeOfImplType(-1, &href), S_OK);
            ComPtr<ITypeInfo> vtable;
            ASSERT_EQ(info->GetRefTypeInfo(href, &vtable), S_OK);
            info = vtable;
        }
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        // Fatal, since the loop below uses the table's indices to fetch functions.
        ASSERT_EQ(attr->cFuncs, expected[i].members.size());
        if (dual) {
            EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
            EXPECT_EQ(attr->wTypeFlags, kDual);
        }
        info->ReleaseTypeAttr(attr);
        for (UINT f = 0; f < expected[i].members.size(); ++f) {
            const Member& member = expected[i].members[f];
            SCOPED_TRACE(member.name);
            FUNCDESC* func = nullptr;
            ASSERT_EQ(info->GetFuncDesc(f, &func), S_OK);
            EXPECT_EQ(func->memid, member.id);
            EXPECT_EQ(func->invkind, member.kind);
            EXPECT_EQ(Name(info.Get(), func->memid), member.name);
            if (dual) {
                EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
                EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT);
                // Three IUnknown and four IDispatch slots come first, so the first own member is
                // in slot 7: offset 56 with 8-byte pointers, 28 with 4-byte ones. A member moved
                // in the table fails here even if its DISPID is right.
                EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + f) * sizeof(void*)));
            } else {
                EXPECT_EQ(func->funckind, FUNC_DISPATCH);
                // A dispinterface member has no HRESULT in its description; the event methods are
                // declared without a result.
                EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_VOID);
            }
            // Fatal, because the parameter array is read below by the table's indices.
            ASSERT_EQ(static_cast<size_t>(func->cParams), member.params.size());
            // The first name is the member's, followed by its parameters', so eight places are
            // ample for the two parameters at most in the table. The strings belong to the caller.
            BSTR names[8] = {};
            UINT got = 0;
            info->GetNames(func->memid, names, 8, &got);
            for (UINT p = 0; p < member.params.size(); ++p) {
                const Param& want = member.params[p];
                SCOPED_TRACE(want.name);
                const ELEMDESC& param = func->lprgelemdescParam[p];
                EXPECT_EQ(param.tdesc.vt, want.type);
                EXPECT_EQ(param.paramdesc.wParamFlags, want.flags);
                // Parameter p is at p + 1, after the member's name. A property put's value is left
                // out, and so is a parameter for which no name came back.
                if (member.kind != INVOKE_PROPERTYPUT && p + 1 < got) {
                    EXPECT_EQ(std::wstring(names[p + 1]), want.name);
                }
                // The pointee description shares a union with other members and is valid only for
                // a pointer type.
                if (want.type == VT_PTR) {
                    EXPECT_EQ(param.tdesc.lptdesc->vt, want.pointee);
                    if (want.pointee == VT_USERDEFINED) {
                        ComPtr<ITypeInfo> referenced;
                        // The reference is resolved through the type info it came from, as it
                        // means nothing to another one.
                        ASSERT_EQ(info->GetRefTypeInfo(param.tdesc.lptdesc->hreftype, &referenced), S_OK);
                        EXPECT_EQ(Name(referenced.Get()), want.enumName);
                    }
                }
                if (want.flags & PARAMFLAG_FHASDEFAULT) {
                    // The default value's block is there only when the flag is set, so it is
                    // checked before it is read.
                    ASSERT_NE(param.paramdesc.pparamdescex, nullptr);
                    const VARIANT& value = param.paramdesc.pparamdescex->varDefaultValue;
                    EXPECT_EQ(V_VT(&value), VT_BSTR);
                    // SysStringLen gives 0 for a null BSTR too, so both forms of an empty default
                    // pass.
                    EXPECT_EQ(SysStringLen(V_BSTR(&value)), 0u);
                }
            }
            for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
            info->ReleaseFuncDesc(func);
        }
    }
}

TEST_F(StoredTypeLibrary, ClassesNameTheirDefaultAndSourceInterfaces) {
    const auto& expected = Expected();
    for (UINT index = 0; index < expected.size(); ++index) {
        const Entry& c = expected[index];
        if (c.kind != TKIND_COCLASS) continue;
        SCOPED_TRACE(c.dual);
        ComPtr<ITypeInfo> info = Info(index);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        // A class without events, such as clsFPDatabase, implements one interface; the others add
        // their source interface.
        ASSERT_EQ(attr->cImplTypes, c.events ? 2 : 1);
        info->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < (c.events ? 2u : 1u); ++i) {
            HREFTYPE href = 0;
            INT flags = 0;
            ComPtr<ITypeInfo> implemented;
            ASSERT_EQ(info->GetRefTypeOfImplType(i, &href), S_OK);
            ASSERT_EQ(info->GetRefTypeInfo(href, &implemented), S_OK);
            ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
            EXPECT_EQ(Name(implemented.Get()), i == 0 ? c.dual : c.events);
            // Both are defaults, one for calls into the object and one for events out of it. The
            // source flag tells them apart, so a class with events reports 1 and then 3.
            EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        }
    }
}

TEST_F(StoredTypeLibrary, EnumerationValues) {
    for (const auto& [enumName, values] : kEnums) {
        SCOPED_TRACE(enumName);
        ComPtr<ITypeInfo> info;
        MEMBERID id = 0;
        // In and out: the room in the arrays going in, the number of matches coming back.
        USHORT found = 1;
        Bstr name(enumName);
        // FindName fills an array of pointers that already hold a reference, so the pointer is
        // handed to the ComPtr below without another AddRef.
        ITypeInfo* raw = nullptr;
        ASSERT_EQ(lib_->FindName(name.Get(), 0, &raw, &id, &found), S_OK);
        // FindName can succeed with no match, so the count has to be checked before the pointer is
        // used.
        ASSERT_EQ(found, 1);
        *info.ReleaseAndGetAddressOf() = raw;
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_ENUM);
        EXPECT_FALSE(IsEqualGUID(attr->guid, GUID_NULL));
        // Fatal, so that the loop does not ask for a constant beyond the last.
        ASSERT_EQ(attr->cVars, values.size());
        info->ReleaseTypeAttr(attr);
        for (UINT v = 0; v < values.size(); ++v) {
            VARDESC* var = nullptr;
            ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
            EXPECT_EQ(Name(info.Get(), var->memid), values[v].name);
            // Fatal, because the value pointer shares a union and is valid only for a constant.
            ASSERT_EQ(var->varkind, VAR_CONST);
            EXPECT_EQ(V_VT(var->lpvarValue), VT_I4);
            EXPECT_EQ(V_I4(var->lpvarValue), values[v].value);
            info->ReleaseVarDesc(var);
        }
    }
}

}  // namespace
