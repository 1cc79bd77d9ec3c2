#include "norv-app/lifecycle/secret_service.h"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace norv {

namespace {

constexpr const char* service_name = "app.norv.desktop";

const SecretSchema* norv_schema() {
    // Items are found by their attributes alone, whatever schema name an
    // earlier version or another tool wrote with them.
    static const SecretSchema* schema =
        secret_schema_new(service_name, SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

template <class T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void unref_object(GObject* p) {
    g_object_unref(p);
}
void unref_hash(GHashTable* p) {
    g_hash_table_unref(p);
}
void unref_value(SecretValue* p) {
    secret_value_unref(p);
}
void free_error(GError* p) {
    g_error_free(p);
}
using ObjectPtr = std::unique_ptr<GObject, GFree<GObject, unref_object>>;
using HashPtr = std::unique_ptr<GHashTable, GFree<GHashTable, unref_hash>>;
using ValuePtr = std::unique_ptr<SecretValue, GFree<SecretValue, unref_value>>;
using ErrorPtr = std::unique_ptr<GError, GFree<GError, free_error>>;

CredentialError unavailable(std::string text) {
    return CredentialError{CredentialError::Kind::Unavailable, std::move(text)};
}

CredentialError timed_out(std::chrono::milliseconds limit) {
    return CredentialError{CredentialError::Kind::TimedOut,
                           fmt::format("the Secret Service did not answer within {} ms", limit.count())};
}

// Errors of libsecret and GDBus name objects and D-Bus errors, never the
// secrets that travel in a call.
CredentialError from_gerror(GError* error, std::chrono::milliseconds limit) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
        return timed_out(limit);
    }
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    std::string text = error->message ? error->message : "unknown error";
    // No bus to reach, or nobody on it to answer.
    if (error->domain == G_IO_ERROR ||
        (error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED))) {
        return unavailable(std::move(text));
    }
    return CredentialError{CredentialError::Kind::Refused, std::move(text)};
}

// Whether the Env names a session bus as GLib looks for one; without one,
// no call is tried (GLib would fall back to starting a bus of its own).
bool has_session_bus(const brund::Env& env) {
    if (env.non_empty("DBUS_SESSION_BUS_ADDRESS")) return true;
    if (auto runtime = env.non_empty("XDG_RUNTIME_DIR")) {
        const std::string socket = std::string(*runtime) + "/bus";
        struct stat st {};
        return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    return false;
}

HashPtr attributes_for(const std::string& entry) {
    // The table borrows the strings: `entry` outlives the call.
    HashPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_name));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(entry.c_str()));
    return attributes;
}

// One call waiting for the worker. The caller may give up on it; the worker
// then finds it cancelled, or finishes it for nobody.
struct Job {
    Job() : cancellable(g_cancellable_new()) {}
    ~Job() { g_object_unref(cancellable); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    GCancellable* cancellable;
    // Runs on the worker with the opened service, or why there is none.
    std::function<void(std::expected<SecretService*, CredentialError>, GCancellable*)> run;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // guarded by mutex
};

class SecretServiceClient final : public CredentialStore {
public:
    SecretServiceClient(brund::Env env, std::chrono::milliseconds time_limit)
        : env_(std::move(env)), has_bus_(has_session_bus(env_)), time_limit_(time_limit) {}

    ~SecretServiceClient() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& job : queue_) g_cancellable_cancel(job->cancellable);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::expected<std::optional<std::string>, CredentialError> lookup(std::string_view entry) override {
        return call<std::optional<std::string>>(
            [entry = std::string(entry), this](
                SecretService* service,
                GCancellable* cancellable) -> std::expected<std::optional<std::string>, CredentialError> {
                HashPtr attributes = attributes_for(entry);
                GError* error = nullptr;
                ValuePtr value(secret_service_lookup_sync(service, norv_schema(), attributes.get(),
                                                          cancellable, &error));
                ErrorPtr owned(error);
                if (error) return std::unexpected(from_gerror(error, time_limit_));
                if (!value) return std::optional<std::string>();
                gsize length = 0;
                const gchar* bytes = secret_value_get(value.get(), &length);
                return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
            });
    }

