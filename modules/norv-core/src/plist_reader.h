// Property-list readers for the key probe. They validate the whole list but
// keep only what the probe asks: the top-level value's kind and, for a
// dictionary, its keys. None recurses, so nesting depth costs heap, not
// stack, and no reader expands an object shared by several references.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::plist {

enum class Kind { Dictionary, Array, Set, String, Data, Integer, Real, Boolean, Date, Uid };

struct TopLevel {
    Kind kind = Kind::Dictionary;
    std::vector<std::string> keys;  // a dictionary's keys in file order, as UTF-8
};

// Any form: binary when the bytes start with "bplist00", otherwise XML, and
// the ASCII form when the XML reading fails before it meets a declaration, a
// document type or an element. Fewer than eight bytes are no property list.
std::optional<TopLevel> read_top_level(std::string_view bytes);

std::optional<TopLevel> read_binary(std::string_view bytes);
std::optional<TopLevel> read_ascii(std::string_view bytes);

enum class XmlFailure { BeforeStart, Inside };
struct XmlResult {
    std::optional<TopLevel> top;
    XmlFailure failure = XmlFailure::Inside;  // when top is empty
};
XmlResult read_xml(std::string_view bytes);

}  // namespace norv::plist
