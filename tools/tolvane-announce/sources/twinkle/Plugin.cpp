// The Twinkle source as the announcer's command line names and opens it,
// and Twinkle's call script (--twinkle-event) run by the announcer itself.
#include <memory>

#include "Hook.h"
#include "HookSocket.h"
#include "NeverDestroyed.h"
#include "Registry.h"
#include "SystemText.h"
#include "TwinkleSource.h"

namespace tolvane::announce::twinkle {
namespace {

// What the command line chose for this source. NewSettings creates it and the other functions cast
// the base back to it, so they must be given only settings made there.
struct Settings : SourceSettings {
    std::string socket;  // empty: the default path
    bool event = false;  // run as Twinkle's call script instead
    std::string Socket() const { return socket.empty() ? DefaultSocketPath() : socket; }
};

// Take tells the options apart by their place here: the first two by index, anything else as
// --twinkle-event. Moving or adding an entry means changing Take as well.
const SourceOption kOptions[] = {
    {"--twinkle", support::OptionValue::kNone, false,
     "  --twinkle            the calls of Twinkle, whose call scripts run\n"
     "                       tolvane-twinkle-hook\n"},
    {"--twinkle-socket", support::OptionValue::kNonEmpty, false,
     "  --twinkle-socket PATH  where the two meet (default\n"
     "                       $XDG_RUNTIME_DIR/tolvane/twinkle.sock, or\n"
     "                       /tmp/tolvane-UID/twinkle.sock)\n"},
    {"--twinkle-event", support::OptionValue::kNone, false,
     "  --twinkle-event      run as Twinkle's call script: hand the call to the\n"
     "                       announcer and end, printing nothing (as\n"
     "                       tolvane-twinkle-hook does, which starts faster)\n"},
};

std::unique_ptr<SourceSettings> NewSettings()
{
    return std::make_unique<Settings>();
}

bool Take(const SourceOption &option, const std::string *value, SourceSettings &taken,
          std::string & /*error*/)
{
    auto &settings = static_cast<Settings &>(taken);
    // Compares addresses, not names, so `option` must be the table's own entry and not a copy.
    if (&option == &kOptions[0]) {
        settings.wanted = true;
    } else if (&option == &kOptions[1]) {
        // `value` is dereferenced unchecked: this option is declared kNonEmpty and must come with
        // one.
        settings.socket = *value;
    } else {
        settings.event = true;
    }
    return true;
}

bool Instead(const SourceSettings &taken, int &status)
{
    const auto &settings = static_cast<const Settings &>(taken);
    // Without --twinkle-event the announcer goes on as usual and `status` is left alone.
    if (!settings.event) {
        return false;
    }
    // Comes before RunHook: Twinkle rings only once the script's output has closed, so nothing
    // RunHook waits for can hold up the ringing.
    LeaveInheritedDescriptors();
    status = RunHook(settings.Socket());
    return true;
}

CallSource *Open(const SourceSettings &taken, SourceLines lines, std::string &error)
{
    const auto &settings = static_cast<const Settings &>(taken);
    auto source = std::make_unique<TwinkleSource>(settings.Socket(), std::move(lines));
    // On failure the unique_ptr destroys the source on return, and the caller gets null with the
    // reason prefixed.
    if (!source->Open(error)) {
        error = "cannot take Twinkle's calls: " + error;
        return nullptr;
    }
    // Must precede release(), after which get() would be null. From then on nothing here deletes
    // the source.
    support::KeepForTheProcess(source.get());
    return source.release();
}

std::string Describe(const SourceSettings &taken)
{
    // Socket() fills in the default, so the path shown is the one Open uses even when none was
    // given.
    const auto &settings = static_cast<const Settings &>(taken);
    return "Twinkle (" + support::PrintableSystemText(settings.Socket()) + ")";
}

}  // namespace

// The entries go by position, so they must follow the order of SourcePlugin's members, with
// nullptr holding the place of those not supplied.
const SourcePlugin kPlugin{
    "twinkle", kOptions, std::size(kOptions), NewSettings, Take, nullptr, Instead, nullptr, Open,
    Describe,  nullptr,
};

}  // namespace tolvane::announce::twinkle
