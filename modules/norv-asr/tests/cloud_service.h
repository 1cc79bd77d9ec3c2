// What the tests of the cloud engines share: a runtime, a private temporary
// folder behind a test Env whose log lines are kept, waits between attempts
// that are recorded instead of slept, and the reading of a multipart body
// the way a service reads it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/cloud_upload.h"

namespace norv::cloud_test {

inline brund::Task<void> no_wait() {
    co_return;
}

// One part of a multipart body: its disposition's name (and file name), its
// content type and its bytes.
struct Part {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string value;
};

// The parts of `body` with `boundary`, or a test failure when the body is
// not exactly delimited: every part starts with "--B\r\n", the last one is
// followed by "\r\n--B--\r\n" and nothing else.
inline std::vector<Part> read_multipart(const std::string& body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string open = "--" + boundary + "\r\n";
    const std::string between = "\r\n--" + boundary + "\r\n";
    const std::string close = "\r\n--" + boundary + "--\r\n";
    if (!body.starts_with(open) || !body.ends_with(close)) {
        ADD_FAILURE() << "not a body of boundary " << boundary;
        return parts;
    }
    std::size_t at = open.size();
    const std::size_t end = body.size() - close.size();
    while (at <= end) {
        std::size_t next = body.find(between, at);
        if (next == std::string::npos || next > end) next = end;
        const std::string part = body.substr(at, next - at);
        const std::size_t head_end = part.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            ADD_FAILURE() << "a part without a head";
            return parts;
        }
        Part p;
        p.value = part.substr(head_end + 4);
        std::string_view head(part.data(), head_end);
        while (!head.empty()) {
            const std::size_t line_end = std::min(head.find("\r\n"), head.size());
            const std::string_view line = head.substr(0, line_end);
            if (line.starts_with("Content-Disposition: form-data; name=\"")) {
                const std::string_view rest = line.substr(38);
                p.name = std::string(rest.substr(0, rest.find('"')));
                if (const auto f = rest.find("; filename=\""); f != std::string_view::npos) {
                    const std::string_view file = rest.substr(f + 12);
                    p.file_name = std::string(file.substr(0, file.find('"')));
                }
            } else if (line.starts_with("Content-Type: ")) {
                p.content_type = std::string(line.substr(14));
            }
            head.remove_prefix(std::min(head.size(), line_end + 2));
        }
        parts.push_back(std::move(p));
        if (next == end) break;
        at = next + between.size();
    }
    return parts;
}

inline std::vector<std::pair<std::string, std::string>> text_fields(const std::vector<Part>& parts) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& part : parts) {
        if (part.file_name.empty()) fields.emplace_back(part.name, part.value);
    }
    return fields;
}

// The boundary of a request's Content-Type header.
inline std::string boundary_of(const std::string& content_type) {
    const std::string prefix = "multipart/form-data; boundary=";
    if (!content_type.starts_with(prefix)) return {};
    return content_type.substr(prefix.size());
}

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = brund::test::start_runtime(1, 2);
        env = brund::Env::for_test({{"XDG_RUNTIME_DIR", temp.path().string()}})
                  .with_log_sink([lines = lines](const brund::LogEvent& event) {
                      const std::lock_guard guard(lines->mutex);
                      lines->messages.push_back(event.message);
                  });
        services.read_timeout = std::chrono::seconds(2);
        services.connect_timeout = std::chrono::milliseconds(2000);
        services.wait = [waits = waits](std::chrono::duration<double> delay) {
            const std::lock_guard guard(waits->mutex);
            waits->seconds.push_back(delay.count());
            return no_wait();
        };
    }

    template <typename T>
    T run(brund::Task<T> task) {
        return runtime->block_on(std::move(task));
    }

    std::filesystem::path folder() const { return temp.path() / "norv-speech"; }

    // The files left in the private folder (none when it was never made).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> messages() const {
        const std::lock_guard guard(lines->mutex);
        return lines->messages;
    }
    std::vector<double> wait_seconds() const {
        const std::lock_guard guard(waits->mutex);
        return waits->seconds;
    }

    struct Lines {
        std::mutex mutex;
        std::vector<std::string> messages;
    };
    struct Waits {
        std::mutex mutex;
        std::vector<double> seconds;
    };

    brund::test::TempDir temp;
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::shared_ptr<Waits> waits = std::make_shared<Waits>();
    brund::Env env = brund::Env::for_test();
    CloudServices services;
    std::unique_ptr<brund::Runtime> runtime;
};

}  // namespace norv::cloud_test
