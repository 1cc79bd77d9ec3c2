/*
 * Turns a tray error into one line of text, chosen by the alternative its variant holds.
 */
#include "brund-desktop/sni_error.h"

namespace brund::desktop {

std::string SniError::message() const {
    struct Text {
        std::string operator()(const DBus& e) const { return "D-Bus: " + e.text; }
        std::string operator()(const NoWatcher&) const {
            return "no StatusNotifierWatcher on the session bus";
        }
        std::string operator()(const WatcherRefused& e) const {
            return "StatusNotifierWatcher refused the item: " + e.reason;
        }
        std::string operator()(const NameTaken& e) const { return "bus name " + e.name + " is taken"; }
    };
    // An alternative added to the variant needs an overload in Text, or this call does not
    // compile.
    return std::visit(Text{}, value_);
}

}  // namespace brund::desktop
