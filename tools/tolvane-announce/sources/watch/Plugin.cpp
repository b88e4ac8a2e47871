// The watch source as the announcer's command line names and opens it.
#include <memory>

#include "NeverDestroyed.h"
#include "Registry.h"
#include "SystemText.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {
namespace {

// The functions below cast SourceSettings to this type without a check, so they must only be given
// objects that NewSettings made.
struct Settings : SourceSettings {
    WatchSettings watch;
    // Records that the option was used, which the value alone can't show when it equals the
    // default.
    bool expiresGiven = false;
};

// The references below pick entries by index, so a new option must not shift the first three.
const SourceOption kOptions[] = {
    {"--watch", support::OptionValue::kNonEmpty, false,
     "  --watch SIP-URI      the calls of a SIP extension (sip:200@pbx.example.com),\n"
     "                       followed through its server's dialog events; may be\n"
     "                       given for several extensions\n"},
    {"--watch-from", support::OptionValue::kNonEmpty, false,
     "  --watch-from SIP-URI  the watcher's own address (default sip:tolvane@\n"
     "                       the first extension's host)\n"},
    {"--credentials", support::OptionValue::kNonEmpty, false,
     "  --credentials FILE   for a server that challenges: lines REALM USER:PASSWORD\n"
     "                       ('*' for any realm); FILE must be the user's own and\n"
     "                       private (mode 0600)\n"},
    {"--watch-expires", support::OptionValue::kNonEmpty, false,
     "  --watch-expires SECONDS  how long each subscription is asked for (default\n"
     "                       120; a server that restarted or is gone is noticed\n"
     "                       within about this time)\n"},
};
const SourceOption &kWatch = kOptions[0];
const SourceOption &kWatchFrom = kOptions[1];
const SourceOption &kCredentials = kOptions[2];

std::unique_ptr<SourceSettings> NewSettings()
{
    return std::make_unique<Settings>();
}

// Options are recognised by address, not by name, so `option` has to be an element of kOptions and
// not a copy. `value` is dereferenced unchecked, which needs every entry in the table to require a
// value.
bool Take(const SourceOption &option, const std::string *value, SourceSettings &taken,
          std::string &error)
{
    auto &settings = static_cast<Settings &>(taken);
    if (&option == &kWatch || &option == &kWatchFrom) {
        if (!CheckWatchUri(*value, error)) {
            error = std::string(option.name) + ": " + error;
            return false;
        }
        if (&option == &kWatch) {
            // Only --watch marks the source as wanted; the other options merely adjust it.
            settings.wanted = true;
            // Repeated --watch options add up, while a repeated --watch-from replaces the earlier
            // one.
            settings.watch.uris.push_back(*value);
        } else {
            settings.watch.from = *value;
        }
    } else if (&option == &kCredentials) {
        settings.watch.credentialsPath = *value;
    } else {
        // Whatever is not one of the three named options is taken as --watch-expires, so a fifth
        // option needs its own branch above.
        if (!TakeSeconds(option.name, *value, settings.watch.expires, error)) {
            return false;
        }
        settings.expiresGiven = true;
    }
    return true;
}

bool Check(const SourceSettings &taken, std::string &error)
{
    const auto &settings = static_cast<const Settings &>(taken);
    // Looks at the collected settings as a whole, so it doesn't matter whether --watch came before
    // or after the options that depend on it.
    if (settings.watch.uris.empty() &&
        (!settings.watch.from.empty() || !settings.watch.credentialsPath.empty() ||
         settings.expiresGiven)) {
        error = "--watch-from, --credentials and --watch-expires go with --watch";
        return false;
    }
    return true;
}

bool Prepare(SourceSettings &taken, std::string &error)
{
    auto &settings = static_cast<Settings &>(taken).watch;
    // Without a credentials file there is nothing to load and this succeeds at once. Take stored
    // only the path, so a file that can't be loaded is reported here.
    return settings.credentialsPath.empty() ||
           LoadCredentials(settings.credentialsPath, settings.credentials, error);
}

CallSource *Open(const SourceSettings &taken, SourceLines lines, std::string & /*error*/)
{
    const auto &settings = static_cast<const Settings &>(taken);
    // The caller gets a pointer to an object it doesn't own and must not delete.
    return &support::NeverDestroyed<WatchSource>(settings.watch, std::move(lines));
}

std::string Describe(const SourceSettings &taken)
{
    std::string what;
    for (const std::string &uri : static_cast<const Settings &>(taken).watch.uris) {
        // Two extensions A and B read "A and B"; the separator is left out while the text is still
        // empty.
        what += (what.empty() ? "" : " and ") + support::PrintableSystemText(uri);
    }
    return what;
}

}  // namespace

// The entries are matched by position, so their order must follow SourcePlugin's members; the two
// null ones are hooks this source doesn't supply.
const SourcePlugin kPlugin{
    "watch",  kOptions, std::size(kOptions), NewSettings, Take, Check, nullptr, Prepare, Open,
    Describe, nullptr,
};

}  // namespace tolvane::announce::watch
