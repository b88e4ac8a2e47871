// Desktop notifications through libnotify (the freedesktop notification
// service on the session D-Bus).  Every libnotify call is made on the
// notifier's own thread, in the order asked.
#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "NeverDestroyed.h"
#include "Notifier.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

constexpr char kApplication[] = "tolvane-announce";

// `text` fit for the notification's markup.
std::string Markup(const std::string &text)
{
    gchar *escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = escaped != nullptr ? escaped : "";
    g_free(escaped);
    return result;
}

std::string Caller(const NotifiedCall &call)
{
    if (!call.name.empty()) {
        return support::EscapeControls(call.name);
    }
    return call.withheld ? std::string("a withheld number") : support::EscapeControls(call.number);
}

// The caller (in bold where the service takes markup), then the number, the
// line and, for a missed call, the time it rang.
std::string Body(const NotifiedCall &call, bool missed, bool markup)
{
    const auto text = [markup](const std::string &plain) { return markup ? Markup(plain) : plain; };
    std::string details;
    if (!call.name.empty() && !call.number.empty() && !call.withheld) {
        details = support::EscapeControls(call.number);
    }
    if (!call.line.empty()) {
        details += (details.empty() ? "on " : " on ") + support::EscapeControls(call.line);
    }
    if (missed && !call.when.empty()) {
        details += (details.empty() ? "at " : " at ") + call.when;
    }
    const std::string caller = Caller(call);
    std::string body;
    if (!caller.empty()) {
        body = markup ? "<b>" + Markup(caller) + "</b>" : caller;
    }
    if (!details.empty()) {
        body += (body.empty() ? "" : "\n") + text(details);
    }
    return body;
}

using Clock = std::chrono::steady_clock;

// A burst of missed calls: the first few are shown each on its own; from
// then on one notification, "N missed calls", is updated in place, at most
// once a second, and holds those few as well.  Calls ringing in a burst get
// no notification of their own.  A burst ends when no call has been missed
// for a minute.
constexpr int kFewMissed = 3;
constexpr auto kBurstGap = std::chrono::seconds(60);
constexpr auto kSummaryEvery = std::chrono::seconds(1);
// At most this many ringing calls are shown at once.
constexpr std::size_t kMostRinging = 3;
// What waits for the service at most; a missed call beyond it is counted
// in the summary, a ringing one not shown.
constexpr std::size_t kMostJobs = 256;
// How long the service may take to answer before that is said.
constexpr auto kNoAnswer = std::chrono::seconds(5);

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(SourceLines say) : say_(std::move(say))
    {
        std::thread([this] { Serve(); }).detach();
        std::thread([this] { Watch(); }).detach();
    }

    void Ringing(const std::string &key, const NotifiedCall &call) override
    {
        Push({Job::Kind::kRinging, key, call});
    }
    void Answered(const std::string &key) override { Push({Job::Kind::kAnswered, key, {}}); }
    void Missed(const std::string &key, const NotifiedCall &call) override
    {
        Push({Job::Kind::kMissed, key, call});
    }

    void Flush() override
    {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait_for(hold, std::chrono::seconds(5), [this] { return IdleLocked(); });
    }

