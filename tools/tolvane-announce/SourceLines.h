// Where a call source's own lines go (its connection, the events it read,
// what it skipped): the announcer's one console, in one order with what the
// announcer does to the plug-in.  A problem line (an outage, a refusal, a
// source that cannot run: why calls are not announced) is shown as the
// others and also written to stderr, --quiet or not.  Callable from any
// thread.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tolvane::announce {

class SourceLines {
public:
    // `problem`: the line says why calls are not announced.
    using Sink = std::function<void(const std::string &line, bool problem)>;

    SourceLines() = default;
    // Every line, problems too, to `lines` alike (a probe, a test).
    template <typename Lines,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Lines>, SourceLines> &&
                                          std::is_invocable_v<const Lines &, const std::string &>>>
    SourceLines(Lines lines)  // NOLINT: any callable of a line stands for one
        : sink_([lines = std::move(lines)](const std::string &line, bool) { lines(line); })
    {
    }
    static SourceLines WithProblems(Sink sink)
    {
        SourceLines lines;
        lines.sink_ = std::move(sink);
        return lines;
    }

    void operator()(const std::string &line) const
    {
        if (sink_) {
            sink_(line, false);
        }
    }
    void Problem(const std::string &line) const
    {
        if (sink_) {
            sink_(line, true);
        }
    }

private:
    Sink sink_;
};

}  // namespace tolvane::announce
