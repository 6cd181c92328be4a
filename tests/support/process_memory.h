// What a process holds, for the leak tests and the benchmarks' memory figures (a library of its
// own, process_memory, so that benchmarks need no test code).
#pragma once
#include <windows.h>

#include <cstddef>

namespace process_memory {

// Committed private memory: PrivateUsage where the system reports it, else the committed private
// regions summed (Wine reports no PrivateUsage).
size_t PrivateBytes();

// Peak resident memory (PeakWorkingSetSize). Wine's PeakPagefileUsage is only the current
// anonymous memory; its PeakWorkingSetSize is the host's VmHWM of the process, a true peak (the
// DLLs' pages included).
size_t PeakBytes();

// The handles this process holds, counted in the system's handle table
// (NtQuerySystemInformation(SystemHandleInformation)): Wine answers GetProcessHandleCount with 0
// whatever the process holds. 0 when the table cannot be read.
DWORD HandleCount();

}  // namespace process_memory
