// Helpers shared by the storage tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "brund-sqlite/sqlite.h"

namespace norv::test {

inline brund::sqlite::Connection open_plain(const std::string& path) {
    auto c = brund::sqlite::Connection::open(path);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
}

template <typename R>
auto must(R&& result) {
    if (!result) throw std::runtime_error(result.error().message());
    if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*result);
}

// The permission bits of `p`; 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace norv::test
