/*
 * Tells whether a property list has a given key at its top level. The file is checked, read whole
 * and passed to the reader for its form: binary, XML or the older ASCII one. Each outcome,
 * including failure, is one PlistKeyProbe value.
 */
#include "norv-core/plist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "brund-support/atomic_file.h"
#include "plist_reader.h"

namespace norv {

namespace plist {

std::optional<TopLevel> read_top_level(std::string_view bytes) {
    if (bytes.size() < 8) return std::nullopt;
    if (bytes.starts_with("bplist00")) return read_binary(bytes);
    XmlResult xml = read_xml(bytes);
    if (xml.top) return xml.top;
    // ASCII is tried just when the XML reader failed before its start; a document that breaks
    // later is not reinterpreted.
    if (xml.failure == XmlFailure::BeforeStart) return read_ascii(bytes);
    return std::nullopt;
}

}  // namespace plist

PlistKeyProbe plist_has_key(const std::filesystem::path& path, std::string_view key) {
    struct stat st {};
    // lstat sees the link itself, so a dangling link is reported as Unreadable and not as Missing.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PlistKeyProbe::Missing : PlistKeyProbe::Unreadable;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return PlistKeyProbe::Unreadable;
    if (!S_ISREG(st.st_mode)) return PlistKeyProbe::Unreadable;

    // Read to the end rather than trusting the size: the file may grow.
    auto bytes = brund::read_file(path, plist_size_limit);
    // The file can vanish between the check and the read, so ENOENT is mapped to Missing here too.
    if (!bytes) return bytes.error().code == ENOENT ? PlistKeyProbe::Missing : PlistKeyProbe::Unreadable;

    auto top = plist::read_top_level(*bytes);
    if (!top || top->kind != plist::Kind::Dictionary) return PlistKeyProbe::Unreadable;
    const bool found = std::find(top->keys.begin(), top->keys.end(), key) != top->keys.end();
    return found ? PlistKeyProbe::Present : PlistKeyProbe::Absent;
}

}  // namespace norv
