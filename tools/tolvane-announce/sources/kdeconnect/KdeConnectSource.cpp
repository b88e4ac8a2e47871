/*
 * Turns the call signals of paired phones, heard on the session bus, into calls told to a
 * CallSink. Run owns the loop: it connects, subscribes, then alternates Iterate, which dispatches
 * the bus callbacks, with Expire, which drops calls that stopped ringing. A "ringing" signal
 * enters calls_ under device and number, waits for an asynchronous read of the device's name and
 * is then reported; "talking" or "missedCall" finds it by the same key and finishes it. The map
 * has no lock because the callbacks run in Run's main context, on its thread; Stop touches just
 * the atomic flag and the context.
 */
#include "KdeConnectSource.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "HostText.h"
#include "SessionBus.h"
#include "UntrustedText.h"

namespace tolvane::announce::kdeconnect {
namespace {

// The service name is used to watch the daemon come and go. Signals are matched by interface and
// member instead, and the name is asked of whichever connection sent the signal.
constexpr char kService[] = "org.kde.kdeconnect";
constexpr char kTelephony[] = "org.kde.kdeconnect.device.telephony";
constexpr char kDevice[] = "org.kde.kdeconnect.device";
constexpr char kSignal[] = "callReceived";
constexpr char kDevicesPath[] = "/modules/kdeconnect/devices/";
constexpr char kTelephonyPath[] = "/telephony";

// How long the daemon may take to tell a device's name.
constexpr int kNameMs = 1000;
// How often a missing session bus is looked for again.
constexpr auto kRetry = std::chrono::seconds(10);

// `text` of the bus (UTF-8 there, but a stranger's) cut to `limit` bytes at
// a whole character and made well-formed.
std::string Kept(const char *text, std::size_t limit)
{
    return support::RecoverUtf8(support::CutAtCharacter(text != nullptr ? text : "", limit));
}

// A phone number as the relay sends it: digits and what numbers are written
// with.  Anything else (no number, "unknown number", a stranger's text) is
// taken as a number the caller withheld.
std::string NumberOf(const std::string &text)
{
    // Both tests are needed: "+1 555-0100" passes both, "unknown number" fails the second, and
    // "*#" or an empty text, which all_of would accept, fails the first.
    const bool digits =
        std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool written = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == ' ' || c == '-' || c == '(' || c == ')' ||
               c == '.' || c == '/' || c == '*' || c == '#';
    });
    return digits && written ? text : std::string();
}

// The device's id in a telephony object's path
// (/modules/kdeconnect/devices/ID/telephony); empty for another path.
std::string DeviceOf(const std::string &path)
{
    const std::string prefix = kDevicesPath;
    const std::string suffix = kTelephonyPath;
    // The prefix ends and the suffix begins with a slash, so a path without an ID could match both
    // by sharing it: "/modules/kdeconnect/devices/telephony" has 37 bytes, the two parts 28 and
    // 10. Asking for more than 38 leaves at least one byte of ID.
    if (path.size() <= prefix.size() + suffix.size() ||
        path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    const std::string device =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return device.find('/') == std::string::npos ? device : std::string();
}

// What a pending name request carries to its reply. It holds the key and serial, not a pointer to
// the Call, because the entry may be erased before the reply comes.
struct NameRead {
    KdeConnectSource *self;
    std::string key;
    std::uint64_t serial;
};

}  // namespace

// The context is made here rather than in Run, so that Stop has one to wake even before Run
// begins.
KdeConnectSource::KdeConnectSource(unsigned timeoutSeconds, SourceLines lines)
    : timeout_(timeoutSeconds), say_(std::move(lines)), context_(g_main_context_new())
{
}

// The flag is set before the wakeup, so the loop that wakes sees it. A wakeup that comes just
// before the context blocks is not lost: GLib makes the next iteration return at once.
void KdeConnectSource::Stop()
{
    stop_ = true;
    g_main_context_wakeup(context_);
}

