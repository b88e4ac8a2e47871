/*
 * Reads a dialog-info XML body into a DialogInfo, or refuses it whole with a reason.
 * ReadDialogInfo gives the body to expat in one call, and expat calls back Start, End, Text and
 * Doctype, which share one Reader. The Reader's stack of open elements gives an element its
 * meaning by its parent, so the same name in another place is passed over. The first failure is
 * kept and stops the parser.
 */
#include "DialogInfo.h"

#include <expat.h>

#include <cstring>

#include "Strings.h"

namespace tolvane::announce::watch {
namespace {

constexpr char kNamespace[] = "urn:ietf:params:xml:ns:dialog-info";
// expat puts this between an element's namespace and its local name, so LocalName can split the
// two; a namespace URI holds no space itself.
constexpr char kSeparator = ' ';

// What an open element is, as far as the reader cares.
enum class Element { kInfo, kDialog, kState, kRemote, kRemoteIdentity, kOther };

// The state of one reading, given to the handlers as expat's user data. The last of `open` is the
// innermost element, and the last of the info's dialogs is the one being read.
struct Reader {
    XML_Parser parser = nullptr;
    DialogInfo *info = nullptr;
    std::vector<Element> open;
    std::string text;  // of the open state or remote identity element
    bool sawInfo = false;
    bool identitySeen = false;  // the dialog's remote identity was read
    std::string error;

    void Fail(const std::string &reason)
    {
        if (error.empty()) {
            error = reason;
        }
        // XML_FALSE makes the stop final. expat may still call a handler after it, which is why
        // Start and End look at `error` first.
        XML_StopParser(parser, XML_FALSE);
    }
};

// The local name of an element in the dialog-info namespace (or in none);
// null for an element of another namespace.
const char *LocalName(const XML_Char *name)
{
    const char *separator = std::strchr(name, kSeparator);
    if (separator == nullptr) {
        return name;
    }
    const std::size_t length = static_cast<std::size_t>(separator - name);
    // sizeof counts the terminating zero, hence the 1 taken off. The lengths are compared too, so
    // a namespace that merely begins like this one does not match.
    if (length != sizeof kNamespace - 1 || std::strncmp(name, kNamespace, length) != 0) {
        return nullptr;
    }
    return separator + 1;
}

// expat lists names and values in turn and ends with a null. A missing attribute gives null, an
// empty one an empty text.
const XML_Char *Attribute(const XML_Char **attributes, const char *name)
{
    for (const XML_Char **at = attributes; at[0] != nullptr; at += 2) {
        if (std::strcmp(at[0], name) == 0) {
            return at[1];
        }
    }
    return nullptr;
}

bool ParseVersion(const char *text, unsigned long long &version)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    unsigned long long value = 0;
    for (const char *at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // Asked before multiplying, which could wrap round. The largest value is
        // 18446744073709551615: after 1844674407370955161 a 5 still fits, while a 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (~0ULL - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    version = value;
    return true;
}

// What the element opened is; reads what it says of the document.
Element Open(Reader &reader, const XML_Char *name, const XML_Char **attributes)
{
    const char *local = LocalName(name);
    const Element parent = reader.open.empty() ? Element::kOther : reader.open.back();
    Element element = Element::kOther;
    // The root element: it must be dialog-info and carry a version and a state, or nothing below
    // it is read.
    if (reader.open.empty()) {
        if (local == nullptr || std::strcmp(local, "dialog-info") != 0) {
            reader.Fail("not a dialog-info document");
            return Element::kOther;
        }
        DialogInfo &info = *reader.info;
        const XML_Char *state = Attribute(attributes, "state");
        if (!ParseVersion(Attribute(attributes, "version"), info.version)) {
            reader.Fail("a dialog-info document without a version number");
            return Element::kOther;
        }
        if (state == nullptr ||
            (std::strcmp(state, "full") != 0 && std::strcmp(state, "partial") != 0)) {
            reader.Fail("a dialog-info document whose state is neither full nor partial");
            return Element::kOther;
        }
        info.full = std::strcmp(state, "full") == 0;
        const XML_Char *entity = Attribute(attributes, "entity");
        info.entity = entity != nullptr ? entity : "";
        reader.sawInfo = true;
        element = Element::kInfo;
    } else if (local != nullptr && parent == Element::kInfo && std::strcmp(local, "dialog") == 0) {
        // Asked before the dialog is added, so the list never grows past the limit.
        if (reader.info->dialogs.size() >= kDialogLimit) {
            reader.Fail("a dialog-info document with more than " + std::to_string(kDialogLimit) +
                        " dialogs");
            return Element::kOther;
        }
        const XML_Char *id = Attribute(attributes, "id");
        if (id == nullptr || *id == '\0') {
            reader.Fail("a dialog without an id");
            return Element::kOther;
        }
        Dialog dialog;
        dialog.id = id;
        const XML_Char *direction = Attribute(attributes, "direction");
        dialog.direction = direction != nullptr ? direction : "";
        reader.info->dialogs.push_back(dialog);
        // Each dialog starts without an identity; the flag of the one before must not hide this
        // one's.
        reader.identitySeen = false;
        element = Element::kDialog;
    } else if (local != nullptr && parent == Element::kDialog && std::strcmp(local, "state") == 0) {
        element = Element::kState;
        reader.text.clear();
    } else if (local != nullptr && parent == Element::kDialog &&
               std::strcmp(local, "remote") == 0) {
        element = Element::kRemote;
    } else if (local != nullptr && parent == Element::kRemote &&
               std::strcmp(local, "identity") == 0 && !reader.identitySeen) {
        // Only a dialog's first identity comes here. A later one stays kOther, so neither its
        // display name nor its text replaces the first.
        Dialog &dialog = reader.info->dialogs.back();
        const XML_Char *display = Attribute(attributes, "display");
        dialog.hasRemoteDisplay = display != nullptr;
        dialog.remoteDisplay = display != nullptr ? display : "";
        element = Element::kRemoteIdentity;
        reader.text.clear();
    }
    // What no branch knew is kOther, and no branch takes kOther as a parent, so everything inside
    // such an element is passed over with it.
    return element;
}

void XMLCALL Start(void *data, const XML_Char *name, const XML_Char **attributes)
{
    Reader &reader = *static_cast<Reader *>(data);
    // Pushed even once reading failed: expat may still end what it opened.
    reader.open.push_back(reader.error.empty() ? Open(reader, name, attributes) : Element::kOther);
}

void XMLCALL End(void *data, const XML_Char *)
{
    Reader &reader = *static_cast<Reader *>(data);
    if (reader.open.empty()) {
        return;
    }
    const Element element = reader.open.back();
    reader.open.pop_back();
    // The element was popped all the same, which keeps the stack in step with Start.
    if (!reader.error.empty()) {
        return;
    }
    if (element == Element::kState) {
        reader.info->dialogs.back().state = support::Trimmed(reader.text, " \t\r\n");
    } else if (element == Element::kRemoteIdentity) {
        reader.info->dialogs.back().remoteIdentity = support::Trimmed(reader.text, " \t\r\n");
        // Set at the end of the element, when its text is complete.
        reader.identitySeen = true;
    } else if (element == Element::kDialog && reader.info->dialogs.back().state.empty()) {
        // Only when the dialog closes is it certain that no state follows. A state of nothing but
        // blanks was trimmed to empty and counts as missing.
        reader.Fail("dialog " + reader.info->dialogs.back().id + " without a state");
    }
}

void XMLCALL Text(void *data, const XML_Char *text, int length)
{
    Reader &reader = *static_cast<Reader *>(data);
    // expat may deliver one text in pieces, such as "confir" and "med", so they are joined here
    // and used in End. Text of an element nested inside is left out, because that element is then
    // the innermost.
    if (!reader.open.empty() &&
        (reader.open.back() == Element::kState || reader.open.back() == Element::kRemoteIdentity)) {
        reader.text.append(text, static_cast<std::size_t>(length));
    }
}

// Refused as soon as the declaration starts, so no entity it would declare is expanded.
void XMLCALL Doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    static_cast<Reader *>(data)->Fail("a document type declaration");
}

}  // namespace

