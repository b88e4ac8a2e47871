// The speech file on Windows: Tolvane.dll speaks through the system voice only.
#include "SpeechFile.h"

namespace tolvane::host {

bool SpeechFileSupported()
{
    return false;  // Tolvane.dll speaks through the system voice only
}

bool CheckSpeechFile(const std::string & /*path*/, std::string &error)
{
    error = "Tolvane.dll speaks through the system voice and cannot write a WAV file";
    return false;
}

bool UseSpeechFile(const std::string & /*path*/, std::string &error)
{
    error = "Tolvane.dll speaks through the system voice and cannot write a WAV file";
    return false;
}

std::string SpeechFileWriteError(uint32_t /*result*/)
{
    return {};  // no speech file
}

}  // namespace tolvane::host