void KdeConnectSource::Iterate(Clock::time_point until)
{
    // Rounded up, so that the timer does not fire just short of `until` and leave Expire with
    // nothing due yet.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || stop_) {
        g_main_context_iteration(context_, FALSE);
        return;
    }
    // The timer is attached to this context by hand, since g_timeout_add would put it on the
    // global default one. Its callback does nothing; its firing is what ends the blocking
    // iteration. The cap of 10 s also keeps the milliseconds within a guint.
    GSource *timer = g_timeout_source_new(
        static_cast<guint>(std::min<long long>(left, std::chrono::milliseconds(kRetry).count())));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

int KdeConnectSource::Run(CallSink &sink)
{
    // GDBus delivers signals, name watches and replies to the context that is the thread's default
    // when they are asked for, so this must come before any of them.
    g_main_context_push_thread_default(context_);
    sink_ = &sink;
    // Keeps the retries every 10 s from repeating the same line; a connection made clears it, so
    // the next outage is said again.
    bool noBusSaid = false;
    while (!stop_) {
        std::string why;
        bus_ = ConnectSessionBus(context_, kSessionBusConnectMs, why);
        if (bus_ == nullptr) {
            if (!noBusSaid) {
                noBusSaid = true;
                say_.Problem("! KDE Connect's calls are not followed (" + why +
                             "): is there a session bus?");
            }
            const auto until = Clock::now() + kRetry;
            // One Iterate may return early on any event of the context, hence the loop up to the
            // full wait.
            while (!stop_ && Clock::now() < until) {
                Iterate(until);
            }
            continue;
        }
        noBusSaid = false;
        // Every device's signal, whoever sends it: the daemon's unique name
        // changes with each start.
        const guint subscription =
            g_dbus_connection_signal_subscribe(bus_, nullptr, kTelephony, kSignal, nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Received, this, nullptr);
        // GLib calls one of the two handlers soon after the watch starts, so a daemon that is not
        // running is told through Vanished without a test here.
        const guint watch = g_bus_watch_name_on_connection(
            bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, &Appeared, &Vanished, this, nullptr);
        while (!stop_ && !g_dbus_connection_is_closed(bus_)) {
            // Sleeps until the earliest call is due, at most 10 s: with calls due in 42 s and 7 s
            // it waits 7 s. A signal ends the wait sooner, and the time is worked out anew each
            // round.
            Clock::time_point next = Clock::now() + kRetry;
            for (const auto &[key, call] : calls_) {
                next = std::min(next, call.until);
            }
            Iterate(next);
            Expire();
        }
        // Read before the teardown, so a Stop that comes during it does not hide that the bus was
        // lost.
        const bool lost = !stop_;
        g_bus_unwatch_name(watch);
        g_dbus_connection_signal_unsubscribe(bus_, subscription);
        // Comes before the drain below: a name reply dispatched there then finds no call, frees
        // its NameRead and reports nothing.
        ForgetAll();
        g_object_unref(bus_);
        bus_ = nullptr;
        relayAbsentSaid_ = false;
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (lost) {
            say_.Problem("! lost the session bus: KDE Connect's calls are not followed");
        }
    }
    g_main_context_pop_thread_default(context_);
    return 0;
}

void KdeConnectSource::Appeared(GDBusConnection *, const gchar *, const gchar *, gpointer data)
{
    auto *self = static_cast<KdeConnectSource *>(data);
    self->relayAbsentSaid_ = false;
    self->say_("! following the calls of KDE Connect's paired devices");
}

void KdeConnectSource::Vanished(GDBusConnection *, const gchar *, gpointer data)
{
    auto *self = static_cast<KdeConnectSource *>(data);
    // Its calls end with it: no more of their events will come.
    self->ForgetAll();
    if (!self->relayAbsentSaid_) {
        self->relayAbsentSaid_ = true;
        self->say_.Problem(
            "! waiting for KDE Connect on the session bus (is kdeconnectd "
            "running?)");
    }
}

void KdeConnectSource::Received(GDBusConnection *, const gchar *sender, const gchar *path,
                                const gchar *, const gchar *, GVariant *parameters, gpointer data)
{
    static_cast<KdeConnectSource *>(data)->Event(sender != nullptr ? sender : "",
                                                 path != nullptr ? path : "", parameters);
}

