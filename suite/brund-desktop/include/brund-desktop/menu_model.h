// The tray menu as the dbusmenu object serves it: the program's entries
// turned into numbered items whose numbers stay the same from one rebuild to
// the next, the layout tree, and what changed between two builds.
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brund::desktop {

enum class MenuToggle { None = 0, Checkmark = 1, Radio = 2 };

struct MenuEntry {
    std::string id;  // empty: none
    std::string label;
    std::string icon_name;  // empty: none
    // Absent: a plain entry; present, even empty: it opens a submenu.
    std::optional<std::vector<MenuEntry>> submenu_entries;
    MenuToggle toggle = MenuToggle::None;
    bool toggle_on = false;
    bool enabled = true;
    bool visible = true;
    bool is_separator = false;
    bool operator==(const MenuEntry&) const = default;
};

using MenuPropertyValue = std::variant<std::string, bool, std::int32_t>;

struct MenuItem {
    std::int32_t id = 0;
    std::vector<std::int32_t> children;
    std::optional<std::string> entry_id;
    // Ordered by name; a property at its default is left out.
    std::map<std::string, MenuPropertyValue> properties;
    bool activatable = false;
    bool operator==(const MenuItem&) const = default;
};

// Item 0 is the root.
using MenuModel = std::unordered_map<std::int32_t, MenuItem>;

// Lives as long as one tray service instance; mappings are only added.
struct MenuIdRegistry {
    std::unordered_map<std::string, std::int32_t> ids;
    std::uint32_t last_id = 0;
};

struct MenuPropertiesDiff {
    std::vector<std::pair<std::int32_t, std::map<std::string, MenuPropertyValue>>> updated;
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
    bool operator==(const MenuPropertiesDiff&) const = default;
};

MenuModel build_menu_model(const std::vector<MenuEntry>& entries, MenuIdRegistry& registry);

// "_" doubled, so the label shows as it is and marks no access key.
std::string escape_menu_label(const std::string& label);

// The (ia{sv}av) node of `id`, `depth` levels deep (negative: all), with the
// properties in `names` (empty: all); nullptr when the model lacks `id`.
// The value is floating.
GVariant* collect_menu_layout(const MenuModel& model, std::int32_t id, std::int32_t depth,
                              const std::vector<std::string>& names);

// (id, a{sv}) for each id of `ids` that the model holds, in the order given;
// the value is floating, of type a(ia{sv}).
GVariant* menu_group_properties(const MenuModel& model, const std::vector<std::int32_t>& ids,
                                const std::vector<std::string>& names);

// The property changes when both models have the same shape (the same ids
// and children); nothing when the structure changed.
std::optional<MenuPropertiesDiff> diff_menu_models(const MenuModel& old_model, const MenuModel& new_model);

GVariant* menu_property_variant(const MenuPropertyValue& value);

}  // namespace brund::desktop
