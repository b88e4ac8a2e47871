// Netstring framing as baresip's ctrl_tcp module speaks it: every message is
// "LEN:PAYLOAD," with LEN the decimal byte count of PAYLOAD.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::announce::baresip {

// Frames the bytes read from a stream.  Bytes go in as they arrive, in pieces
// of any size; whole payloads come out.  The reader never holds more than one
// unfinished frame: a frame over kMaxFrame bytes, or a header that is not a
// decimal length followed by ':', is refused as soon as it shows, and the
// stream cannot be resynchronised after that (the caller drops it).
class NetstringReader {
public:
    static constexpr std::size_t kMaxFrame = 1024 * 1024;

    enum class Status {
        kFrame,  // `frame` holds the next payload
        kMore,   // no whole frame buffered yet
        kBad,    // the stream is not netstrings; `error` says why
    };

    // Appends bytes read from the stream.  After a kBad the bytes are ignored.
    void Feed(const char *data, std::size_t size);
    // Takes the next whole frame out of what was fed.  Call it until it
    // answers kMore before feeding more.
    Status Next(std::string &frame, std::string &error);
    // Forgets everything, for a new stream.
    void Reset();
    // Bytes held for the unfinished frame.
    std::size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;  // where the unread part of buffer_ begins
    bool bad_ = false;
    std::string badReason_;
};

// `payload` framed as one netstring.
std::string Netstring(const std::string &payload);

}  // namespace tolvane::announce::baresip
