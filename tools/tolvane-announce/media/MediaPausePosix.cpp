// The media players paused through MPRIS on the session D-Bus, with GLib's
// GDBus.  Everything on the bus is done on the pauser's own thread, in a
// main context of its own: the players are asked side by side, each call
// with a timeout, and the thread waits only for their answers.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "MediaPause.h"
#include "NeverDestroyed.h"
#include "SessionBus.h"
#include "UntrustedText.h"

namespace tolvane::announce::media {
namespace {

constexpr char kPlayerPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kPlayerPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// playerctl's daemon stands for another player on the bus, which is asked
// itself.
constexpr char kProxy[] = "org.mpris.MediaPlayer2.playerctld";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// How long a player, or the bus, may take to answer one call.
constexpr int kAnswerMs = 2000;
// What Flush waits at most: a pause still asked, then the resume.
constexpr auto kFlushWait = std::chrono::milliseconds(2 * kAnswerMs + kSessionBusConnectMs);
// The players asked at most, and the names of those that did not answer
// remembered (each said once until it answers again).
constexpr std::size_t kMostPlayers = 32;
constexpr std::size_t kMostSilent = 64;
constexpr std::size_t kShownName = 64;

std::string Shown(const std::string &name)
{
    const std::string prefix = kPlayerPrefix;
    const bool player = name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size();
    return support::PrintableBare(player ? name.substr(prefix.size()) : name, kShownName);
}

class MprisPause final : public MediaPause {
public:
    explicit MprisPause(SourceLines say) : say_(std::move(say))
    {
        std::thread([this] { Serve(); }).detach();
    }

    void Announcing() override { Want(true); }
    void Announced() override { Want(false); }

    void Flush() override
    {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait_for(hold, kFlushWait, [this] { return !busy_ && held_ == wanted_; });
    }

private:
    // A player paused for the call, by its unique name on the bus: a player
    // that went and came back under the same well-known name is another.
    struct Player {
        std::string shown;
        guint subscription = 0;
        bool paused = false;   // it has answered the Pause
        bool touched = false;  // its status changed since
    };
    // A call's answer: its body (null when it has none) and who sent it,
    // or why there is none.
    struct Reply {
        bool ok = false;
        GVariant *body = nullptr;
        std::string sender;
        bool timedOut = false;
        std::string why;
    };
    using Answer = std::function<void(const Reply &reply)>;
    struct Pending {
        MprisPause *self;
        Answer answer;
    };
    struct Watched {
        MprisPause *self;
        std::string owner;
    };

    void Want(bool pause)
    {
        std::lock_guard<std::mutex> hold(lock_);
        wanted_ = pause;
        wake_.notify_one();
    }

    void Serve()
    {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        for (bool acted = false;;) {
            bool pause = false;
            {
                std::unique_lock<std::mutex> hold(lock_);
                held_ = acted;
                busy_ = false;
                done_.notify_all();
                wake_.wait(hold, [this] { return wanted_ != held_; });
                pause = wanted_;
                busy_ = true;
            }
            if (pause) {
                PauseAll();
            } else {
                ResumeAll();
            }
            acted = pause;
        }
    }

    // The connection, made again when it was lost; null after saying why
    // (once, until it works again).
    GDBusConnection *Bus()
    {
        if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) {
            return bus_;
        }
        if (bus_ != nullptr) {
            g_object_unref(bus_);
            bus_ = nullptr;
        }
        std::string why;
        bus_ = ConnectSessionBus(context_, kSessionBusConnectMs, why);
        if (bus_ == nullptr) {
            NoBus(why);
            return nullptr;
        }
        busFailing_ = false;
        return bus_;
    }

    void NoBus(const std::string &why)
    {
        if (!busFailing_) {
            busFailing_ = true;
            say_("! media players are not paused for the calls (" + why +
                 "): is there a session bus?  The calls are announced all the same");
        }
    }

