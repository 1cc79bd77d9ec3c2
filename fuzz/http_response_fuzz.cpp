// What a server answers the suite's HTTP client, over any bytes: the input
// after its first byte is a list of answers cut at "@@@@", one per
// connection, written as they are (so redirect hops and later requests of
// the same client meet them in turn). The first byte chooses: bit 0 returns
// redirects rather than following them, bit 1 sends a second request on
// the same client, bit 2 posts a body. The client never fails other than
// with a value; the heads it hands over carry lower-case names and plain
// values, and it counts the body bytes it handed on.
#include <algorithm>
#include <chrono>
#include <string>

#include "brund-http/client.h"
#include "fuzz_check.h"
#include "loopback_answers.h"

namespace {

bool plain_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7e);
    });
}

bool lower_case(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brund::http;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    auto& server = norv::fuzz::LoopbackAnswers::instance();
    server.set(norv::fuzz::split_answers(norv::fuzz::as_text(data + 1, size - 1), "@@@@"));

    auto client = Client::create({.user_agent = "fuzz/1.0",
                                  .connect_timeout = std::chrono::seconds(2),
                                  .read_timeout = std::chrono::seconds(2),
                                  .redirects = (flags & 1) ? Redirects::Refuse : Redirects::Follow,
                                  .max_redirects = 3,
                                  .local_names = true});
    FUZZ_CHECK(client.has_value(), client.error().text);
    const int requests = (flags & 2) ? 2 : 1;
    for (int i = 0; i < requests; ++i) {
        Request request{.url = server.origin() + "/answer", .timeout = std::chrono::seconds(5)};
        if (flags & 4) {
            request.method = "POST";
            request.body = "{\"question\":1}";
        }
        std::uint64_t handed = 0;
        auto response = client->send(
            request,
            [](const ResponseHead& head) {
                for (const auto& [name, value] : head.headers) {
                    FUZZ_CHECK(lower_case(name), name);
                    FUZZ_CHECK(plain_value(value), value);
                }
                return true;
            },
            [&handed](std::string_view chunk) {
                handed += chunk.size();
                return true;
            });
        if (response) FUZZ_CHECK(response->body_bytes == handed, std::to_string(handed));
    }
    return 0;
}
