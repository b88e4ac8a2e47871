// Which line a call is for: the labels the user gives the lines the
// announcer follows (--line ADDRESS=LABEL), and how a label is heard.  The
// plug-in's words stay its own ("Incoming call from %s"): the label travels
// in the description the lookup answers with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::announce {

// The most bytes of a label, as the plug-in is given it (UTF-8 natively:
// 40 letters A-Z, fewer of other letters and scripts, which take two to
// four bytes each).  The plug-in speaks at most 127 bytes of a description:
// beside ", for " and the longest label the caller's name keeps 81, room
// for any name of 40 characters of two bytes.
constexpr std::size_t kLineLabelLimit = 40;

class LineLabels {
public:
    // Takes one --line value, "ADDRESS=LABEL".  ADDRESS is a baresip
    // account's address (sip:alice@example.com), a Twinkle profile's name or
    // a watched extension's URI; an address without a port is that of every
    // port.  False with a one-line reason in `error`: a label of controls,
    // or longer than kLineLabelLimit.
    bool Add(const std::string &option, std::string &error);

    // The label of the line a call came on (as its source names it: an
    // account's address, a profile, a URI); empty when it has none.
    std::string LabelOf(const std::string &line) const;

    bool Empty() const { return labels_.empty(); }
    // "sip:b@example.com = Support, home = Home", for the first line, every
    // address and label escaped (EscapeControls).
    std::string Summary() const;

private:
    struct Label {
        std::string key;       // the address as compared
        bool anyPort = false;  // the address gave no port
        std::string address;   // as written
        std::string label;
    };
    std::vector<Label> labels_;
};

// What the plug-in is given to say for a call on a line labelled `label`
// (UTF-8, as all these texts), cut so that the plug-in's 128-byte lookup
// buffer takes the label whole and the name is cut, never dropped: "NAME, for LABEL" with the
// caller's `description` when there is one; else the caller's `number` when the plug-in would have
// spoken it itself (at most four characters, not withheld); else "an unknown caller, for LABEL".
std::string LabelledDescription(const std::string &description, const std::string &number,
                                bool withheld, const std::string &label);

// The lookup's note for such a description: where the name came from (or
// "no name") and the line, as host text: "contacts, line 2; on sip:...".
std::string LabelledNote(const std::string &note, const std::string &line);

}  // namespace tolvane::announce
