// Desktop notifications through libnotify (the freedesktop notification
// service on the session D-Bus).  Every libnotify call is made on the
// notifier's own thread, in the order asked.
#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Lasting.h"
#include "Notifier.h"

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
        return call.name;
    }
    return call.withheld ? std::string("a withheld number") : call.number;
}

// The caller (in bold where the service takes markup), then the number, the
// line and, for a missed call, the time it rang.
std::string Body(const NotifiedCall &call, bool missed, bool markup)
{
    const auto text = [markup](const std::string &plain) { return markup ? Markup(plain) : plain; };
    std::string details;
    if (!call.name.empty() && !call.number.empty() && !call.withheld) {
        details = call.number;
    }
    if (!call.line.empty()) {
        details += (details.empty() ? "on " : " on ") + call.line;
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

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(SourceLines say) : say_(std::move(say))
    {
        std::thread([this] { Serve(); }).detach();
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
        done_.wait_for(hold, std::chrono::seconds(5), [this] { return jobs_.empty() && !busy_; });
    }

private:
    struct Job {
        enum class Kind { kRinging, kAnswered, kMissed } kind;
        std::string key;
        NotifiedCall call;
    };

    void Push(Job job)
    {
        std::lock_guard<std::mutex> hold(lock_);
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
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                busy_ = false;
                done_.notify_all();
                wake_.wait(hold, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            if (!ready) {
                Problem("libnotify could not start");
                continue;
            }
            Do(job);
            // The bus's signals (a notification closed) are for nobody here.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
    }

    void Do(const Job &job)
    {
        const auto found = shown_.find(job.key);
        NotifyNotification *notification = found == shown_.end() ? nullptr : found->second;
        if (job.kind == Job::Kind::kAnswered) {
            if (notification != nullptr) {
                GError *error = nullptr;
                if (!notify_notification_close(notification, &error)) {
                    Failed(error);
                }
                g_object_unref(notification);
                shown_.erase(found);
            }
            return;
        }
        const bool missed = job.kind == Job::Kind::kMissed;
        const std::string summary = missed ? "Missed call" : "Incoming call";
        const std::string body = Body(job.call, missed, BodyMarkup());
        if (notification == nullptr) {
            notification = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
            if (notification == nullptr) {
                Problem("libnotify could not make a notification");
                return;
            }
        } else {
            notify_notification_update(notification, summary.c_str(), body.c_str(), nullptr);
        }
        // Both stay until they are closed: the ringing one by the answer or
        // the missed one that replaces it, the missed one by the user.
        notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
        notify_notification_set_urgency(notification,
                                        missed ? NOTIFY_URGENCY_NORMAL : NOTIFY_URGENCY_CRITICAL);
        notify_notification_set_category(notification,
                                         missed ? "call.unanswered" : "call.incoming");
        GError *error = nullptr;
        const bool sent = notify_notification_show(notification, &error) != FALSE;
        if (!sent) {
            Failed(error);
        } else {
            failing_ = false;
        }
        if (missed || !sent) {
            g_object_unref(notification);  // the missed one is the user's to close
            if (found != shown_.end()) {
                shown_.erase(found);
            }
            return;
        }
        shown_[job.key] = notification;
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
        if (!failing_) {
            failing_ = true;
            say_("! no desktop notification (" + why +
                 "): is there a session bus with a notification service?  The calls are "
                 "announced all the same");
        }
    }

    const SourceLines say_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> jobs_;  // guarded by lock_
    bool busy_ = true;      // guarded by lock_: a job is being done

    // The notifier's thread's own.
    std::map<std::string, NotifyNotification *> shown_;  // the ringing calls' notifications
    bool failing_ = false;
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
    return &host::Lasting<LibnotifyNotifier>(say);
}

}  // namespace tolvane::announce