bool ReadDialogInfo(const std::string &body, DialogInfo &info, std::string &error)
{
    // Emptied first, so that a refusal leaves nothing of an earlier document in `info`.
    info = DialogInfo();
    if (body.size() > kDialogInfoLimit) {
        error = "a body of " + std::to_string(body.size()) + " bytes, over the limit of " +
                std::to_string(kDialogInfoLimit);
        return false;
    }
    Reader reader;
    reader.parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (reader.parser == nullptr) {
        error = "out of memory";
        return false;
    }
    reader.info = &info;
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, Start, End);
    XML_SetCharacterDataHandler(reader.parser, Text);
    XML_SetStartDoctypeDeclHandler(reader.parser, Doctype);
    // XML_TRUE says that no more follows, so a body cut off inside an element is an error. The
    // whole parse happens in this call, while `reader` and `info` are there for the handlers.
    const XML_Status status =
        XML_Parse(reader.parser, body.data(), static_cast<int>(body.size()), XML_TRUE);
    // A stop by Fail gives an error status as well; its own reason is the better one and stays.
    if (status != XML_STATUS_OK && reader.error.empty()) {
        reader.error = std::string("not well-formed XML (line ") +
                       std::to_string(XML_GetCurrentLineNumber(reader.parser)) + ": " +
                       XML_ErrorString(XML_GetErrorCode(reader.parser)) + ")";
    }
    // Freed only after the line number and the error code have been read from it.
    XML_ParserFree(reader.parser);
    if (reader.error.empty() && !reader.sawInfo) {
        reader.error = "an empty document";
    }
    if (!reader.error.empty()) {
        error = reader.error;
        // The dialogs read before the failure are thrown away, so a caller never sees half a
        // document.
        info = DialogInfo();
        return false;
    }
    return true;
}

}  // namespace tolvane::announce::watch
