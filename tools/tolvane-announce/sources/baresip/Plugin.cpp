// The baresip source as the announcer's command line names and opens it.
#include <memory>

#include "BaresipPaths.h"
#include "BaresipSource.h"
#include "Connection.h"
#include "NeverDestroyed.h"
#include "Registry.h"
#include "SystemText.h"

namespace tolvane::announce::baresip {
namespace {

struct Settings : SourceSettings {
    std::string host = "127.0.0.1";  // baresip's ctrl_tcp address
    std::string port = "4444";
};

const SourceOption kOptions[] = {
    {"--baresip", support::OptionValue::kNone, true,
     "  --baresip [HOST:PORT]  the calls of a running baresip, read from its\n"
     "                       ctrl_tcp module (default 127.0.0.1:4444)\n"},
    {"--control", support::OptionValue::kNonEmpty, false,
     "  --control HOST:PORT  the same as --baresip HOST:PORT\n"},
};

std::unique_ptr<SourceSettings> NewSettings()
{
    return std::make_unique<Settings>();
}

// Choosing either option marks the source as wanted. A null value keeps host and port as they are,
// so a bare --baresip uses the defaults.
bool Take(const SourceOption &option, const std::string *value, SourceSettings &taken,
          std::string &error)
{
    // The cast is unchecked: this function, Open and Describe rely on being given the object
    // NewSettings made.
    auto &settings = static_cast<Settings &>(taken);
    settings.wanted = true;
    if (value != nullptr && !SplitHostPort(*value, settings.host, settings.port)) {
        // The option is recognised by its address, so it must be the element of kOptions itself
        // and not a copy. Index 1 is --control; reordering the table would swap the two wordings.
        error = std::string(option.name) +
                (&option == &kOptions[1] ? " needs HOST:PORT with a port from 1 to 65535, not '"
                                         : " takes HOST:PORT with a port from 1 to 65535, not '") +
                support::PrintableSystemText(*value) + "'";
        return false;
    }
    return true;
}

CallSource *Open(const SourceSettings &taken, SourceLines lines, std::string & /*error*/)
{
    const auto &settings = static_cast<const Settings &>(taken);
    // The caller gets a plain pointer to the object support::NeverDestroyed holds; the error text
    // is never set here.
    return &support::NeverDestroyed<BaresipSource>(settings.host, settings.port, std::move(lines));
}

std::string Describe(const SourceSettings &taken)
{
    const auto &settings = static_cast<const Settings &>(taken);
    return "baresip at " + support::PrintableSystemText(settings.host + ":" + settings.port);
}

}  // namespace

// The initialisers are positional and must follow the member order of SourcePlugin; the three
// nulls are entries this source does not supply.
const SourcePlugin kPlugin{
    "baresip", kOptions, std::size(kOptions), NewSettings, Take, nullptr, nullptr, nullptr,
    Open,      Describe, DefaultContactsPath,
};

}  // namespace tolvane::announce::baresip
