// The window shell's global-shortcut facility as the shortcut code uses it on
// an X11 session: accelerators registered with a handler that gets every
// press and release, and the check whether a key combination is free on the
// X server before it is taken. The shell implements both; tests fake them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace norv {

// Whether the combination went down or came up.
enum class ShortcutKeyEvent { Pressed, Released };
using ShortcutKeyHandler = std::function<void(ShortcutKeyEvent)>;

class GlobalShortcutFacility {
public:
    virtual ~GlobalShortcutFacility() = default;
    // Whether registering `accelerator` would get past its parser.
    virtual bool can_parse(std::string_view accelerator) const = 0;
    // Each failure comes with the facility's text.
    virtual std::expected<void, std::string> register_accelerator(const std::string& accelerator,
                                                                  ShortcutKeyHandler handler) = 0;
    virtual std::expected<void, std::string> unregister_accelerator(const std::string& accelerator) = 0;
};

// What the X server said about a key combination: nobody holds it, another
// client does, the check could not tell, or the server was not reachable
// ("no X server: …", "X connection failed: …").
struct KeyComboFree {};
struct KeyComboGrabbed {};
struct KeyComboUndecided {};
struct KeyComboError {
    std::string message;
};
using KeyComboCheck = std::variant<KeyComboFree, KeyComboGrabbed, KeyComboUndecided, KeyComboError>;

struct GlobalShortcutBackend {
    std::shared_ptr<GlobalShortcutFacility> facility;
    std::function<KeyComboCheck(std::string_view accelerator)> check_key_combo;
};

}  // namespace norv
