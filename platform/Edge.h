// The services the plug-in core takes from the operating system.  Each
// platform folder (win32/, posix/) implements every function declared here;
// the core itself contains no platform conditionals.  None of these functions
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::edge {

// --- Speech voice -----------------------------------------------------------
// An engine-specific voice object, opaque to the core.
struct Voice;

// Creates a voice. Result 0: *out holds a usable voice; any other result: it
// holds none (null). Called on a host thread.
int32_t CreateVoice(Voice **out) noexcept;
// Speaks a NUL-terminated UTF-16 text and returns once it has been spoken.
// Result 0 means spoken; anything else is a failure code.
int32_t Speak(Voice *voice, const char16_t *text) noexcept;
// Gives the voice up; the pointer is not used again.
void ReleaseVoice(Voice *voice) noexcept;

// --- Worker apartment -------------------------------------------------------
// Joins the calling thread to the multithreaded apartment; 0 on success.
int32_t JoinApartment() noexcept;
// Leaves the apartment joined by a successful JoinApartment().
void LeaveApartment() noexcept;

// --- Threads ------------------------------------------------------------------
using WorkerProc = uint32_t (*)();
// Starts `proc` on a new detached thread with default attributes.  The module
// stays loaded until the thread has returned from `proc`.  False when the
// thread could not be created.
bool StartWorkerThread(WorkerProc proc) noexcept;
// A number that tells the calling thread apart from every other thread alive
// at the same time; never 0.
uint64_t CurrentThreadId() noexcept;
// Asked while the module's statics are destroyed: true when that is because
// the process ends (other threads may have been cut off anywhere), false when
// the module is unloaded while the process goes on.
bool ProcessIsEnding() noexcept;

// --- Host-visible messages ------------------------------------------------------
// Shows an information message box (flags 64) owned by `owner`.
void ShowMessage(void *owner, const char *text, const char *caption) noexcept;
// Reports a breached precondition on the platform's debug channel; `line` is
// the complete message without a line feed.
void ReportAssertionFailure(const char *line) noexcept;

// --- Host text ------------------------------------------------------------------
// Turns `length` bytes of the host's 8-bit text into UTF-16.  Bytes 0x01 to
// 0x7F keep their codes.
std::u16string WidenHostText(const char *text, std::size_t length);

}  // namespace tolvane::edge