    // Sends a call with a timeout; its answer comes while Drain runs.
    void Call(const std::string &to, const char *path, const char *interface, const char *method,
              GVariant *arguments, Answer answer)
    {
        GDBusMessage *message = g_dbus_message_new_method_call(to.c_str(), path, interface, method);
        if (arguments != nullptr) {
            g_dbus_message_set_body(message, arguments);
        }
        ++outstanding_;
        g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                  kAnswerMs, nullptr, nullptr, &Answered,
                                                  new Pending{this, std::move(answer)});
        g_object_unref(message);
    }

    static void Answered(GObject *source, GAsyncResult *result, gpointer data)
    {
        const std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
        --pending->self->outstanding_;
        GError *error = nullptr;
        GDBusMessage *reply = g_dbus_connection_send_message_with_reply_finish(
            G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr && g_dbus_message_to_gerror(reply, &error)) {
            g_object_unref(reply);
            reply = nullptr;
        }
        Reply answer;
        if (reply == nullptr) {
            answer.timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
            answer.why = BusError(error);
            g_clear_error(&error);
            pending->answer(answer);
            return;
        }
        answer.ok = true;
        answer.body = g_dbus_message_get_body(reply);
        const char *sender = g_dbus_message_get_sender(reply);
        answer.sender = sender != nullptr ? sender : "";
        pending->answer(answer);
        g_object_unref(reply);
    }

    // Until every call sent has its answer (or its timeout).
    void Drain()
    {
        while (outstanding_ > 0) {
            g_main_context_iteration(context_, TRUE);
        }
    }

    // The signals that came meanwhile, taken.
    void TakeSignals()
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

