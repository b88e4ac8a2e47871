/*
 * Keeps the user's line labels and builds the text heard for a labelled line. Add checks an option
 * and stores it under the key KeyOf gives; LabelOf makes its key the same way, so both sides
 * compare addresses in one form. LabelledDescription then joins name and label within the lookup
 * buffer, and can cut the name alone because Add has bounded the label.
 */
#include "LineLabels.h"

#include <algorithm>

#include "HostText.h"
#include "SipAddress.h"
#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

// What the plug-in's lookup buffer holds before its NUL.
constexpr std::size_t kLookupRoom = 127;
// A number the plug-in speaks itself has at most this many characters.
constexpr std::size_t kSpokenNumberLimit = 4;

// The port at the end of a SIP address's host ("sip:a@h:5060" gives the
// position of ":5060"); npos when it has none.
std::size_t PortAt(const std::string &address)
{
    const std::size_t at = address.rfind('@');
    // Without an '@' the host begins behind the scheme's colon; with no colon either, npos + 1
    // wraps to 0.
    const std::size_t host = at == std::string::npos ? address.find(':') + 1 : at + 1;
    const std::size_t bracket = address.find(']', host);
    const std::size_t colon = address.rfind(':');
    // The scheme's colon and those inside an IPv6 host are no port: in sip:a@[::1] the last colon
    // lies before the ']', in sip:a@[::1]:5080 behind it.
    if (colon == std::string::npos || colon < host ||
        (bracket != std::string::npos && colon < bracket)) {
        return std::string::npos;
    }
    return address.find_first_not_of("0123456789", colon + 1) == std::string::npos
               ? colon
               : std::string::npos;
}

// A line's address as compared: a SIP address in the form SipAddress
// gives (`uri` set), anything else (a profile's name) as it is.
std::string KeyOf(const std::string &line, bool &uri)
{
    std::string address = ReadSipUri(line).address;
    if (address.empty() && line.find('@') != std::string::npos) {
        address = ReadSipUri("sip:" + line).address;
    }
    uri = !address.empty();
    return uri ? address : line;
}

bool IsControl(char c)
{
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative and count as controls.
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7F';
}

constexpr char kLabelJoin[] = ", for ";
// sizeof counts the NUL, hence the - 1: 127 - 6 - 40 leaves 81 bytes.
static_assert(kLookupRoom - (sizeof kLabelJoin - 1) - kLineLabelLimit >=
                  2 * support::kCallerNameLimit,
              "a caller's name of two-byte characters fits beside the longest label");

}  // namespace

bool LineLabels::Add(const std::string &option, std::string &error)
{
    // The last '=' splits, so an address may hold one and a label may not:
    // sip:a@h;transport=tcp=Support gives the label Support.
    const std::size_t equals = option.rfind('=');
    const std::string address =
        equals == std::string::npos ? "" : support::Trimmed(option.substr(0, equals));
    const std::string label =
        equals == std::string::npos ? "" : support::Trimmed(option.substr(equals + 1));
    if (address.empty() || label.empty()) {
        error = "--line takes ADDRESS=LABEL (sip:alice@example.com=Support), not " +
                support::PrintableText(option);
        return false;
    }
    if (!support::IsUtf8(label) || std::any_of(label.begin(), label.end(), IsControl)) {
        error = "--line: the label " + support::PrintableText(label) +
                " must be UTF-8 text without controls";
        return false;
    }
    // Counted in host text, as LabelledDescription counts it.
    const std::size_t bytes = host::ToHostText(label).size();
    if (bytes > kLineLabelLimit) {
        const std::string most = std::to_string(kLineLabelLimit);
        error = "--line: the label " + support::PrintableText(label) + " takes " +
                std::to_string(bytes) + " bytes; a label may take at most " + most + " (" + most +
                " letters A-Z; other letters and scripts take 2 to 4 bytes each), so that "
                "it and the caller's name are heard whole";
        return false;
    }
    Label entry;
    bool uri = false;
    entry.key = KeyOf(address, uri);
    entry.anyPort = uri && PortAt(entry.key) == std::string::npos;
    entry.address = address;
    entry.label = label;
    // Keys are compared, not spellings; the same address with and without a port makes two keys,
    // and each may have a label.
    for (const Label &known : labels_) {
        if (known.key == entry.key) {
            error = "--line: " + support::PrintableText(address) + " is given a label twice";
            return false;
        }
    }
    labels_.push_back(std::move(entry));
    return true;
}

std::string LineLabels::LabelOf(const std::string &line) const
{
    if (line.empty() || labels_.empty()) {
        return {};
    }
    bool uri = false;
    const std::string key = KeyOf(line, uri);
    const std::size_t port = uri ? PortAt(key) : std::string::npos;
    const std::string withoutPort = port == std::string::npos ? key : key.substr(0, port);
    // An address with its port before one without.
    for (const Label &entry : labels_) {
        if (entry.key == key) {
            return entry.label;
        }
    }
    // With labels for sip:a@h and sip:a@h:5070, a call on port 5070 gets the second, one on port
    // 5090 the first.
    for (const Label &entry : labels_) {
        if (entry.anyPort && entry.key == withoutPort) {
            return entry.label;
        }
    }
    return {};
}

std::string LineLabels::Summary() const
{
    std::string summary;
    for (const Label &entry : labels_) {
        summary += (summary.empty() ? "" : ", ") + support::PrintableBare(entry.address) + " = " +
                   support::EscapeControls(entry.label);
    }
    return summary;
}

std::string LabelledDescription(const std::string &description, const std::string &number,
                                bool withheld, const std::string &label)
{
    std::string who = description;
    if (who.empty()) {
        // 2001 is kept as the name; 20015, five bytes, becomes "an unknown caller".
        who = !withheld && !number.empty() && host::ToHostText(number).size() <= kSpokenNumberLimit
                  ? number
                  : "an unknown caller";
    }
    // Measured as the plug-in will be given it: host text.
    const std::string suffix = kLabelJoin + label;
    const std::size_t suffixBytes = host::ToHostText(suffix).size();
    const std::string hostWho = host::ToHostText(who);
    // The test keeps the unsigned subtraction from wrapping. For the label Support the suffix
    // takes 13 bytes and leaves 114 for the name.
    const std::size_t room = suffixBytes < kLookupRoom ? kLookupRoom - suffixBytes : 0;
    const std::size_t fits = host::FitHostText(hostWho, room);
    if (fits < hostWho.size()) {
        // The cut is made in host text and turned back to UTF-8, the form of the suffix; the trim
        // keeps a space from standing before the comma.
        who = support::Trimmed(host::FromHostText(hostWho.substr(0, fits)), " ");
    }
    return who + suffix;
}

std::string LabelledNote(const std::string &note, const std::string &line)
{
    return (note.empty() ? std::string("no name") : note) + "; on " +
           host::ToHostText(support::PrintableBare(line));
}

}  // namespace tolvane::announce
