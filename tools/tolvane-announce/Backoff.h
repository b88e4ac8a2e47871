// How long a call source waits before the next attempt while attempts keep
// failing: the first wait, then twice as long each time, up to a ceiling, so
// that a lost server, a refusal or a port another client holds costs a few
// attempts a minute and no more.
#pragma once

namespace tolvane::announce {

class Backoff {
public:
    Backoff(unsigned firstSeconds, unsigned ceilingSeconds)
        : first_(firstSeconds),
          ceiling_(ceilingSeconds < firstSeconds ? firstSeconds : ceilingSeconds)
    {
    }
    // The wait before the next attempt, in seconds.
    unsigned Next()
    {
        const unsigned wait = next_ == 0 ? first_ : next_;
        next_ = wait > ceiling_ / 2 ? ceiling_ : wait * 2;
        return wait;
    }
    // The attempts succeeded: the next failure waits the first wait again.
    void Reset() { next_ = 0; }

private:
    const unsigned first_;
    const unsigned ceiling_;
    unsigned next_ = 0;  // 0: the first wait
};

}  // namespace tolvane::announce
