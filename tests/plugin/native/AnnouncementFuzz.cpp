// Fuzz target: the caller number and the lookup's answer, byte for byte,
// through SetCallState and ComposeAnnouncement.
//
// Input: [mode] [length, 2 bytes little-endian] [number bytes] [answer bytes]
//   mode & 3: 0 no lookup registered
//             1 lookup copies the answer (at most the size it is offered,
//               terminated only when it fits) and returns 0
//             2 lookup writes the answer the same way and returns non-zero
//             3 lookup writes nothing and returns 0
// The number may hold NULs: the host's text ends at the first one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Edge.h"
#include "plugin/Announcement.h"
#include "plugin/RingWorker.h"
#include "tolvane/PhonePlugin.h"

namespace {

constexpr uint32_t kCookie = 0xF022u;
constexpr std::size_t kLookupBytes = 128;
constexpr std::size_t kTextUnits = 1024;

std::string g_answer;
int32_t g_result = 0;
bool g_write = true;
int g_calls = 0;
std::string g_askedFor;
int32_t g_offered = 0;
uint32_t g_cookieSeen = 0;

void Fail(const char *what)
{
    std::fprintf(stderr, "announcement check failed: %s\n", what);
    std::abort();
}

int32_t TOLVANE_CALL Lookup(uint32_t cookie, const char *number, char *buffer, int32_t size)
{
    ++g_calls;
    g_cookieSeen = cookie;
    g_askedFor = number;
    g_offered = size;
    if (g_write) {
        const std::size_t room = static_cast<std::size_t>(size);
        const std::size_t copied = g_answer.size() < room ? g_answer.size() : room;
        std::memcpy(buffer, g_answer.data(), copied);
        if (copied < room) {
            buffer[copied] = '\0';
        }
    }
    return g_result;
}

int32_t TOLVANE_CALL Sink(uint32_t, const char *)
{
    return 0;
}

int32_t TOLVANE_CALL Unused(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

// Properties of the host-text widening that hold for any bytes.
void CheckWidened(const std::string &bytes, const std::u16string &wide)
{
    if (wide.size() > bytes.size()) {
        Fail("widening made more units than bytes");
    }
    bool ascii = true;
    for (unsigned char byte : bytes) {
        ascii = ascii && byte < 0x80;
    }
    if (ascii && wide != std::u16string(bytes.begin(), bytes.end())) {
        Fail("ASCII bytes did not keep their codes");
    }
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (unit == 0) {
            Fail("a NUL unit inside the text");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
                Fail("a lone high surrogate");
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            Fail("a lone low surrogate");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool registered = [] {
        SetCallbacks(kCookie, &Sink, &Unused, &Unused);
        return true;
    }();
    (void)registered;
    if (size < 3) {
        return 0;
    }
    const int mode = data[0] & 3;
    std::size_t length = data[1] | (std::size_t(data[2]) << 8);
    data += 3;
    size -= 3;
    if (length > size) {
        length = size;
    }
    const std::string raw(reinterpret_cast<const char *>(data), length);
    g_answer.assign(reinterpret_cast<const char *>(data) + length, size - length);
    g_result = mode == 2 ? 1 : 0;
    g_write = mode != 3;
    g_calls = 0;
    SetGetNumberDescriptionCallback(mode == 0 ? nullptr : &Lookup);

    // The number as the host hands it over: up to its first NUL.
    SetCallState(1, raw.c_str());
    const std::string number = raw.c_str();
    const std::u16string text = tolvane::ComposeAnnouncement(number);

    // The same decision, made independently.
    std::u16string description;
    if (!number.empty() && mode != 0) {
        if (g_calls != 1) {
            Fail("the lookup was not asked exactly once");
        }
        if (g_askedFor != number || g_offered != int32_t(kLookupBytes) || g_cookieSeen != kCookie) {
            Fail("the lookup was asked the wrong question");
        }
        if (mode == 1 && !g_answer.empty() && g_answer[0] != '\0') {
            // At most the bytes offered, up to the first NUL.
            const std::string answer = g_answer.substr(0, kLookupBytes);
            const std::string cut = answer.c_str();
            description = tolvane::edge::WidenHostText(cut.data(), cut.size());
            CheckWidened(cut, description);
        }
    } else if (g_calls != 0) {
        Fail("the lookup was asked about an empty number or while removed");
    }
    if (description.empty() && !number.empty() && number.size() <= 4) {
        description = tolvane::edge::WidenHostText(number.data(), number.size());
        CheckWidened(number, description);
    }
    std::u16string expected = u"Incoming call,   ";
    if (!description.empty()) {
        expected = (u"Incoming call from " + description + u",   ").substr(0, kTextUnits - 1);
    }
    if (text != expected) {
        Fail("the announcement differs from the rules");
    }
    if (text.size() > kTextUnits - 1 || text.find(u'\0') != std::u16string::npos) {
        Fail("the announcement is too long or holds a NUL");
    }
    return 0;
}
