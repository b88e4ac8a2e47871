/*
 * Wraps the plug-in's call entry points so that each call is shown on the console, and turns
 * recorded speak failures into lines for the user. The calls pass straight through, with results
 * returned unchanged. The explanations work from what a PluginMonitor recorded and give an empty
 * string when they have nothing to add.
 */
#include "TracedPlugin.h"

#include "HostText.h"
#include "SpeechFile.h"
#include "SystemText.h"

namespace tolvane::host {

int32_t TracedPlugin::Connect()
{
    console_.Event("> Connect()");
    const int32_t connected = plugin_.Connect();
    console_.Event("< Connect() = " + std::to_string(connected));
    return connected;
}

void TracedPlugin::SetCallState(int32_t state, const std::string &number)
{
    // Converted once, so the line shows the same text the plug-in gets; the local keeps the
    // c_str() pointer valid during the call.
    const std::string hostNumber = ToHostText(number);
    console_.Event("> SetCallState(" + std::to_string(state) + ", " +
                   PrintableHostText(hostNumber) + ")");
    plugin_.SetCallState(state, hostNumber.c_str());
}

void TracedPlugin::Ring(int32_t state, const std::function<void()> &beforeCall)
{
    console_.Event("> Ring(" + std::to_string(state) + ")");
    // An empty function would throw when called, hence the test.
    if (beforeCall) {
        beforeCall();
    }
    plugin_.Ring(state);
    if (state == 0) {
        console_.Event("< Ring(0) returned");
    }
}

void TracedPlugin::Disconnect()
{
    console_.Event("> Disconnect()");
    plugin_.Disconnect();
}

std::string ExplainSpeakFailure(PluginMonitor::SpeakFailureCause cause,
                                const ExplanationWords &words)
{
    switch (cause) {
        case PluginMonitor::SpeakFailureCause::kNoSoundDevice:
            return std::string("no sound device could play the speech; ") + words.useWav +
                   " --wav FILE to have it written into a WAV file instead";
        case PluginMonitor::SpeakFailureCause::kWineVoice:
            return std::string("Wine's system voice cannot speak (E_NOTIMPL); on Windows ") +
                   words.heard + " heard through the system voice";
        case PluginMonitor::SpeakFailureCause::kWineNoEngine:
            return std::string(
                       "Wine's system voice has no speech engine (SPERR_NOT_FOUND); "
                       "register one as its default voice (see docs/trying-it.md); "
                       "on Windows ") +
                   words.heard + " heard through the system voice";
        case PluginMonitor::SpeakFailureCause::kNone:
            break;
    }
    return {};
}

std::string ExplainSpeechFileFailure(const PluginMonitor &monitor, const std::string &speechFile)
{
    // Three cases end in an empty string: no speech file, no failed Speak, and a result that is
    // not a write error. With a file in use on Linux, result 28 (ENOSPC) gives the system's text,
    // while 0x80004001 is far above the errno range and gives none.
    uint32_t result = 0;
    const std::string unwritten = !speechFile.empty() && monitor.SpeakFailure(result)
                                      ? SpeechFileWriteError(result)
                                      : std::string();
    if (unwritten.empty()) {
        return {};
    }
    return "cannot write the speech into '" + support::PrintableSystemText(speechFile) +
           "': " + unwritten;
}

}  // namespace tolvane::host
