// A replacement of the global operator new whose n-th allocation from a given moment fails with
// std::bad_alloc, for tests of what no memory left does. Include it in exactly one translation
// unit of a test program: the operators below replace the program's own.
#pragma once
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free; GCC sees only the new-expressions and the free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

long g_countdown = 0;   // the allocation that fails, counted from now; 0: none
bool g_failed = false;  // whether the counted allocation was reached (and failed)

}  // namespace

void* operator new(std::size_t size) {
    if (g_countdown > 0 && --g_countdown == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
