/*
 * Keeps the last event position of a named consumer as decimal text in a file of its own. Storing
 * writes a temporary file beside the target and renames it over the old one, so a reader finds
 * either the old or the new number. Loading treats a file it cannot use as position 0.
 */
#include "brund-graph/cursor.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

// Keeps ASCII letters, digits, "-", "." and "_"; "a/é" becomes "a__".
std::string safe_name(std::string_view consumer) {
    std::string out;
    std::size_t i = 0;
    while (i < consumer.size()) {
        auto c = static_cast<unsigned char>(consumer[i]);
        if (c < 0x80) {
            bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_';
            out.push_back(keep ? static_cast<char>(c) : '_');
            ++i;
            continue;
        }
        // One "_" per character, not per byte.
        std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        out.push_back('_');
        // A lead byte may promise more bytes than are left, so the step is capped at the end of
        // the text.
        i += std::min(n, consumer.size() - i);
    }
    return out;
}

GraphError io_failure(const IoError& error) {
    return GraphError::io(error.message(), error.context);
}

}  // namespace

EventCursor::EventCursor(std::string name, fs::path folder)
    : path(std::move(folder) / ("brund.lastSeenSeq." + safe_name(name))),
      lock(std::make_shared<std::mutex>()) {
    // Moved only here, in the body, because the path initializer above still needs the name.
    consumer = std::move(name);
}

// A missing or unreadable file and text that is not a number all give 0.
std::int64_t EventCursor::load() const {
    auto text = read_file(path);
    if (!text) return 0;
    return parse_i64_strict(trim(*text)).value_or(0);
}

std::expected<void, GraphError> EventCursor::store(std::int64_t position) const {
    std::error_code ec;
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(GraphError::io(ec.message()));
    }
    // The name always holds a dot after its first character (the fixed prefix).
    const std::string name = path.filename().native();
    // Cuts the name after its last dot: consumer "mail" gives "brund.lastSeenSeq." plus a random
    // part and ".tmp". The same folder keeps the rename within one file system.
    const fs::path temp = parent / (name.substr(0, name.rfind('.') + 1) + uuid_hex() + ".tmp");
    std::string text = std::to_string(position);
    if (auto written = overwrite_file(temp, text); !written)
        return std::unexpected(io_failure(written.error()));
    if (::rename(temp.c_str(), path.c_str()) == 0) return {};
    ::unlink(temp.c_str());
    // If the rename fails, the temporary file is removed and the position is written straight to
    // the target.
    if (auto written = overwrite_file(path, text); !written)
        return std::unexpected(io_failure(written.error()));
    return {};
}

}  // namespace brund::graph
