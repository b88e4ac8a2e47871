// Fuzz target: baresip's control stream through the netstring reader and the
// event parser.  The first byte picks the size of the pieces the rest is fed
// in; fed in pieces, the reader must give the same frames as fed at once, and
// hold no more than one unfinished frame and one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Events.h"
#include "Netstring.h"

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
        if (tolvane::announce::baresip::ParseEvent(frame, event, error) ==
            tolvane::announce::baresip::ParseStatus::kEvent) {
            (void)tolvane::announce::baresip::DescribeEvent(event);
            (void)tolvane::announce::baresip::KindOf(event);
        }
    }
    return 0;
}
