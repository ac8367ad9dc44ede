// The secret store over libsecret, and the in-memory store of the tests.
//
// Every call of the system store first makes sure a secret service can answer: a
// session bus is named in the environment, the bus answers, and the secret service's
// name is owned on it or can be started by it. Those checks are bounded by a short
// deadline, so a machine without a bus or without a service answers `Unavailable` at
// once. The call itself is bounded by a longer one (an unlock prompt needs a person).
// Any error is `Unavailable`; its message goes to the debug log, never a value.

#include "quorvel_app/platform/secrets.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core_base/log.hpp"

namespace quorvel_app::platform::secrets {

namespace {

// How long the bus and the service's name may take to answer.
constexpr std::chrono::milliseconds REACH{2000};
// How long the service may take over a call.
constexpr std::chrono::milliseconds ANSWER{10000};

constexpr const char* SERVICE_NAME = "org.freedesktop.secrets";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = "org.quorvel.PrinterLogin";
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0].name = "connection";
        out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return out;
    }();
    return &s;
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// A cancellable that a timer cancels when the time runs out; the timer is stopped
// and joined when the deadline goes away.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), timer_([this, limit](const std::stop_token& stop) {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
                  g_cancellable_cancel(cancellable_.get());
              }
          }) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() = default;

    [[nodiscard]] GCancellable* get() const { return cancellable_.get(); }

private:
    std::unique_ptr<GCancellable, Unref> cancellable_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread timer_;  // last: stopped and joined before the rest goes
};

void debug_error(const char* what, GError* error) {
    if (error == nullptr) return;
    core_base::log::logger("quorvel_app::platform::secrets")->debug("{}: {}", what, error->message);
    g_error_free(error);
}

// Asks the bus one question about the service's name; false on any error.
bool bus_says(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply_type,
              GCancellable* cancellable, GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         method, args, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                         static_cast<gint>(REACH.count()), cancellable, &error);
    if (*reply == nullptr) {
        debug_error("the session bus did not answer", error);
        return false;
    }
    return true;
}

// Whether a secret service can answer on the session bus.
bool service_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;

    Deadline deadline(REACH);
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error));
    if (!bus) {
        debug_error("no session bus", error);
        return false;
    }
    // The shared connection would otherwise end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    if (g_dbus_connection_is_closed(bus.get()) != FALSE) return false;

    GVariant* reply = nullptr;
    if (!bus_says(bus.get(), "NameHasOwner", g_variant_new("(s)", SERVICE_NAME), G_VARIANT_TYPE("(b)"),
                  deadline.get(), &reply)) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (owned != FALSE) return true;

    // Not running, but the bus may start it on the first call.
    if (!bus_says(bus.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), deadline.get(), &reply)) {
        return false;
    }
    bool startable = false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_strcmp0(name, SERVICE_NAME) == 0) startable = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return startable;
}

// The attributes that find a connection's entry.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    explicit Attributes(const std::string& connection) {
        g_hash_table_insert(table, const_cast<char*>("connection"), g_strdup(connection.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

}  // namespace

SystemSecrets::SystemSecrets() = default;
SystemSecrets::~SystemSecrets() = default;

Answer SystemSecrets::store(const std::string& connection, const std::string& secret) {
    if (!service_reachable()) return Answer::Unavailable;
    Attributes attributes(connection);
    const std::string label = "Quorvel printer login for " + connection;
    Deadline deadline(ANSWER);
    GError* error = nullptr;
    const gboolean ok = secret_password_storev_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), secret.c_str(), deadline.get(), &error);
    if (ok == FALSE) {
        debug_error("the secret store did not keep a login", error);
        return Answer::Unavailable;
    }
    return Answer::Done;
}

std::optional<std::string> SystemSecrets::look_up(const std::string& connection, Answer& answer) {
    answer = Answer::Unavailable;
    if (!service_reachable()) return std::nullopt;
    Attributes attributes(connection);
    Deadline deadline(ANSWER);
    GError* error = nullptr;
    gchar* found = secret_password_lookupv_sync(schema(), attributes.table, deadline.get(), &error);
    if (error != nullptr) {
        debug_error("the secret store did not look a login up", error);
        if (found != nullptr) secret_password_free(found);
        return std::nullopt;
    }
    answer = Answer::Done;
    if (found == nullptr) return std::nullopt;
    std::string out(found);
    secret_password_free(found);
    return out;
}

Answer SystemSecrets::remove(const std::string& connection) {
    if (!service_reachable()) return Answer::Unavailable;
    Attributes attributes(connection);
    Deadline deadline(ANSWER);
    GError* error = nullptr;
    // False without an error when there was nothing to remove.
    secret_password_clearv_sync(schema(), attributes.table, deadline.get(), &error);
    if (error != nullptr) {
        debug_error("the secret store did not remove a login", error);
        return Answer::Unavailable;
    }
    return Answer::Done;
}

Answer MemorySecrets::store(const std::string& connection, const std::string& secret) {
    ++calls;
    if (!answers) return Answer::Unavailable;
    entries.insert_or_assign(connection, secret);
    return Answer::Done;
}

std::optional<std::string> MemorySecrets::look_up(const std::string& connection, Answer& answer) {
    ++calls;
    if (!answers) {
        answer = Answer::Unavailable;
        return std::nullopt;
    }
    answer = Answer::Done;
    if (auto it = entries.find(connection); it != entries.end()) return it->second;
    return std::nullopt;
}

Answer MemorySecrets::remove(const std::string& connection) {
    ++calls;
    if (!answers) return Answer::Unavailable;
    entries.erase(connection);
    return Answer::Done;
}

}  // namespace quorvel_app::platform::secrets
