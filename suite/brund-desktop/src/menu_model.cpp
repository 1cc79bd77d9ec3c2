/*
 * Turns nested menu entries into a flat map from numeric id to item, and that map into the
 * GVariants and change lists a D-Bus menu sends. build_menu_model walks the entries depth first
 * and draws ids from a registry the caller keeps between builds, so an entry seen again gets its
 * old number. That stability lets diff_menu_models compare two builds id by id. The layout and
 * group replies read the finished model through filtered_properties and leave it unchanged.
 */
#include "brund-desktop/menu_model.h"

#include <algorithm>

namespace brund::desktop {

namespace {

// Adds one level and, by recursion, all levels below it to `model`, and returns this level's ids
// in display order. `duplicates` is shared by the whole walk, so a repeated entry id is noticed
// even in another submenu.
std::vector<std::int32_t> add_menu_entries(const std::vector<MenuEntry>& entries,
                                           const std::string& parent_key, MenuIdRegistry& registry,
                                           MenuModel& model,
                                           std::unordered_map<std::string, int>& duplicates) {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        std::string key;
        if (!entry.id.empty()) {
            // The first "quit" keeps the key "quit" and the second gets "quit", a NUL and "dup2".
            // The NUL keeps such keys apart from ordinary ids. No parent is included, so a named
            // entry moved to another submenu keeps its number.
            const int count = ++duplicates[entry.id];
            key = entry.id;
            if (count > 1) {
                key.push_back('\0');
                key += "dup" + std::to_string(count);
            }
        } else {
            // Unnamed entries are known by their place.
            key.push_back('\0');
            key += parent_key;
            key.push_back('\0');
            key += "#" + std::to_string(i);
        }
        std::int32_t id = 0;
        if (const auto known = registry.ids.find(key); known != registry.ids.end()) {
            id = known->second;
        } else {
            // The counter goes up before use, so a registry starting at 0 gives out 1 first and
            // leaves 0 to the root. Keys are not removed here, so an entry that vanishes and
            // returns gets its old id.
            ++registry.last_id;
            id = static_cast<std::int32_t>(registry.last_id);
            registry.ids.emplace(key, id);
        }

        MenuItem item;
        item.id = id;
        if (entry.submenu_entries) {
            item.children = add_menu_entries(*entry.submenu_entries, key, registry, model, duplicates);
        }
        auto& properties = item.properties;
        if (entry.is_separator) {
            properties["type"] = std::string("separator");
        } else {
            properties["label"] = escape_menu_label(entry.label);
            if (!entry.icon_name.empty()) properties["icon-name"] = entry.icon_name;
            if (entry.toggle != MenuToggle::None) {
                properties["toggle-type"] =
                    std::string(entry.toggle == MenuToggle::Checkmark ? "checkmark" : "radio");
                properties["toggle-state"] = std::int32_t{entry.toggle_on ? 1 : 0};
            }
            if (entry.submenu_entries) properties["children-display"] = std::string("submenu");
        }
        // Written only when false, because the menu protocol takes both as true when absent.
        if (!entry.enabled) properties["enabled"] = false;
        if (!entry.visible) properties["visible"] = false;
        item.activatable = entry.enabled && !entry.is_separator && !entry.submenu_entries;
        if (!entry.id.empty()) item.entry_id = entry.id;
        model[id] = std::move(item);
        ids.push_back(id);
    }
    return ids;
}

bool wanted(const std::vector<std::string>& names, const std::string& name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

GVariant* filtered_properties(const MenuItem& item, const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : item.properties) {
        if (wanted(names, name))
            g_variant_builder_add(&builder, "{sv}", name.c_str(), menu_property_variant(value));
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

// Returns a floating variant. The final std::get relies on int32 being the one alternative left
// after string and bool.
GVariant* menu_property_variant(const MenuPropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return g_variant_new_string(text->c_str());
    if (const auto* flag = std::get_if<bool>(&value)) return g_variant_new_boolean(*flag);
    return g_variant_new_int32(std::get<std::int32_t>(value));
}

MenuModel build_menu_model(const std::vector<MenuEntry>& entries, MenuIdRegistry& registry) {
    MenuModel model;
    // Starts empty for each build, so the same menu gets the same "dup" numbers every time.
    std::unordered_map<std::string, int> duplicates;
    MenuItem root;
    root.children = add_menu_entries(entries, "", registry, model, duplicates);
    root.properties["children-display"] = std::string("submenu");
    model[0] = std::move(root);
    return model;
}

// Menus read a single underscore as the access key mark, so "save_as" becomes "save__as" to show
// one underscore.
std::string escape_menu_label(const std::string& label) {
    std::string escaped;
    escaped.reserve(label.size());
    for (const char c : label) {
        escaped.push_back(c);
        if (c == '_') escaped.push_back('_');
    }
    return escaped;
}

// Returns a floating (id, properties, children) node, or null for an unknown id. Depth 0 gives the
// item with an empty child list, depth 1 adds its direct children, and depth 2 their children as
// well. g_variant_new uses up the `children` builder, so it needs no clearing.
GVariant* collect_menu_layout(const MenuModel& model, std::int32_t id, std::int32_t depth,
                              const std::vector<std::string>& names) {
    const auto found = model.find(id);
    if (found == model.end()) return nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        // A negative depth never reaches 0: the whole subtree.
        const std::int32_t below = depth < 0 ? depth : depth - 1;
        for (const std::int32_t child : found->second.children) {
            if (GVariant* node = collect_menu_layout(model, child, below, names)) {
                g_variant_builder_add(&children, "v", node);
            }
        }
    }
    return g_variant_new("(i@a{sv}av)", id, filtered_properties(found->second, names), &children);
}

// Unknown ids are skipped rather than reported, and an empty `ids` gives an empty array.
GVariant* menu_group_properties(const MenuModel& model, const std::vector<std::int32_t>& ids,
                                const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (const std::int32_t id : ids) {
        const auto found = model.find(id);
        if (found == model.end()) continue;
        g_variant_builder_add(&builder, "(i@a{sv})", id, filtered_properties(found->second, names));
    }
    return g_variant_builder_end(&builder);
}

// Returns nullopt when the structure differs, so that property changes alone cannot describe the
// step. Equal sizes plus every new id found in the old model prove that both hold the same ids.
// Identical models give a diff with both lists empty.
std::optional<MenuPropertiesDiff> diff_menu_models(const MenuModel& old_model, const MenuModel& new_model) {
    if (old_model.size() != new_model.size()) return std::nullopt;
    std::vector<std::int32_t> ids;
    ids.reserve(new_model.size());
    for (const auto& [id, item] : new_model) ids.push_back(id);
    // Sorting gives the diff a fixed order that does not depend on the map's.
    std::sort(ids.begin(), ids.end());
    MenuPropertiesDiff diff;
    for (const std::int32_t id : ids) {
        const auto old_item = old_model.find(id);
        if (old_item == old_model.end()) return std::nullopt;
        const MenuItem& before = old_item->second;
        const MenuItem& after = new_model.at(id);
        if (before.children != after.children) return std::nullopt;
        std::map<std::string, MenuPropertyValue> updated;
        for (const auto& [name, value] : after.properties) {
            const auto previous = before.properties.find(name);
            if (previous == before.properties.end() || previous->second != value)
                updated.emplace(name, value);
        }
        if (!updated.empty()) diff.updated.emplace_back(id, std::move(updated));
        std::vector<std::string> removed;
        // An item that becomes enabled again lands here: its "enabled" was false before and is now
        // absent, so it counts as removed, not updated.
        for (const auto& [name, value] : before.properties) {
            if (!after.properties.contains(name)) removed.push_back(name);
        }
        if (!removed.empty()) diff.removed.emplace_back(id, std::move(removed));
    }
    return diff;
}

}  // namespace brund::desktop