    std::expected<void, CredentialError> store(std::string_view entry, std::string_view secret) override {
        return call<void>([entry = std::string(entry), secret = std::string(secret), this](
                              SecretService* service,
                              GCancellable* cancellable) -> std::expected<void, CredentialError> {
            HashPtr attributes = attributes_for(entry);
            ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
            const std::string label = fmt::format("norv: {}", entry);
            GError* error = nullptr;
            const gboolean stored =
                secret_service_store_sync(service, norv_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                          label.c_str(), value.get(), cancellable, &error);
            ErrorPtr owned(error);
            if (error) return std::unexpected(from_gerror(error, time_limit_));
            if (!stored) {
                return std::unexpected(
                    CredentialError{CredentialError::Kind::Refused, "the Secret Service did not store it"});
            }
            return {};
        });
    }

    std::expected<bool, CredentialError> remove(std::string_view entry) override {
        return call<bool>(
            [entry = std::string(entry), this](
                SecretService* service, GCancellable* cancellable) -> std::expected<bool, CredentialError> {
                HashPtr attributes = attributes_for(entry);
                GError* error = nullptr;
                const gboolean removed =
                    secret_service_clear_sync(service, norv_schema(), attributes.get(), cancellable, &error);
                ErrorPtr owned(error);
                if (error) return std::unexpected(from_gerror(error, time_limit_));
                // Items of a locked collection are left alone without an error:
                // only a search tells that the entry is still there.
                GList* left = secret_service_search_sync(service, norv_schema(), attributes.get(),
                                                         SECRET_SEARCH_ALL, cancellable, &error);
                ErrorPtr search_error(error);
                if (error) return std::unexpected(from_gerror(error, time_limit_));
                const bool still_there = left != nullptr;
                g_list_free_full(left, g_object_unref);
                if (still_there) {
                    return std::unexpected(CredentialError{CredentialError::Kind::Refused,
                                                           "the entry is in a locked collection"});
                }
                return removed != FALSE;
            });
    }

private:
    template <class T>
    using Op = std::function<std::expected<T, CredentialError>(SecretService*, GCancellable*)>;

    // Runs `op` on the worker and waits for it at most time_limit_.
    template <class T>
    std::expected<T, CredentialError> call(Op<T> op) {
        if (!has_bus_) return std::unexpected(unavailable("no session bus"));
        auto job = std::make_shared<Job>();
        auto result = std::make_shared<std::optional<std::expected<T, CredentialError>>>();
        job->run = [op = std::move(op), result](std::expected<SecretService*, CredentialError> service,
                                                GCancellable* cancellable) {
            if (!service) {
                *result = std::unexpected(std::move(service.error()));
            } else {
                *result = op(*service, cancellable);
            }
        };
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                auto started = env_.start_thread("norv-secrets", [this] { work(); });
                if (!started) return std::unexpected(unavailable("no thread for the Secret Service"));
                thread_ = std::move(*started);
            }
            queue_.push_back(job);
        }
        wake_.notify_one();
        std::unique_lock lock(job->mutex);
        if (!job->finished.wait_for(lock, time_limit_, [&] { return job->done; })) {
            // Whatever the service does next, this caller is done with it.
            g_cancellable_cancel(job->cancellable);
            return std::unexpected(timed_out(time_limit_));
        }
        return std::move(**result);
    }

    // The worker: one call at a time, each with its own service object, on
    // a main context of its own so nothing of this reaches the program's
    // main loop.
    void work() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        while (true) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!g_cancellable_is_cancelled(job->cancellable)) {
                auto service = open_service(job->cancellable);
                if (service) {
                    job->run(SECRET_SERVICE(service->get()), job->cancellable);
                } else {
                    job->run(std::unexpected(std::move(service.error())), job->cancellable);
                }
            }
            {
                std::lock_guard lock(job->mutex);
                job->done = true;
            }
            job->finished.notify_all();
            // Signals the service objects subscribed to while they lived.
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // A service object of its own for each job, so nothing of a service
    // that went away or came later is kept.
    std::expected<ObjectPtr, CredentialError> open_service(GCancellable* cancellable) {
        GError* error = nullptr;
        SecretService* service =
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, &error);
        if (!service) {
            ErrorPtr owned(error);
            return std::unexpected(from_gerror(error, time_limit_));
        }
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), static_cast<gint>(time_limit_.count()));
        return ObjectPtr(G_OBJECT(service));
    }

    const brund::Env env_;
    const bool has_bus_;
    const std::chrono::milliseconds time_limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::thread thread_;                      // guarded by mutex_
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_client(brund::Env env, std::chrono::milliseconds time_limit) {
    return std::make_unique<SecretServiceClient>(std::move(env), time_limit);
}

}  // namespace norv
