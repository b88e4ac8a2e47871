// The ring worker: speaks the announcement again and again while the phone
// rings.  The ring's states and the rules for hosts that call back in are
// described at the top of RingWorker.cpp.
#pragma once

#include <cstdint>

namespace tolvane {

// Records the call's state and a copy of its number (a null text records an
// empty number).
void RecordCallState(int32_t state, const char *number);

// Ring with a non-zero state: starts the worker unless a ring is active.
void StartRingThread();
// Ring with 0: ends the ringing and, on a host thread, waits until the worker
// has finished its utterance, its pause and its last steps.
void StopRingThread();
// Ends the ringing as StopRingThread does if a worker is still running;
// leaves a spent ring alone.
void StopRingThreadIfRunning();

}  // namespace tolvane
