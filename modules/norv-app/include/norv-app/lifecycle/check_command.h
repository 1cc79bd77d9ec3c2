// The updater component's page command "check": the page's arguments added
// to a fresh builder, one check, and the offered update kept for the page
// under a resource id that the download and install commands take.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "brund-json/forward.h"
#include "norv-app/lifecycle/update_check.h"
#include "norv-app/lifecycle/updater.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

// The updates one page was handed, by resource id. Any thread.
class UpdateResources {
public:
    std::uint32_t add(Update update);
    // A copy; none for an id the page does not hold.
    std::optional<Update> get(std::uint32_t rid) const;
    // Removes it.
    std::optional<Update> take(std::uint32_t rid);

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Update> updates_;  // guarded by mutex_
    std::uint32_t next_ = 1;                   // guarded by mutex_
};

// A header name is a non-empty token; a value holds no control character
// but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// Arguments (all optional): "headers" [[name, value], ...] added in order, a
// repeated name (any case) replacing the earlier value; "timeout" in
// milliseconds; "proxy" a URL; "target" the target text. Returns the JSON
// text of the result: null, or {"rid","currentVersion","version","date",
// "body","rawJson"}. An argument of the wrong type fails with the shell's
// argument text; otherwise the updater's errors.
std::expected<std::string, UpdaterError> check_command(UpdaterBuilder builder,
                                                       const brund::json::Value& arguments,
                                                       UpdateResources& resources,
                                                       const CheckOptions& options = {});

}  // namespace norv::updater