    // The PlaybackStatus in a Get's answer, empty when it has none.
    static std::string Status(GVariant *body)
    {
        std::string status;
        if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(v)"))) {
            GVariant *value = nullptr;
            g_variant_get(body, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                status = g_variant_get_string(value, nullptr);
            }
            g_variant_unref(value);
        }
        return status;
    }

    void AskStatus(const std::string &to, Answer answer)
    {
        Call(to, kPlayerPath, kBusProperties, "Get",
             g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), std::move(answer));
    }

    // A player (by `key`, a name of it on the bus) that did not answer in
    // time: said once until it answers.
    void Silent(const std::string &key, const std::string &shown, const char *what)
    {
        if (silent_.count(key) != 0 || silent_.size() >= kMostSilent) {
            return;
        }
        silent_.insert(key);
        say_("! media player " + shown + " has not answered in " +
             std::to_string(kAnswerMs / 1000) + " s: it is not " + what);
    }

    void PauseAll()
    {
        if (Bus() == nullptr) {
            return;
        }
        Call(kBus, kBusPath, kBus, "ListNames", nullptr, [this](const Reply &reply) {
            if (reply.body == nullptr ||
                !g_variant_is_of_type(reply.body, G_VARIANT_TYPE("(as)"))) {
                say_("! media players are not paused: the session bus did not list them (" +
                     reply.why + ")");
                return;
            }
            GVariantIter *names = nullptr;
            g_variant_get(reply.body, "(as)", &names);
            const char *name = nullptr;
            std::size_t asked = 0;
            while (g_variant_iter_loop(names, "&s", &name) && asked < kMostPlayers) {
                if (g_str_has_prefix(name, kPlayerPrefix) && g_strcmp0(name, kProxy) != 0) {
                    ++asked;
                    PauseIfPlaying(name);
                }
            }
            g_variant_iter_free(names);
        });
        Drain();
    }

    void PauseIfPlaying(const std::string &name)
    {
        AskStatus(name, [this, name](const Reply &reply) {
            const std::string &owner = reply.sender;
            if (!reply.ok) {
                if (reply.timedOut) {
                    Silent(name, Shown(name), "paused");
                }
                return;  // gone, or no player after all
            }
            silent_.erase(name);
            // One process may own several names.
            if (Status(reply.body) != "Playing" || owner.empty() || players_.count(owner) != 0) {
                return;
            }
            Player &player = players_[owner];
            player.shown = Shown(name);
            // Watched before it is paused: the bus passes on whatever it
            // says after the Pause.
            player.subscription = g_dbus_connection_signal_subscribe(
                bus_, owner.c_str(), kBusProperties, "PropertiesChanged", kPlayerPath,
                kPlayerInterface, G_DBUS_SIGNAL_FLAGS_NONE, &Changed, new Watched{this, owner},
                [](gpointer data) { delete static_cast<Watched *>(data); });
            Call(owner, kPlayerPath, kPlayerInterface, "Pause", nullptr,
                 [this, owner](const Reply &paused) {
                     Player &player = players_[owner];
                     if (paused.timedOut) {
                         // It may pause yet: looked at after the call.
                         player.paused = true;
                         Silent(owner, player.shown, "paused");
                     } else if (!paused.ok) {
                         say_("! media player " + player.shown + " could not be paused (" +
                              paused.why + ")");
                     } else {
                         player.paused = true;
                         say_("! paused media player " + player.shown + " for the call");
                     }
                 });
        });
    }

    // A player's properties changed: once it has paused for the call, any
    // other status is the user's doing (or its own), and it is left so.
    static void Changed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                        const gchar *, GVariant *parameters, gpointer data)
    {
        const auto *watched = static_cast<const Watched *>(data);
        MprisPause *self = watched->self;
        const auto found = self->players_.find(watched->owner);
        if (found == self->players_.end() || !found->second.paused ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
            return;
        }
        GVariant *changed = g_variant_get_child_value(parameters, 1);
        const gchar *status = nullptr;
        if (g_variant_lookup(changed, "PlaybackStatus", "&s", &status) &&
            g_strcmp0(status, "Paused") != 0) {
            found->second.touched = true;
        }
        g_variant_unref(changed);
    }

    void ResumeAll()
    {
        TakeSignals();
        if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) {
            for (auto &[owner, player] : players_) {
                if (!player.paused) {
                    continue;
                }
                if (player.touched) {
                    Untouched(player.shown);
                    continue;
                }
                const std::string who = owner;
                AskStatus(who, [this, who](const Reply &reply) {
                    const auto found = players_.find(who);
                    if (found == players_.end()) {
                        return;
                    }
                    if (!reply.ok) {
                        if (reply.timedOut) {
                            Silent(who, found->second.shown, "resumed");
                        }
                        return;  // it has gone
                    }
                    silent_.erase(who);
                    // The signals that came before this answer have been
                    // taken: a change the user made is known.
                    if (found->second.touched || Status(reply.body) != "Paused") {
                        Untouched(found->second.shown);
                        return;
                    }
                    Call(who, kPlayerPath, kPlayerInterface, "Play", nullptr,
                         [this, who](const Reply &played) {
                             const std::string &shown = players_[who].shown;
                             if (played.ok) {
                                 say_("! resumed media player " + shown + " after the call");
                             } else if (played.timedOut) {
                                 Silent(who, shown, "resumed");
                             } else {
                                 say_("! media player " + shown + " could not be resumed (" +
                                      played.why + ")");
                             }
                         });
                });
            }
            Drain();
        }
        for (auto &[owner, player] : players_) {
            if (bus_ != nullptr) {
                g_dbus_connection_signal_unsubscribe(bus_, player.subscription);
            }
        }
        players_.clear();
        TakeSignals();  // the subscriptions' data let go
    }

    void Untouched(const std::string &shown)
    {
        say_("! media player " + shown +
             " was played, paused or stopped during the call: it is left as it is");
    }

    const SourceLines say_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool wanted_ = false;  // guarded by lock_: a call is announced
    bool held_ = false;    // guarded by lock_: what the thread last did
    bool busy_ = true;     // guarded by lock_: the thread is at work

    // The thread's own.
    GMainContext *context_ = nullptr;
    GDBusConnection *bus_ = nullptr;
    bool busFailing_ = false;
    int outstanding_ = 0;
    std::map<std::string, Player> players_;  // by unique name
    std::set<std::string> silent_;
};

}  // namespace

bool MediaPauseBuilt()
{
    return true;
}

std::string PauseMediaHelp()
{
    return "  --pause-media        pause the media players that play (MPRIS, on the\n"
           "                       session D-Bus) while a call is announced, and resume\n"
           "                       them after it\n";
}

MediaPause *OpenMediaPause(const SourceLines &say)
{
    return &support::NeverDestroyed<MprisPause>(say);
}

}  // namespace tolvane::announce::media
