#include "brund-desktop/session_bus.h"
#include "brund-desktop/tray_service.h"
#include "brund-support/thread_annotations.h"
#include "glib_support.h"

namespace brund::desktop {

using detail::log;

// Commands wait here until the instance's thread takes them, one at a time
// and in order, from its main context; the context is woken for each.
struct TraySender::Channel {
    brund::Mutex mutex;
    std::deque<TrayUpdate> queue BRUND_GUARDED_BY(mutex);
    int senders BRUND_GUARDED_BY(mutex) = 0;
    bool ended BRUND_GUARDED_BY(mutex) = false;
    bool drain_scheduled BRUND_GUARDED_BY(mutex) = false;
    GMainContext* context BRUND_GUARDED_BY(mutex) = nullptr;  // the instance's while it runs
    std::function<void()> drain;                              // set before the first sender exists

    void schedule_drain() BRUND_REQUIRES(mutex) {
        if (drain_scheduled || !context) return;
        drain_scheduled = true;
        // Always queued, never run at once: a sender on the instance's own
        // thread must not re-enter the lock it holds.
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &drain, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

TraySender::TraySender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
    brund::MutexLock lock(channel_->mutex);
    ++channel_->senders;
}

TraySender::TraySender(const TraySender& other) : TraySender(other.channel_) {}

TraySender::~TraySender() {
    brund::MutexLock lock(channel_->mutex);
    if (--channel_->senders == 0) channel_->schedule_drain();
}

bool TraySender::send(TrayUpdate update) const {
    brund::MutexLock lock(channel_->mutex);
    if (channel_->ended) return false;
    channel_->queue.push_back(std::move(update));
    channel_->schedule_drain();
    return true;
}

bool TraySender::stop(std::chrono::milliseconds limit) const {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    if (!send(TrayUpdate{TrayUpdate::Stop{done}})) return false;
    done.reset();
    if (answered.wait_for(limit) != std::future_status::ready) return false;
    try {
        answered.get();
        return true;
    } catch (const std::future_error&) {
        // The instance ended without answering.
        return false;
    }
}

namespace {

struct Instance {
    explicit Instance(SniServiceOptions given) : options(std::move(given)) {}

    SniServiceOptions options;
    std::shared_ptr<TraySender::Channel> channel;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::optional<ServedItem> served;
    gulong closed_handler = 0;

    GDBusConnection* connect(std::string& error_text) {
        auto connection = session_bus_connect(options.env);
        if (!connection) {
            error_text = std::move(connection.error());
            return nullptr;
        }
        return *connection;
    }

    void report(SniOutcome outcome) {
        if (options.on_outcome) options.on_outcome(options.attempt, std::move(outcome));
    }

    // Runs on the instance's context: every queued command, in order.
    void drain() {
        while (true) {
            std::optional<TrayUpdate> update;
            {
                brund::MutexLock lock(channel->mutex);
                if (channel->ended) return;
                if (channel->queue.empty()) {
                    channel->drain_scheduled = false;
                    if (channel->senders > 0) return;
                    channel->ended = true;
                } else {
                    update = std::move(channel->queue.front());
                    channel->queue.pop_front();
                }
            }
            if (!update) {
                finish();
                return;
            }
            if (auto* state = std::get_if<TrayUpdate::State>(&update->value)) {
                if (auto sent = emit_sni_change_signals(*served, std::move(state->state)); !sent) {
                    log(options.env, brund::LogLevel::Warn, "sni: update: " + sent.error());
                }
            } else if (auto* menu = std::get_if<TrayUpdate::Menu>(&update->value)) {
                auto applied = apply_tray_update(*served, menu->entries);
                if (!applied) {
                    log(options.env, brund::LogLevel::Warn, "sni: menu: " + applied.error());
                } else if (*applied) {
                    log(options.env, brund::LogLevel::Debug, "sni: menu layout updated");
                }
            } else {
                auto done = std::get<TrayUpdate::Stop>(std::move(update->value)).done;
                end_channel();
                finish();
                if (done) done->set_value();
                return;
            }
        }
    }

    // Later commands fail at the sender; queued ones are dropped.
    void end_channel() {
        std::deque<TrayUpdate> dropped;
        brund::MutexLock lock(channel->mutex);
        channel->ended = true;
        dropped.swap(channel->queue);
    }

    void finish() {
        if (served && closed_handler) g_signal_handler_disconnect(served->connection, closed_handler);
        closed_handler = 0;
        if (served) release_sni_service(std::move(*served));
        served.reset();
        g_main_loop_quit(loop);
    }

    void run() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        g_main_context_push_thread_default(context);
        std::string error_text;
        GDBusConnection* connection = connect(error_text);
        std::expected<ServedItem, SniError> started = std::unexpected(SniError{SniError::DBus{error_text}});
        if (connection) {
            started = serve_status_notifier(options.env, connection, options.initial_state, options.sink,
                                            options.initial_menu, *options.instance_counter);
            g_object_unref(connection);
        }
        if (!started) {
            report(SniOutcome{SniOutcome::Failed{started.error().message()}});
            end_channel();
        } else {
            served.emplace(std::move(*started));
            // Said once, so a tray that stops answering has its cause in the log;
            // later updates fail (and say so) until the instance is stopped.
            closed_handler =
                g_signal_connect(served->connection, "closed",
                                 G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                     log(static_cast<Instance*>(data)->options.env, brund::LogLevel::Warn,
                                         "sni: the bus connection closed");
                                 }),
                                 this);
            report(SniOutcome{SniOutcome::Registered{}});
            {
                // Commands sent during the start run now, in their order.
                brund::MutexLock lock(channel->mutex);
                channel->context = context;
                channel->schedule_drain();
            }
            g_main_loop_run(loop);
        }
        {
            brund::MutexLock lock(channel->mutex);
            channel->context = nullptr;
            channel->ended = true;
        }
        // The library hands back the objects' data through this context
        // once they are off the bus; sources still queued after that go with it.
        while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

}  // namespace

std::expected<TraySender, std::error_code> start_sni_service(SniServiceOptions options) {
    auto channel = std::make_shared<TraySender::Channel>();
    const brund::Env env = options.env;
    auto instance = std::make_shared<Instance>(std::move(options));
    instance->channel = channel;
    // The drain refers to the instance, which the thread keeps alive.
    std::weak_ptr<Instance> weak = instance;
    channel->drain = [weak] {
        if (auto alive = weak.lock()) alive->drain();
    };
    TraySender sender(channel);
    auto started = env.start_thread("norv-sni", [instance] { instance->run(); });
    if (!started) return std::unexpected(started.error());
    started->detach();
    return sender;
}

}  // namespace brund::desktop
