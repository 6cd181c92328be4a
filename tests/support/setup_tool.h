// The set-up tool that ships as an example (examples/create_table.cpp), run as an administrator
// runs it: the tests make, grant and remove with it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace test {

// Runs example_create_table.exe (it sits next to the test program) with `arguments`, and returns
// its exit code. What it prints is kept in `output` when given, else dropped; its errors go to the
// test's own stderr.
DWORD RunSetUpTool(const std::vector<std::wstring>& arguments, std::string* output = nullptr);

}  // namespace test
