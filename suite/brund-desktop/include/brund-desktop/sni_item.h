// The tray item that the program serves itself under org.kde.StatusNotifierItem:
// its state as plain values, the events it reports, which change signals a new
// state calls for, and the object that answers the tray host on the bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-support/thread_annotations.h"

namespace brund::desktop {

// One icon image; `data` is 32-bit ARGB, each pixel in network byte order.
struct IconPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const IconPixmap&) const = default;
};

struct SniToolTip {
    std::string icon_name;
    std::vector<IconPixmap> icon_pixmap;
    std::string title;
    std::string description;
    bool operator==(const SniToolTip&) const = default;
};

enum class SniStatus { Passive, Active, NeedsAttention };
enum class SniCategory { ApplicationStatus, Communications, SystemServices, Hardware };

// The names as they go on the bus.
std::string_view sni_status_text(SniStatus status);
std::string_view sni_category_text(SniCategory category);

// Everything the item reports except its menu path.
struct SniItemState {
    std::string id;
    std::string title;
    SniStatus status = SniStatus::Passive;
    SniCategory category = SniCategory::ApplicationStatus;
    std::int32_t window_id = 0;
    std::string icon_theme_path;
    bool item_is_menu = false;
    std::string icon_name;
    std::vector<IconPixmap> icon_pixmap;
    std::string overlay_icon_name;
    std::vector<IconPixmap> overlay_icon_pixmap;
    std::string attention_icon_name;
    std::vector<IconPixmap> attention_icon_pixmap;
    std::string attention_movie_name;
    SniToolTip tool_tip;
    std::string x_ayatana_label;
    std::string x_ayatana_label_guide;
    std::uint32_t x_ayatana_ordering_index = 0;
    bool operator==(const SniItemState&) const = default;
};

// What the host does with the menu. The entry id is the one the program gave
// the menu entry; it is absent for the root and for entries without one.
struct MenuClicked {
    std::string entry_id;
    std::uint32_t timestamp = 0;
    bool operator==(const MenuClicked&) const = default;
};
struct MenuOpened {
    std::optional<std::string> entry_id;
    bool operator==(const MenuOpened&) const = default;
};
struct MenuClosed {
    std::optional<std::string> entry_id;
    bool operator==(const MenuClosed&) const = default;
};
struct MenuShowRequested {
    std::optional<std::string> entry_id;
    bool operator==(const MenuShowRequested&) const = default;
};
using MenuEvent = std::variant<MenuClicked, MenuOpened, MenuClosed, MenuShowRequested>;

// What a tray service instance reports to the program.
struct TrayEvent {
    struct Activate {
        std::int32_t x = 0, y = 0;
        bool operator==(const Activate&) const = default;
    };
    struct SecondaryActivate {
        std::int32_t x = 0, y = 0;
        bool operator==(const SecondaryActivate&) const = default;
    };
    struct ContextMenu {
        std::int32_t x = 0, y = 0;
        bool operator==(const ContextMenu&) const = default;
    };
    struct Scroll {
        std::int32_t delta = 0;
        bool vertical = true;
        bool operator==(const Scroll&) const = default;
    };
    struct ActivationToken {
        std::string token;
        bool operator==(const ActivationToken&) const = default;
    };
    struct Menu {
        MenuEvent event;
        bool operator==(const Menu&) const = default;
    };
    // The unique bus name of the watcher's owner.
    struct RegisteredAtWatcher {
        std::string owner;
        bool operator==(const RegisteredAtWatcher&) const = default;
    };
    struct WatcherLost {
        bool operator==(const WatcherLost&) const = default;
    };
    // The display text of the error that ended the attempts.
    struct NewWatcherRefused {
        std::string reason;
        bool operator==(const NewWatcherRefused&) const = default;
    };
    using Value = std::variant<Activate, SecondaryActivate, ContextMenu, Scroll, ActivationToken, Menu,
                               RegisteredAtWatcher, WatcherLost, NewWatcherRefused>;
    Value value;
    bool operator==(const TrayEvent&) const = default;
};

// Called from the bus's dispatch and from the keeper thread: must be
// callable from any thread and must not block.
using TrayEventSink = std::function<void(TrayEvent)>;

struct SniSignal {
    enum class Kind {
        NewTitle,
        NewIconThemePath,
        NewIcon,
        NewOverlayIcon,
        NewAttentionIcon,
        NewToolTip,
        NewStatus,
        XAyatanaNewLabel
    };
    Kind kind = Kind::NewTitle;
    // NewIconThemePath: the path; NewStatus: the status text;
    // XAyatanaNewLabel: the label and the guide.
    std::vector<std::string> arguments;
    bool operator==(const SniSignal&) const = default;
};

struct SniChangeSet {
    std::vector<SniSignal> signals_to_send;
    std::vector<const char*> changed_properties;  // the interface's own names
    bool empty() const { return signals_to_send.empty() && changed_properties.empty(); }
};

// Which signals, and which property names, follow from replacing `previous`
// by `next`; the order is fixed (signals NewTitle … XAyatanaNewLabel, names
// Title … XAyatanaOrderingIndex), each at most once.
SniChangeSet sni_state_changes(const SniItemState& previous, const SniItemState& next);

inline constexpr const char* sni_item_interface = "org.kde.StatusNotifierItem";
inline constexpr const char* sni_item_path = "/StatusNotifierItem";
// What `Menu` reads when the item serves no valid menu path.
inline constexpr const char* sni_no_menu_path = "/NO_DBUSMENU";

// The interface's introspection data, members in their declared order and
// the properties by name.
GDBusInterfaceInfo* sni_interface_info();

// The served object. Shared by the service and the bus's dispatch; the state
// and the menu path have a lock each, never held together and never held
// while the sink runs or a reply goes out.
class SniItem : public std::enable_shared_from_this<SniItem> {
public:
    static std::shared_ptr<SniItem> create(TrayEventSink sink, SniItemState initial);

    SniItemState state() const;
    // The current state, shared: it is never changed, only replaced.
    std::shared_ptr<const SniItemState> current() const;
    // Puts `next` in place and gives what changed from the state it
    // replaced; an equal state is not put in place. Called from one thread.
    SniChangeSet replace_state(SniItemState next);
    void set_menu_path(std::optional<std::string> path);
    // The `Menu` property as served.
    std::string menu_property() const;
    void send(TrayEvent event) const;

    // Serves the item at `path` on `connection`; calls arrive on the
    // thread-default main context of the calling thread. The registration id
    // for unserve, or the library's error.
    std::expected<unsigned, std::string> serve(GDBusConnection* connection, const char* path = sni_item_path);

private:
    SniItem(TrayEventSink sink, SniItemState initial)
        : sink_(std::move(sink)), state_(std::make_shared<const SniItemState>(std::move(initial))) {}

    const TrayEventSink sink_;
    mutable brund::Mutex state_mutex_;
    std::shared_ptr<const SniItemState> state_ BRUND_GUARDED_BY(state_mutex_);
    mutable brund::Mutex menu_mutex_;
    std::optional<std::string> menu_path_ BRUND_GUARDED_BY(menu_mutex_);
};

// The value of one of the 19 properties, read from `item` under a short hold
// of its lock; nullptr for any other name (matched case-sensitively).
GVariant* sni_property_value(const SniItem& item, std::string_view name);

}  // namespace brund::desktop
