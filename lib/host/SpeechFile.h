// Pointing the plug-in's voice at a WAV file instead of a sound device.
// SpeechFilePosix.cpp (the TOLVANE_SPEECH_FILE variable) and
// SpeechFileWin32.cpp (not supported: the system voice only).
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::host {

// Whether the plug-in on this platform can write its speech into a file.
bool SpeechFileSupported();
// Whether `path` can take the speech, changing nothing: an existing regular
// file (or a symbolic link to one) that can be written, or a file that can
// be created, and that no other program writes its speech into (see
// UseSpeechFile).  Anything else (a directory, device node, FIFO or socket, a
// link to one or to nothing) is refused.  False with a reason in `error`.
bool CheckSpeechFile(const std::string &path, std::string &error);
// Empties or creates the regular file `path`, so that it ends up holding
// this call only, and points the plug-in's voice at it.  The file is this
// process's alone until it ends: another program given it is refused, and
// this one is refused a file another program holds.  False with a reason in
// `error`; a path that is not a regular file, or another's file, is left as
// it is.
bool UseSpeechFile(const std::string &path, std::string &error);
// Why the voice could not write into the speech file, for the result of a
// failed Speak while it speaks into one: the system's reason ("No space
// left on device"), or empty when `result` is not a failure to write.
std::string SpeechFileWriteError(uint32_t result);

}  // namespace tolvane::host
