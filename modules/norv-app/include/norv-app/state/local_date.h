// Calendar dates of stored times as the user's clock shows them.
#pragma once

#include <string>

#include "brund-support/time.h"

namespace norv {

// "%Y-%m-%d" of the instant in the computer's local time zone (TZ), with
// that zone's offset at the instant itself.
std::string local_date_ymd(brund::UtcTime time);

}  // namespace norv
