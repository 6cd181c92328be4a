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

// The handles this process holds, each handle value probed in its own table
// (GetHandleInformation). Wine answers GetProcessHandleCount with 0 whatever the process holds;
// its system-wide table (NtQuerySystemInformation(SystemHandleInformation)) has the wineserver
// walk every process's handles, and in whole-suite runs that read it the programs started with
// it died with their wineserver. The probe asks the server about this process only.
DWORD HandleCount();

}  // namespace process_memory
