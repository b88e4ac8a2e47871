/*
 * Cuts a byte stream into netstring payloads and frames single payloads for sending. Feed appends
 * to one buffer; Next parses at start_ and moves start_ past each frame it hands out, and the next
 * Feed drops the part already read. The first framing error sets bad_ and empties the buffer, and
 * from then on Next repeats the same reason until Reset.
 */
#include "Netstring.h"

#include <cstdio>

namespace tolvane::announce::baresip {
namespace {

// Digits needed for the largest length we accept; one more is already over.
constexpr std::size_t kMaxDigits = 7;  // 1048576

// Printable ASCII is shown in quotes; the quote itself and the rest go out as hex, so no control
// byte reaches an error text raw.
std::string ByteName(unsigned char byte)
{
    char text[32];
    if (byte >= 0x20 && byte < 0x7F && byte != '\'') {
        std::snprintf(text, sizeof text, "'%c'", byte);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02X", byte);
    }
    return text;
}

}  // namespace

void NetstringReader::Feed(const char *data, std::size_t size)
{
    if (bad_ || size == 0) {
        return;
    }
    // Drop what has been read before growing the buffer.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

NetstringReader::Status NetstringReader::Next(std::string &frame, std::string &error)
{
    if (bad_) {
        error = badReason_;
        return Status::kBad;
    }
    const auto fail = [&](const std::string &why) {
        bad_ = true;
        badReason_ = why;
        buffer_.clear();
        start_ = 0;
        error = why;
        return Status::kBad;
    };

    const std::size_t end = buffer_.size();
    // The header is read afresh from start_ on each call: kMore leaves start_ alone and keeps
    // nothing of a half-read length.
    std::size_t at = start_;
    std::size_t length = 0;
    std::size_t digits = 0;
    for (;; ++at) {
        if (at == end) {
            return Status::kMore;
        }
        const unsigned char byte = static_cast<unsigned char>(buffer_[at]);
        if (byte == ':') {
            break;
        }
        if (byte < '0' || byte > '9') {
            return fail("malformed netstring: " + ByteName(byte) +
                        (digits == 0 ? " where a length should start" : " in the length"));
        }
        // A lone zero is a valid length, as in "0:,", because the ':' leaves the loop before this
        // test; "05:" is refused at the 5.
        if (digits == 1 && length == 0) {
            return fail("malformed netstring: length with a leading zero");
        }
        // Refusing the eighth digit before it is added keeps length at 9999999 or less, so it
        // cannot overflow.
        if (++digits > kMaxDigits) {
            return fail("netstring frame over the 1 MiB limit");
        }
        length = length * 10 + (byte - '0');
    }
    if (digits == 0) {
        return fail("malformed netstring: no length before ':'");
    }
    if (length > kMaxFrame) {
        return fail("netstring frame of " + std::to_string(length) +
                    " bytes, over the 1 MiB limit");
    }
    const std::size_t payload = at + 1;
    // The extra byte is the closing comma. With "3:abc," at start_ 0, payload is 2 and end is 6: 4
    // bytes are there and 4 are needed, so the frame is whole and start_ becomes 6.
    if (end - payload < length + 1) {
        return Status::kMore;
    }
    if (buffer_[payload + length] != ',') {
        return fail("malformed netstring: the frame of " + std::to_string(length) +
                    " bytes does not end in ','");
    }
    frame.assign(buffer_, payload, length);
    start_ = payload + length + 1;
    if (start_ == end) {
        buffer_.clear();
        start_ = 0;
    }
    return Status::kFrame;
}

void NetstringReader::Reset()
{
    buffer_.clear();
    start_ = 0;
    bad_ = false;
    badReason_.clear();
}

std::string Netstring(const std::string &payload)
{
    return std::to_string(payload.size()) + ":" + payload + ",";
}

}  // namespace tolvane::announce::baresip
