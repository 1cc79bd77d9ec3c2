// A session's two ends as files: what the client sends is written before the
// server reads it, what the server wrote is read afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp::test {

struct Wire {
    brund::test::TempDir dir;
    UniqueFd in;
    UniqueFd out;

    explicit Wire(const std::string& input = {}) {
        brund::test::write_file(dir / "in", input);
        in = UniqueFd(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
        out = UniqueFd(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    std::string output() const { return brund::test::read_file(dir / "out"); }
    // Each line the server wrote, parsed.
    std::vector<json::Value> messages() const {
        std::vector<json::Value> out;
        const std::string text = output();
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            out.push_back(json::parse(text.substr(start, end - start)).value());
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
};

}  // namespace brund::mcp::test