private:
    struct Job {
        enum class Kind { kRinging, kAnswered, kMissed } kind;
        std::string key;
        NotifiedCall call;
    };

    bool IdleLocked() const { return jobs_.empty() && overflow_ == 0 && !busy_ && !pending_; }

    void Push(Job job)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (jobs_.size() >= kMostJobs &&
            (job.kind == Job::Kind::kRinging || ringingKeys_.count(job.key) == 0)) {
            // The service lags far behind: a missed call is counted, not
            // queued, unless its ringing notification is on the screen; a
            // ringing one is not shown.
            if (job.kind == Job::Kind::kMissed) {
                ++overflow_;
                overflowLast_ = std::move(job.call);
            }
            wake_.notify_one();
            return;
        }
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // libnotify's own warnings (a session bus it cannot reach, twice a call)
    // are for nobody: the problem is said once, in the program's own line.
    static void Unheard(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

    void Serve()
    {
        g_log_set_handler("libnotify",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          Unheard, nullptr);
        const bool ready = notify_init(kApplication) != FALSE;
        for (;;) {
            std::deque<Job> jobs;
            int overflow = 0;
            NotifiedCall overflowLast;
            {
                std::unique_lock<std::mutex> hold(lock_);
                busy_ = false;
                pending_ = summaryDirty_;
                done_.notify_all();
                const auto due = [this] {
                    return !jobs_.empty() || overflow_ > 0 ||
                           (summaryDirty_ && Clock::now() >= nextSummary_);
                };
                if (summaryDirty_) {
                    wake_.wait_until(hold, nextSummary_, due);
                } else {
                    wake_.wait(hold, due);
                }
                if (!due()) {
                    continue;
                }
                jobs.swap(jobs_);
                std::swap(overflow, overflow_);
                overflowLast = std::move(overflowLast_);
                busy_ = true;
                ++started_;
                busySince_ = Clock::now();
            }
            answered_.notify_all();
            if (!ready) {
                Problem("libnotify could not start");
                continue;
            }
            DoAll(jobs);
            for (int i = 0; i < overflow; ++i) {
                AddMissed(overflowLast, nullptr);
            }
            if (summaryDirty_ && Clock::now() >= nextSummary_) {
                ShowSummary();
            }
            // The bus's signals (a notification closed) are for nobody here.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
    }

    // The jobs taken at once, in their order; a call that rang and ended
    // among them is shown as it ended only.
    void DoAll(const std::deque<Job> &jobs)
    {
        std::map<std::string, std::size_t> ended;  // key: the last job that ends it
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (jobs[i].kind != Job::Kind::kRinging) {
                ended[jobs[i].key] = i;
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const Job &job = jobs[i];
            const auto end = ended.find(job.key);
            if (job.kind == Job::Kind::kRinging && end != ended.end() && end->second > i) {
                continue;
            }
            Do(job);
        }
    }

    void Do(const Job &job)
    {
        const auto found = shown_.find(job.key);
        NotifyNotification *notification = found == shown_.end() ? nullptr : found->second;
        if (found != shown_.end()) {
            shown_.erase(found);
            std::lock_guard<std::mutex> hold(lock_);
            ringingKeys_.erase(job.key);
        }
        switch (job.kind) {
            case Job::Kind::kAnswered:
                if (notification != nullptr) {
                    Close(notification);
                }
                return;
            case Job::Kind::kMissed:
                AddMissed(job.call, notification);
                return;
            case Job::Kind::kRinging:
                break;
        }
        if (notification == nullptr && (shown_.size() >= kMostRinging || InBurst())) {
            return;  // a call of a burst: counted when it is missed
        }
        notification =
            Show(notification, "Incoming call", Body(job.call, false, BodyMarkup()), false);
        if (notification != nullptr) {
            shown_[job.key] = notification;
            std::lock_guard<std::mutex> hold(lock_);
            ringingKeys_.insert(job.key);
        }
    }

    bool InBurst() const
    {
        return burstCount_ >= kFewMissed && Clock::now() - lastMissed_ < kBurstGap;
    }

    bool BurstOver(Clock::time_point now) const
    {
        return burstCount_ == 0 || now - lastMissed_ >= kBurstGap;
    }

    // A call missed: its ringing notification (`ringing`, when it has one,
    // taken here) made the lasting one, or counted in the burst's summary.
    void AddMissed(const NotifiedCall &call, NotifyNotification *ringing)
    {
        const Clock::time_point now = Clock::now();
        if (BurstOver(now)) {
            EndBurst();
        }
        lastMissed_ = now;
        ++burstCount_;
        if (burstCount_ <= kFewMissed) {
            NotifyNotification *missed =
                Show(ringing, "Missed call", Body(call, true, BodyMarkup()), true);
            if (missed != nullptr) {
                few_.push_back(missed);
            }
            return;
        }
        if (ringing != nullptr) {
            Close(ringing);
        }
        // The few shown on their own are held by the summary from now on.
        for (NotifyNotification *one : few_) {
            Close(one);
        }
        few_.clear();
        summaryLast_ = call;
        summaryDirty_ = true;
    }

    void ShowSummary()
    {
        summaryDirty_ = false;
        nextSummary_ = Clock::now() + kSummaryEvery;
        const std::string title = std::to_string(burstCount_) + " missed calls";
        const std::string body = "the last: " + Body(summaryLast_, true, BodyMarkup());
        NotifyNotification *shown = Show(summary_, title, body, true);
        if (shown != nullptr && summary_ == nullptr) {
            summary_ = shown;
        }
        if (shown == nullptr && summary_ != nullptr) {
            g_object_unref(summary_);
            summary_ = nullptr;
        }
    }

    // The notifications of the burst before stay the user's to close.
    void EndBurst()
    {
        if (summaryDirty_) {
            ShowSummary();
        }
        for (NotifyNotification *one : few_) {
            g_object_unref(one);
        }
        few_.clear();
        if (summary_ != nullptr) {
            g_object_unref(summary_);
            summary_ = nullptr;
        }
        burstCount_ = 0;
    }

    // Shows `notification` (a new one when null) with these words: a
    // lasting "missed" one, or a ringing one; each stays until it is closed,
    // the ringing one by the answer or the missed one that replaces it.
    // Null when it could not be shown (`notification` then let go).
    NotifyNotification *Show(NotifyNotification *notification, const std::string &summary,
                             const std::string &body, bool missed)
    {
        if (notification == nullptr) {
            notification = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
            if (notification == nullptr) {
                Problem("libnotify could not make a notification");
                return nullptr;
            }
        } else {
            notify_notification_update(notification, summary.c_str(), body.c_str(), nullptr);
        }
        notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
        notify_notification_set_urgency(notification,
                                        missed ? NOTIFY_URGENCY_NORMAL : NOTIFY_URGENCY_CRITICAL);
        notify_notification_set_category(notification,
                                         missed ? "call.unanswered" : "call.incoming");
        GError *error = nullptr;
        if (notify_notification_show(notification, &error) == FALSE) {
            Failed(error);
            g_object_unref(notification);
            return nullptr;
        }
        Answering();
        return notification;
    }

    void Close(NotifyNotification *notification)
    {
        GError *error = nullptr;
        if (!notify_notification_close(notification, &error)) {
            Failed(error);
        }
        g_object_unref(notification);
    }

    // Whether the service reads markup in the body (asked once it answers).
    bool BodyMarkup()
    {
        if (!askedCapabilities_) {
            GList *capabilities = notify_get_server_caps();
            askedCapabilities_ = capabilities != nullptr;
            for (GList *at = capabilities; at != nullptr; at = at->next) {
                bodyMarkup_ = bodyMarkup_ ||
                              g_strcmp0(static_cast<const char *>(at->data), "body-markup") == 0;
            }
            g_list_free_full(capabilities, g_free);
        }
        return bodyMarkup_;
    }

    void Failed(GError *error)
    {
        Problem(error != nullptr && error->message != nullptr ? error->message
                                                              : "the service did not answer");
        if (error != nullptr) {
            g_error_free(error);
        }
    }

    // Said once until a notification goes through again.
    void Problem(const std::string &why)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (failing_) {
                return;
            }
            failing_ = true;
        }
        say_("! no desktop notification (" + why +
             "): is there a session bus with a notification service?  The calls are "
             "announced all the same");
    }

    void Answering()
    {
        std::lock_guard<std::mutex> hold(lock_);
        failing_ = false;
    }

    // Says once when the service takes longer than kNoAnswer over what it
    // is asked (a bus that takes the connection and never answers).
    void Watch()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (unsigned long long seen = 0;;) {
            answered_.wait(hold, [this, seen] { return busy_ && started_ != seen; });
            seen = started_;
            if (answered_.wait_until(hold, busySince_ + kNoAnswer,
                                     [this, seen] { return !busy_ || started_ != seen; }) ||
                failing_) {
                continue;
            }
            failing_ = true;
            hold.unlock();
            say_("! no desktop notification (the notification service has not answered in " +
                 std::to_string(kNoAnswer.count()) +
                 " s): is there a session bus with a notification service?  The calls are "
                 "announced all the same");
            hold.lock();
        }
    }

    const SourceLines say_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::condition_variable answered_;   // busy_ or started_ changed
    std::deque<Job> jobs_;               // guarded by lock_
    int overflow_ = 0;                   // guarded by lock_: missed calls not queued
    NotifiedCall overflowLast_;          // guarded by lock_
    std::set<std::string> ringingKeys_;  // guarded by lock_: the keys of shown_
    bool busy_ = true;                   // guarded by lock_: jobs are being done
    bool pending_ = false;               // guarded by lock_: a summary waits its turn
    unsigned long long started_ = 0;     // guarded by lock_: the rounds of jobs begun
    Clock::time_point busySince_;        // guarded by lock_
    bool failing_ = false;               // guarded by lock_: said, not shown since

    // The notifier's thread's own.
    bool summaryDirty_ = false;  // the summary waits to be shown anew
    Clock::time_point nextSummary_;
    std::map<std::string, NotifyNotification *> shown_;  // the ringing calls' notifications
    std::vector<NotifyNotification *> few_;              // the burst's missed calls shown alone
    NotifyNotification *summary_ = nullptr;              // the burst's "N missed calls"
    NotifiedCall summaryLast_;
    int burstCount_ = 0;
    Clock::time_point lastMissed_;
    bool askedCapabilities_ = false;
    bool bodyMarkup_ = false;
};

}  // namespace

}  // namespace tolvane::announce

#if defined(__SANITIZE_THREAD__)
// GLib's threads hand their data to one another through futexes of their own,
// which ThreadSanitizer cannot see in a GLib not built with it: what it
// reports inside GLib, GObject and GIO is left out.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\n";
}
#endif

namespace tolvane::announce {

bool NotificationsBuilt()
{
    return true;
}

Notifier *OpenNotifier(const SourceLines &say)
{
    return &support::NeverDestroyed<LibnotifyNotifier>(say);
}

}  // namespace tolvane::announce