void KdeConnectSource::Event(const std::string &sender, const std::string &path,
                             GVariant *parameters)
{
    // g_variant_get needs a value that fits its format string, and whoever sends the signal
    // chooses its form.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        say_(host::ToHostText("! skipped a call signal of another form from " +
                              support::PrintableBare(path)));
        return;
    }
    const char *event = nullptr;
    const char *number = nullptr;
    const char *contact = nullptr;
    // "&s" lends pointers into `parameters` instead of copying; Kept makes the copies that outlive
    // the signal.
    g_variant_get(parameters, "(&s&s&s)", &event, &number, &contact);
    // 32 bytes is longer than each event name compared below, so a longer text cannot be cut into
    // a match.
    const std::string what = Kept(event, 32);
    if (what != "ringing" && what != "talking" && what != "missedCall") {
        return;  // "sms" and what may come: no call
    }
    const std::string device = DeviceOf(path);
    Call call;
    call.device = Kept(device.c_str(), kDeviceKept);
    call.number = Kept(number, kNumberKept);
    call.contact = Kept(contact, kNameKept);
    say_(host::ToHostText("< " + what + " " + support::PrintableBare(path) + " " +
                          support::PrintableText(call.number) + " " +
                          support::PrintableText(call.contact)));
    if (call.device.empty()) {
        say_("! skipped: not a device's telephony");
        return;
    }
    // Made of the cut texts, so each event of a call yields the same key. A D-Bus string holds no
    // NUL, so the separator keeps device "a1" with number "2" apart from "a" with "12".
    std::string key = call.device;
    key += '\0';
    key += call.number;
    if (what == "ringing") {
        Ringing(sender, key, std::move(call));
        return;
    }
    const auto found = calls_.find(key);
    if (found == calls_.end()) {
        return;  // a call that never rang here (an outgoing one)
    }
    const End end = what == "talking" ? End::kAnswered : End::kMissed;
    // The sink has not heard of this call yet. The end waits in the entry, and the reply in
    // ReadLine delivers it right after the report.
    if (!found->second.reported) {
        found->second.end = end;  // once its line is read
        return;
    }
    // Moved out and erased first, so the call has left the map by the time the sink is told.
    const Call ended = std::move(found->second);
    calls_.erase(found);
    Finish(ended, end);
}

// Starts a call or renews one. A repeated ring just moves the deadline: with a timeout of 60 s,
// rings at 0 and 20 s keep the call until 80 s, and the sink is not told again.
void KdeConnectSource::Ringing(const std::string &sender, const std::string &key, Call call)
{
    const auto until = Clock::now() + timeout_;
    const auto found = calls_.find(key);
    if (found != calls_.end()) {
        found->second.until = until;  // it rings still
        return;
    }
    if (calls_.size() >= kMostCalls) {
        // The timeout is the same for each call, so the earliest deadline belongs to the one that
        // rang longest ago.
        const auto oldest = std::min_element(calls_.begin(), calls_.end(), [](auto &a, auto &b) {
            return a.second.until < b.second.until;
        });
        const Call forgotten = std::move(oldest->second);
        calls_.erase(oldest);
        Finish(forgotten, End::kNone);
    }
    // The serial keeps ids distinct when the same number rings the same device again, as in "phone
    // 3" and "phone 4".
    call.serial = ++serial_;
    call.id = call.device + " " + std::to_string(call.serial);
    call.until = until;
    // The entry must be in the map before ReadLine, which looks it up by key.
    calls_.emplace(key, std::move(call));
    ReadLine(sender, key, serial_);
}

