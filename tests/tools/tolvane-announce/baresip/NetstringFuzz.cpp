// Fuzz target: baresip's control stream through the netstring reader and the
// event parser.  The first byte picks the size of the pieces the rest is fed
// in; fed in pieces, the reader must give the same frames as fed at once, and
// hold no more than one unfinished frame and one piece.  Whatever the bytes,
// what is printed of a frame is UTF-8 without controls, and a display name
// read is UTF-8 (bytes that are not are recovered as Latin-1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Strings.h"
#include "baresip/Events.h"
#include "baresip/Netstring.h"

using tolvane::announce::baresip::NetstringReader;

namespace {

struct Outcome {
    std::vector<std::string> frames;
    bool bad = false;
    std::string error;
};

Outcome Read(const std::string &stream, std::size_t piece)
{
    NetstringReader reader;
    Outcome outcome;
    for (std::size_t at = 0; at < stream.size() && !outcome.bad; at += piece) {
        const std::size_t size = stream.size() - at < piece ? stream.size() - at : piece;
        reader.Feed(stream.data() + at, size);
        std::string frame;
        for (;;) {
            const auto status = reader.Next(frame, outcome.error);
            if (status == NetstringReader::Status::kMore) {
                break;
            }
            if (status == NetstringReader::Status::kBad) {
                outcome.bad = true;
                break;
            }
            outcome.frames.push_back(frame);
        }
        if (reader.Buffered() > NetstringReader::kMaxFrame + 9 + piece) {
            std::abort();
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 16 + 1;
    const std::string stream(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Outcome whole = Read(stream, stream.size() + 1);
    const Outcome split = Read(stream, piece);
    if (whole.frames != split.frames || whole.bad != split.bad || whole.error != split.error) {
        std::abort();
    }
    for (const std::string &frame : whole.frames) {
        tolvane::announce::baresip::Event event;
        std::string error;
        const auto status = tolvane::announce::baresip::ParseEvent(frame, event, error);
        // What is printed of a frame, read or not, is UTF-8 without a
        // control in it, however the frame's bytes were (Latin-1 recovery).
        std::string shown = error;
        if (status == tolvane::announce::baresip::ParseStatus::kEvent) {
            shown = tolvane::announce::baresip::DescribeEvent(event);
            (void)tolvane::announce::baresip::KindOf(event);
            if (!tolvane::support::IsUtf8(event.peerDisplayName)) {
                std::abort();
            }
        }
        if (!tolvane::support::IsUtf8(shown)) {
            std::abort();
        }
        for (const char c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                std::abort();
            }
        }
    }
    return 0;
}
