// The library's class list (component/public_classes.h), which its factories, its registration and
// the tests that go over every class take, against the type library stored in VantorSDK.dll: a
// class of the library missing from the list, or listed with another CLSID or interface, fails
// here. (typelib_test and the registration-free client check their own lists the same way.)
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "support/com_test.h"
#include "support/library.h"
#include "typelib/type_library.h"

namespace {

std::vector<typelib::ListedClass> Listed(std::span<const vantor::PublicClass> classes) {
    std::vector<typelib::ListedClass> listed;
    for (const vantor::PublicClass& c : classes) listed.push_back({c.name, c.clsid, c.dual, c.events});
    return listed;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class ClassList : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &library_), S_OK); }

    std::vector<std::string> Differences(const std::vector<typelib::ListedClass>& listed) {
        std::vector<std::string> lines;
        for (const std::wstring& line : typelib::ClassListDifferences(library_.Get(), listed))
            lines.push_back(Narrow(line));
        return lines;
    }

    ComPtr<ITypeLib> library_;
};

TEST_F(ClassList, IsTheTypeLibrarysClasses) {
    EXPECT_EQ(Differences(Listed(vantor::kPublicClasses)), std::vector<std::string>{});
    for (const vantor::PublicClass& c : vantor::kPublicClasses) {
        EXPECT_EQ(std::wstring(c.progId), std::wstring(L"VantorSDK.") + c.name);
    }
}

// The comparison itself finds each kind of fault, so that a list that passes it is right.
TEST_F(ClassList, DifferencesAreFound) {
    const std::vector<typelib::ListedClass> right = Listed(vantor::kPublicClasses);
    ASSERT_GE(right.size(), 2u);
    const IID* withEvents = nullptr;
    for (const typelib::ListedClass& c : right)
        if (c.source) withEvents = c.source;
    ASSERT_NE(withEvents, nullptr);

    std::vector<typelib::ListedClass> missing(right.begin() + 1, right.end());
    std::vector<typelib::ListedClass> extra = right;
    extra.push_back({L"clsFPNothing", right[0].clsid, right[0].defaultInterface, nullptr});
    std::vector<typelib::ListedClass> wrong = right;
    wrong[0].clsid = wrong[1].clsid;
    wrong[1].defaultInterface = wrong[0].defaultInterface;
    for (typelib::ListedClass& c : wrong) c.source = c.source ? nullptr : withEvents;

    const std::string first = Narrow(right[0].name), second = Narrow(right[1].name);
    EXPECT_EQ(Differences(missing), std::vector<std::string>{first + ": a class of the library that the list lacks"});
    EXPECT_EQ(Differences(extra), std::vector<std::string>{"clsFPNothing: listed, but not a class of the library"});
    std::vector<std::string> found = Differences(wrong);
    EXPECT_EQ(found.size(), right.size() + 2);
    EXPECT_NE(std::find(found.begin(), found.end(), first + ": another CLSID"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), second + ": another default interface than _" + second),
              found.end());
}

}  // namespace