void KdeConnectSource::ReadLine(const std::string &sender, const std::string &key,
                                std::uint64_t serial)
{
    const std::string path = kDevicesPath + calls_[key].device;
    // g_dbus_connection_call requires a valid object path, and a device id that was cut or
    // repaired may no longer form one. Without a path or a sender to ask, the call is reported at
    // once with its id as the line.
    if (sender.empty() || !g_variant_is_object_path(path.c_str())) {
        Report(calls_[key], calls_[key].device);
        return;
    }
    g_dbus_connection_call(
        bus_, sender.c_str(), path.c_str(), kBusProperties, "Get",
        g_variant_new("(ss)", kDevice, "name"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kNameMs, nullptr,
        [](GObject *bus, GAsyncResult *result, gpointer data) {
            // Takes ownership of the request, so it is freed on each way out of the callback.
            const std::unique_ptr<NameRead> read(static_cast<NameRead *>(data));
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            std::string name;
            if (reply != nullptr) {
                GVariant *value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // A property may hold any type; one that is not a string leaves the name empty,
                // and the id stands in.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    name = Kept(g_variant_get_string(value, nullptr), kNameKept);
                }
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            KdeConnectSource *self = read->self;
            const auto found = self->calls_.find(read->key);
            // The key alone is not enough: call 3 may have been forgotten and the same number may
            // ring again as call 4. The late reply for 3 must not report 4.
            if (found == self->calls_.end() || found->second.serial != read->serial) {
                g_clear_error(&error);
                return;  // forgotten meanwhile
            }
            Call &call = found->second;
            if (name.empty()) {
                self->say_(host::ToHostText(
                    "! the name of KDE Connect's device " + support::PrintableText(call.device) +
                    " is not known (" + BusError(error) + "): its id is the line"));
            }
            g_clear_error(&error);
            self->Report(call, name.empty() ? call.device : name);
            // An end that came during the read is delivered now, after Report has set `reported`;
            // before that, Finish would have dropped it. `call` refers into the map, so it is
            // moved out before the erase.
            if (call.end != End::kNone) {
                const Call ended = std::move(call);
                self->calls_.erase(found);
                self->Finish(ended, ended.end);
            }
        },
        new NameRead{this, key, serial});
}

// Tells the sink of the call for the first time. The number given is the one NumberOf accepts,
// while the Call keeps the text as sent, since the key was built from it.
void KdeConnectSource::Report(Call &call, const std::string &line)
{
    IncomingCall incoming;
    incoming.id = call.id;
    incoming.caller.number = NumberOf(call.number);
    // Without a contact of its own the relay sends the number as the name.
    incoming.caller.hasDisplayName = !call.contact.empty() && call.contact != call.number;
    if (incoming.caller.hasDisplayName) {
        incoming.caller.displayName = call.contact;
    }
    incoming.line = line;
    call.reported = true;
    sink_->Incoming(Name(), incoming);
}

// A call the sink never heard of ends in silence, so no end goes out without its Incoming. Callers
// take the call out of the map, or clear the map afterwards, themselves.
void KdeConnectSource::Finish(const Call &call, End end)
{
    if (!call.reported) {
        return;
    }
    switch (end) {
        case End::kAnswered:
            // Nothing more is heard of a call answered on the phone: it is
            // over here, its record kept as answered.
            sink_->Answered(Name(), call.id);
            sink_->Ended(Name(), call.id);
            return;
        case End::kMissed:
        case End::kNone:
            sink_->Forgotten(Name(), call.id);
            return;
    }
}

// Drops each call whose deadline has been reached, one due exactly now included. A call still
// waiting for its line goes without a word, as the sink does not know it.
void KdeConnectSource::Expire()
{
    const auto now = Clock::now();
    for (auto call = calls_.begin(); call != calls_.end();) {
        if (call->second.until > now) {
            ++call;
            continue;
        }
        const Call forgotten = std::move(call->second);
        // erase returns the next entry, which keeps the walk valid.
        call = calls_.erase(call);
        if (forgotten.reported) {
            say_(host::ToHostText("! KDE Connect call " + support::PrintableBare(forgotten.id) +
                                  " has not rung for " + std::to_string(timeout_.count()) +
                                  " s: taken as ended"));
        }
        Finish(forgotten, End::kNone);
    }
}

void KdeConnectSource::ForgetAll()
{
    for (const auto &[key, call] : calls_) {
        Finish(call, End::kNone);
    }
    calls_.clear();
}

}  // namespace tolvane::announce::kdeconnect
