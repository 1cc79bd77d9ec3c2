#include "brund-graph/cursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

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
        i += std::min(n, consumer.size() - i);
    }
    return out;
}

bool write_text(const fs::path& path, std::string_view text, int* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

EventCursor event_cursor_new(std::string consumer, fs::path folder) {
    EventCursor cursor;
    cursor.path = std::move(folder) / ("brund.lastSeenSeq." + safe_name(consumer));
    cursor.consumer = std::move(consumer);
    cursor.lock = std::make_shared<std::mutex>();
    return cursor;
}

std::int64_t event_cursor_load(const EventCursor& cursor) {
    std::ifstream in(cursor.path, std::ios::binary);
    if (!in) return 0;
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    return parse_i64_strict(trim(text)).value_or(0);
}

std::expected<void, GraphError> event_cursor_store(const EventCursor& cursor, std::int64_t position) {
    std::error_code ec;
    fs::path parent = cursor.path.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(GraphError::io(ec.message()));
    }
    std::string name = cursor.path.filename().string();
    std::string id = new_uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    fs::path tmp = cursor.path;
    tmp.replace_filename(name.substr(0, name.rfind('.') + 1) + id + ".tmp");
    std::string text = std::to_string(position);
    int error = 0;
    if (!write_text(tmp, text, &error)) return std::unexpected(GraphError::io_errno(error));
    if (::rename(tmp.c_str(), cursor.path.c_str()) == 0) return {};
    ::unlink(tmp.c_str());
    if (!write_text(cursor.path, text, &error)) return std::unexpected(GraphError::io_errno(error));
    return {};
}

}  // namespace brund::graph
