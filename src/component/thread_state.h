// Library state that exists once per thread: the thread's shared database connection.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vantor::thread_state {

// The connection that objects of this thread share; null until one is stored. Borrowed.
IUnknown* SharedConnection();

// Stores `connection` (may be null) in this thread's slot, releasing the one held before. The
// slot's reference is released when the thread's apartment ends (its last CoUninitialize).
HRESULT SetSharedConnection(IUnknown* connection);

// The thread is leaving (DLL_THREAD_DETACH): forget its state without any COM call, since the
// loader lock is held. A connection still held then is abandoned, never released there.
void ThreadEnding();

}  // namespace vantor::thread_state
