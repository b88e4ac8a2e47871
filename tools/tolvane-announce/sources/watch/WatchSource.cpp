/*
 * Runs a libre event loop on the thread that calls Run and lets another thread end it. Run makes a
 * session and a message queue, publishes the queue under lock_ and blocks in re_main; Stop sets a
 * flag and pushes to that queue under the same lock, so Leave is called from the loop, not from
 * the stopping thread.
 */
#include "WatchSource.h"

#include <re.h>

#include <cstring>
#include <mutex>

#include "Session.h"

namespace tolvane::announce::watch {
namespace {

void StartOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)libre_init(); });
}

}  // namespace

WatchSource::WatchSource(WatchSettings settings, SourceLines lines)
    : settings_(std::move(settings)), say_(std::move(lines))
{
}

int WatchSource::Run(CallSink &sink)
{
    if (settings_.uris.empty()) {
        say_("! no extension to watch");
        return 1;
    }
    StartOnce();
    // Only a context made here is closed below, after the session's block has ended.
    const bool ownContext = re_thread_init() == 0;
    int status = 0;
    {
        Session session(say_, settings_, Name(), sink);
        mqueue *queue = nullptr;
        const int err = mqueue_alloc(
            &queue, [](int, void *, void *arg) { static_cast<Session *>(arg)->Leave(); }, &session);
        if (err != 0) {
            say_("! cannot make the source's queue: " + std::string(std::strerror(err)));
            status = 1;
        }
        bool stopped = false;
        {
            // A Stop before this block is seen in the flag and a later one finds the queue, so
            // neither is missed.
            std::lock_guard<std::mutex> hold(lock_);
            stopped = stopRequested_;
            stopQueue_ = status == 0 ? queue : nullptr;
        }
        if (status == 0 && !stopped) {
            session.Start();
            (void)re_main(nullptr);
        }
        {
            // Cleared before mem_deref, since Stop may still want to push.
            std::lock_guard<std::mutex> hold(lock_);
            stopQueue_ = nullptr;
        }
        mem_deref(queue);
    }
    if (ownContext) {
        re_thread_close();
    }
    return status;
}

void WatchSource::Stop()
{
    std::lock_guard<std::mutex> hold(lock_);
    stopRequested_ = true;
    if (stopQueue_ != nullptr) {
        (void)mqueue_push(stopQueue_, 0, nullptr);
    }
}

}  // namespace tolvane::announce::watch
