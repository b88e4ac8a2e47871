// The KDE Connect source as the announcer's command line names and opens it.
#include <memory>

#include "KdeConnectSource.h"
#include "NeverDestroyed.h"
#include "Registry.h"

namespace tolvane::announce::kdeconnect {
namespace {

// The help text below states this default as 60 in words of its own, so the two must change
// together.
constexpr unsigned kDefaultTimeout = 60;

// `timeoutGiven` tells an explicit 60 from the default, which the value alone cannot; Check
// depends on it.
struct Settings : SourceSettings {
    unsigned timeout = kDefaultTimeout;
    bool timeoutGiven = false;
};

// Take knows --kdeconnect by its place as the first entry, so the order matters here.
const SourceOption kOptions[] = {
    {"--kdeconnect", support::OptionValue::kNone, false,
     "  --kdeconnect         the calls of the phones paired with KDE Connect, as its\n"
     "                       daemon relays them on the session D-Bus; the line is\n"
     "                       the phone's name\n"},
    {"--kdeconnect-timeout", support::OptionValue::kNonEmpty, false,
     "  --kdeconnect-timeout SECONDS  how long a phone's call that has not rung again\n"
     "                       is kept, for the phones that tell no end (default 60)\n"},
};

std::unique_ptr<SourceSettings> NewSettings()
{
    return std::make_unique<Settings>();
}

bool Take(const SourceOption &option, const std::string *value, SourceSettings &taken,
          std::string &error)
{
    auto &settings = static_cast<Settings &>(taken);
    // Compares addresses, not names, so `option` must be the array's own element and not a copy.
    // Whatever is not the first entry is read as the timeout.
    if (&option == &kOptions[0]) {
        settings.wanted = true;
        return true;
    }
    settings.timeoutGiven = true;
    return TakeSeconds(option.name, *value, settings.timeout, error);
}

// Tested on the collected settings, since Take sees one option at a time and the timeout may be
// given before --kdeconnect.
bool Check(const SourceSettings &taken, std::string &error)
{
    const auto &settings = static_cast<const Settings &>(taken);
    if (settings.timeoutGiven && !settings.wanted) {
        error = "--kdeconnect-timeout goes with --kdeconnect";
        return false;
    }
    return true;
}

// Does not touch the bus: Run connects, and a missing bus is retried there rather than refused
// here.
CallSource *Open(const SourceSettings &taken, SourceLines lines, std::string & /*error*/)
{
    const auto &settings = static_cast<const Settings &>(taken);
    return &support::NeverDestroyed<KdeConnectSource>(settings.timeout, std::move(lines));
}

std::string Describe(const SourceSettings & /*taken*/)
{
    return "KDE Connect's paired phones";
}

}  // namespace

// The name given here is also what KdeConnectSource::Name returns, and so what the sink is told
// with each call.
const SourcePlugin kPlugin{
    "kdeconnect", kOptions, std::size(kOptions), NewSettings, Take, Check, nullptr, nullptr, Open,
    Describe,     nullptr,
};

}  // namespace tolvane::announce::kdeconnect
