// Netstring framing of baresip's control port.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baresip/Netstring.h"

namespace tolvane::announce::baresip {
namespace {

// Feeds `stream` in pieces of `piece` bytes (0: all at once) and returns the
// frames, then "BAD: reason" if the reader refused the stream.
std::vector<std::string> Frames(const std::string &stream, std::size_t piece)
{
    NetstringReader reader;
    std::vector<std::string> out;
    // One more than the length, so that piece 0 feeds the whole stream in a single pass and the
    // step is not zero.
    const std::size_t step = piece == 0 ? stream.size() + 1 : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        reader.Feed(stream.data() + at, std::min(step, stream.size() - at));
        std::string frame;
        std::string error;
        // One piece can complete several frames, so Next is called until it asks for more. Reading
        // one frame per Feed would leave the rest waiting and lose those after the last piece.
        for (;;) {
            const auto status = reader.Next(frame, error);
            if (status == NetstringReader::Status::kMore) {
                break;
            }
            if (status == NetstringReader::Status::kBad) {
                out.push_back("BAD: " + error);
                // Frames read before the refusal stay in the result: "2:ok,x" gives "ok" and then
                // the BAD line.
                return out;
            }
            out.push_back(frame);
        }
        // The 9 is the framing around the largest payload: the seven digits of 1048576, the ':'
        // and the ','.
        EXPECT_LE(reader.Buffered(), NetstringReader::kMaxFrame + 9 + step);
    }
    return out;
}

TEST(Netstring, WholeSplitAndJoinedFramesGiveTheSamePayloads)
{
    struct Case {
        std::string stream;
        std::vector<std::string> frames;
    };
    const std::string event = R"({"event":true,"type":"CALL_INCOMING"})";
    // The length alone decides where a payload ends, so the comma inside "a,b" is data. "0:," is a
    // frame with an empty payload, which differs from the empty lists of the unfinished streams.
    const Case cases[] = {
        {"5:hello,", {"hello"}},
        {"0:,", {""}},
        {"3:a,b,2:xy,", {"a,b", "xy"}},
        {Netstring(event) + Netstring(event) + Netstring("{}"), {event, event, "{}"}},
        {"3:abc", {}},  // unfinished: waits for more
        {"12", {}},     // only part of the length
        {"5:hel", {}},
    };
    for (const Case &c : cases) {
        // Pieces of one byte split the stream at every boundary, within the length and before the
        // final comma included; 2 and 7 also let a piece span the end of one frame and the start
        // of the next.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(c.stream + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(Frames(c.stream, piece), c.frames);
        }
    }
}

TEST(Netstring, MalformedAndOversizedFramesAreRefused)
{
    struct Case {
        std::string stream;
        std::vector<std::string> frames;
    };
    // The reason has to be the same for each piece size, so it may depend only on the bytes up to
    // the faulty one. A length of seven digits is judged at its ':' and can be quoted, as with
    // 1048577; an eighth digit is over the limit whatever follows, so that reason names no size.
    const Case cases[] = {
        {"{\"event\":true}", {"BAD: malformed netstring: '{' where a length should start"}},
        {"5:hello;", {"BAD: malformed netstring: the frame of 5 bytes does not end in ','"}},
        {"2:ok,x", {"ok", "BAD: malformed netstring: 'x' where a length should start"}},
        {"1a:", {"BAD: malformed netstring: 'a' in the length"}},
        {":,", {"BAD: malformed netstring: no length before ':'"}},
        {"01:x,", {"BAD: malformed netstring: length with a leading zero"}},
        {"-1:x,", {"BAD: malformed netstring: '-' where a length should start"}},
        {"\n5:hello,", {"BAD: malformed netstring: byte 0x0A where a length should start"}},
        {"1048577:", {"BAD: netstring frame of 1048577 bytes, over the 1 MiB limit"}},
        // Refused before the ':' comes, however long the digits run.
        {"99999999", {"BAD: netstring frame over the 1 MiB limit"}},
        {std::string(1000, '9'), {"BAD: netstring frame over the 1 MiB limit"}},
    };
    for (const Case &c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(c.stream.substr(0, 40) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(Frames(c.stream, piece), c.frames);
        }
    }
}

TEST(Netstring, LargestFrameFitsAndTheReaderStaysBounded)
{
    const std::string largest(NetstringReader::kMaxFrame, 'x');
    // The stream is 1,048,590 bytes: 8 of prefix, 1,048,576 of payload, a comma and 5 for the
    // second frame. Sixteen pieces of 65536 leave 14 bytes, so the last piece completes both
    // frames.
    const std::vector<std::string> frames = Frames(Netstring(largest) + "2:ok,", 65536);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), NetstringReader::kMaxFrame);
    EXPECT_EQ(frames[1], "ok");

    // A stream that stops mid-frame holds at most that frame.
    NetstringReader reader;
    const std::string head = "1048576:" + std::string(1000, 'y');
    reader.Feed(head.data(), head.size());
    std::string frame;
    std::string error;
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kMore);
    // The prefix counts as buffered too: 8 bytes of "1048576:" and 1000 of payload.
    EXPECT_EQ(reader.Buffered(), head.size());
}

TEST(Netstring, RefusedStreamStaysRefusedUntilReset)
{
    NetstringReader reader;
    reader.Feed("x", 1);
    std::string frame;
    std::string error;
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kBad);
    // A valid frame, so only the earlier refusal can make the next call fail. The reader also
    // drops these bytes, which is why Buffered is 0 afterwards.
    reader.Feed("2:ok,", 5);
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kBad);
    EXPECT_EQ(reader.Buffered(), 0u);
    reader.Reset();
    reader.Feed("2:ok,", 5);
    ASSERT_EQ(reader.Next(frame, error), NetstringReader::Status::kFrame);
    EXPECT_EQ(frame, "ok");
}

}  // namespace
}  // namespace tolvane::announce::baresip
