// The follow source as the announcer's command line names and opens it:
// --follow NODE, on the connection of --mqtt's publisher.
#include <algorithm>
#include <memory>

#include "Follower.h"
#include "MqttOptions.h"
#include "NeverDestroyed.h"
#include "UntrustedText.h"

namespace tolvane::announce::follow {
namespace {

// The nodes stay in the order given and without repeats, as Take adds them; Open hands the list to
// the Follower as it stands.
struct Settings : SourceSettings {
    std::vector<std::string> nodes;  // "+": every node
};

// The 15 s in this text is Follower::kUnrenewed; a change of one needs the other.
const SourceOption kOptions[] = {
    {"--follow", support::OptionValue::kNonEmpty, false,
     "  --follow NODE        the calls the desk NODE (its --mqtt-node) publishes on\n"
     "                       the broker of --mqtt, on this desk's connection; again\n"
     "                       for more desks, '+' for every desk but this one.  This\n"
     "                       desk's contacts, quiet hours, blocks and labels apply;\n"
     "                       the call log names the desk (source follow:NODE);\n"
     "                       followed calls are not published again; a desk that\n"
     "                       goes offline, or a call not renewed for 15 s, ends its\n"
     "                       calls here (native builds only)\n"},
};

std::unique_ptr<SourceSettings> NewSettings()
{
    return std::make_unique<Settings>();
}

// The value is read without a null test: kNonEmpty in kOptions is what promises one.
bool Take(const SourceOption & /*option*/, const std::string *value, SourceSettings &taken,
          std::string &error)
{
    auto &settings = static_cast<Settings &>(taken);
    if (*value != "+" && !mqtt::IsNodeName(*value)) {
        error =
            "--follow takes a desk's node (letters, digits, '-' and '_', at most 64) or '+', "
            "not '" +
            support::EscapeControls(*value) + "'";
        return false;
    }
    settings.wanted = true;
    // A desk named twice is kept once, so "--follow hall --follow hall" leaves one node and
    // Describe still says "the desk hall".
    if (std::find(settings.nodes.begin(), settings.nodes.end(), *value) == settings.nodes.end()) {
        settings.nodes.push_back(*value);
    }
    return true;
}

// Needs --mqtt's publisher to be running already, since its settings, node name and connection are
// borrowed. The Follower keeps a reference to that connection, which must therefore outlive it.
CallSource *Open(const SourceSettings &taken, SourceLines lines, std::string &error)
{
    const auto &settings = static_cast<const Settings &>(taken);
    mqtt::Publishing *const publishing = mqtt::RunningPublishing();
    if (publishing == nullptr) {
        error = "--follow goes with --mqtt: the broker the desks publish their calls on";
        return nullptr;
    }
    // Following this desk would bring its own calls back as another's. '+' passes this test, so
    // the node is also handed to the Follower as the one to leave out.
    if (std::find(settings.nodes.begin(), settings.nodes.end(), publishing->Node()) !=
        settings.nodes.end()) {
        error = "--follow " + publishing->Node() + " names this desk (its --mqtt-node)";
        return nullptr;
    }
    return &support::NeverDestroyed<Follower>(publishing->Settings(), settings.nodes,
                                              publishing->Node(), publishing->Connection(),
                                              std::move(lines));
}

// '+' outweighs any names beside it: "hall" and "+" give "every desk", while "hall" and "attic"
// give "the desks hall, attic". The broker is added when a publisher is running.
std::string Describe(const SourceSettings &taken)
{
    const auto &settings = static_cast<const Settings &>(taken);
    std::string what;
    if (std::find(settings.nodes.begin(), settings.nodes.end(), "+") != settings.nodes.end()) {
        what = "every desk";
    } else {
        what = settings.nodes.size() == 1 ? "the desk " : "the desks ";
        for (std::size_t i = 0; i < settings.nodes.size(); ++i) {
            what += (i == 0 ? "" : ", ") + settings.nodes[i];
        }
    }
    mqtt::Publishing *const publishing = mqtt::RunningPublishing();
    return publishing != nullptr ? what + " on " + publishing->Connection().Name() : what;
}

}  // namespace

// There is no Check here, unlike the KDE Connect entry: the one condition between options, the
// need for --mqtt, is tested in Open. The extern declaration in Follower.h gives this const its
// external linkage.
const SourcePlugin kPlugin{
    "follow", kOptions, std::size(kOptions), NewSettings, Take, nullptr, nullptr, nullptr, Open,
    Describe, nullptr,
};

}  // namespace tolvane::announce::follow
