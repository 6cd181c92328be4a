// GoogleTest main for the tests that run under Wine: the main thread is a single-threaded
// apartment, as in the client applications that load the library.
#include <gtest/gtest.h>
#include <objbase.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 99;
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
