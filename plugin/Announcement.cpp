#include "Announcement.h"

#include <cstring>

#include "HostCallbacks.h"
#include "platform/Edge.h"

namespace tolvane {
namespace {

constexpr char16_t kNobody[] = u"Incoming call,   ";
constexpr char16_t kFromPrefix[] = u"Incoming call from ";
constexpr char16_t kFromSuffix[] = u",   ";

// The lookup's answer area at the start of the working buffer.
constexpr int kLookupBytes = 128;
// Units of the spoken text, the terminator included.
constexpr std::size_t kTextUnits = 1024;
// A number this short is spoken itself when nothing describes it.
constexpr std::size_t kSpeakableNumber = 4;

}  // namespace

std::u16string WidenText(const char *text, std::size_t length)
{
    return edge::WidenHostText(text, length);
}

std::u16string ComposeAnnouncement(const std::string &callerNumber)
{
    // The number ends at its first NUL, as the host's text does.
    const char *number = callerNumber.c_str();
    const std::size_t numberLength = std::strlen(number);
    if (numberLength == 0) {
        return kNobody;
    }

    std::u16string description;
    if (CurrentNumberDescriptionLookup() != nullptr) {
        // Cleared first, so a lookup that reports success without writing
        // anything yields an empty answer rather than stale stack bytes.
        char answer[kLookupBytes] = {};
        if (LookUpNumberDescription(number, answer, kLookupBytes) == 0 && answer[0] != '\0') {
            const void *end = std::memchr(answer, '\0', sizeof answer);
            const std::size_t length =
                end != nullptr ? static_cast<const char *>(end) - answer : sizeof answer;
            description = WidenText(answer, length);
        }
    }
    if (description.empty() && numberLength <= kSpeakableNumber) {
        description = WidenText(number, numberLength);
    }
    if (description.empty()) {
        return kNobody;
    }

    std::u16string text = kFromPrefix;
    text += description;
    text += kFromSuffix;
    if (text.size() > kTextUnits - 1) {
        text.resize(kTextUnits - 1);
    }
    return text;
}

}  // namespace tolvane
