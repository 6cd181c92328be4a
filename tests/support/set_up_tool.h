// Runs the set-up tool that ships as an example (examples/create_table.cpp), which sits next to
// the test program, and keeps what it printed.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace test {

struct SetUpToolRun {
    DWORD exitCode = 999;  // 1000 + the error when it could not be started
    std::string output;    // its stdout; its stderr goes to the test's
};

// example_create_table.exe with `arguments`, each passed in double quotes.
SetUpToolRun RunSetUpTool(const std::vector<std::wstring>& arguments);

}  // namespace test
