/*
 * Finds the user's session bus and opens a private connection to it, turning GDBus's asynchronous
 * connect into a call that blocks for a limited time. ConnectSessionBus gets the address from
 * SessionBusAddress, then runs the caller's main context until the connect callback reports an
 * outcome, which a timer on that context can force by cancelling. On failure it returns null with
 * a reason in `why`, worded by BusError unless the timer fired.
 */
#include "SessionBus.h"

#include <sys/stat.h>

#include "UntrustedText.h"

namespace tolvane::announce {

std::string SessionBusAddress()
{
    const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return address;
    }
    const char *runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    const std::string path = std::string(runtime) + "/bus";
    struct stat status {};
    // Only an existing socket counts: a missing path or a plain file gives no address.
    if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return {};
    }
    // A D-Bus address reserves characters such as ',' and ';', so the path is escaped before it
    // becomes a value.
    gchar *escaped = g_dbus_address_escape_value(path.c_str());
    std::string result = std::string("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

std::string BusError(const GError *error)
{
    return support::PrintableBare(error != nullptr && error->message != nullptr ? error->message
                                                                                : "no answer");
}

GDBusConnection *ConnectSessionBus(GMainContext *context, int timeoutMs, std::string &why)
{
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        why = "DBUS_SESSION_BUS_ADDRESS is not set";
        return nullptr;
    }
    struct Connecting {
        GDBusConnection *bus = nullptr;
        GError *error = nullptr;
        bool done = false;
    } connecting;
    // A bus that takes the connection and never answers is given up.
    GCancellable *cancel = g_cancellable_new();
    GSource *timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
    g_source_set_callback(
        timer,
        [](gpointer cancellable) {
            g_cancellable_cancel(static_cast<GCancellable *>(cancellable));
            return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timer, context);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel,
        [](GObject *, GAsyncResult *result, gpointer data) {
            auto *state = static_cast<Connecting *>(data);
            state->bus = g_dbus_connection_new_for_address_finish(result, &state->error);
            state->done = true;
        },
        &connecting);
    // Even after a cancel the loop waits for the callback, which writes into `connecting` on this
    // stack frame. GIO delivers it on the thread's default context, so `context` must be that one.
    while (!connecting.done) {
        g_main_context_iteration(context, TRUE);
    }
    const bool late = g_cancellable_is_cancelled(cancel);
    // The timer's callback holds a bare pointer to `cancel`, so the timer goes before the
    // reference does.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancel);
    if (connecting.bus == nullptr) {
        why = late
                  ? "the session bus has not answered in " + std::to_string(timeoutMs / 1000) + " s"
                  : BusError(connecting.error);
        g_clear_error(&connecting.error);
    }
    return connecting.bus;
}

}  // namespace tolvane::announce
