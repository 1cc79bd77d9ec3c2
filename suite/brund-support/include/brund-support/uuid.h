// Random identifiers.
#pragma once

#include <string>
#include <string_view>

namespace brund {

// A new random version 4 UUID in lower-case hyphenated form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", y one of 8, 9, a, b; 36 characters).
// The bits come from getrandom(2). Any thread may call it. The kernel's
// random source has no failure a caller could act on; if it fails anyway the
// process is terminated rather than handing out a predictable id.
std::string new_uuid_v4();

// True for the hyphenated shape "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": 36
// characters, hex digits of either case with hyphens at 8, 13, 18 and 23.
// Version and variant bits are not looked at.
bool is_canonical_uuid(std::string_view text);

// One of the standard text forms: 32 hex digits, the hyphenated form, that
// form in braces, or "urn:uuid:" (any letter case) and the hyphenated form.
bool is_uuid_text(std::string_view text);

}  // namespace brund
