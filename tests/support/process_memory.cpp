#include "support/process_memory.h"

#include <psapi.h>

namespace process_memory {

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage)
        return counters.PrivateUsage;
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    // Walks the address space region by region from address zero; VirtualQuery fails past the last
    // user address, which ends the loop.
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        // Ends the walk if the next address wraps around.
        if (next <= at) break;
        at = next;
    }
    return total;
}

size_t PeakBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

DWORD HandleCount() {
    // Handle values are multiples of 4, taken lowest free first, so the table is dense: the probe
    // goes up from the first value and stops after a long run of values that name no handle.
    constexpr ULONG_PTR kStep = 4;
    constexpr ULONG_PTR kEmptyRun = 4096;
    DWORD count = 0;
    ULONG_PTR empty = 0;
    for (ULONG_PTR value = kStep; empty < kEmptyRun; value += kStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            empty = 0;
        } else {
            ++empty;
        }
    }
    return count;
}

}  // namespace process_memory
