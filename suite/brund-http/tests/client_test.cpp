/*
 * Runs the HTTP client against servers on the loopback interface and compares two views of an
 * exchange: what the callbacks and the result delivered, and what the server recorded. Simple
 * cases use a route-based server; cases that need exact headers, raw bytes or silences use a
 * scripted one, and connection reuse is seen through httplib directly. Several tests send more
 * than one request through one client, to show that nothing of an earlier request leaks into a
 * later one. Address rules and proxy settings are also tested as plain functions, without any
 * transfer.
 */
#include "brund-http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brund-support/env.h"
#include "brund-test/loopback_http_server.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/scripted_http_server.h"

namespace brund::http {
namespace {

using brund::test::LoopbackHttpServer;
using Route = LoopbackHttpServer::Route;

// Collects what the callbacks deliver. Heads are kept as a list so that a test can tell one
// delivered head from several, and body grows by appending, so a fresh object is needed wherever
// the exact content is compared.
struct Fetched {
    std::vector<ResponseHead> heads;
    std::string body;
};

// Both callbacks return true, so the whole response is accepted. They hold out by reference, which
// must therefore outlive the call.
std::expected<Response, HttpError> fetch(Client& client, const Request& request, Fetched& out) {
    return client.get(
        request,
        [&out](const ResponseHead& head) {
            out.heads.push_back(head);
            return true;
        },
        [&out](std::string_view chunk) {
            out.body += chunk;
            return true;
        });
}

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
Client make_client(ClientOptions options = {}) {
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client) << client.error().text;
    return std::move(*client);
}

// The body is large enough to make joining the chunks matter: the delivered text, the client's own
// byte count and the announced length must all agree on 300000.
TEST(HttpClient, StreamsTheBodyAndSendsTheHeadersAndUserAgent) {
    LoopbackHttpServer server;
    const std::string body(300000, 'x');
    server.serve_bytes("/file", body);
    Client client = make_client({.user_agent = "norv-test/1.0"});

    Fetched whole;
    auto response = fetch(client, {.url = server.url("/file")}, whole);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, server.url("/file"));
    EXPECT_EQ(response->body_bytes, body.size());
    EXPECT_EQ(whole.body, body);
    ASSERT_EQ(whole.heads.size(), 1u);
    EXPECT_EQ(whole.heads[0].content_length, body.size());

    // The same client again, with a range.
    Fetched tail;
    // Bytes 299990 to 299999 are the last ten of 300000. The response variable is reused, but a
    // new Fetched keeps the first body out of the comparison.
    response = fetch(client, {.url = server.url("/file"), .headers = {"Range: bytes=299990-"}}, tail);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(tail.body, std::string(10, 'x'));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // An empty range here shows that the first request sent no Range header, so the 206 came from
    // the second request's own header.
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=299990-");
    EXPECT_EQ(requests[1].user_agent, "norv-test/1.0");
}

// A status of 500 or 404 still yields a value; the error side is left for exchanges that did not
// produce a response. The second path is not registered with the server, which answers 404 by
// itself.
TEST(HttpClient, AnErrorStatusIsAResponseNotAFailure) {
    LoopbackHttpServer server;
    server.serve("/broken", Route{.status = 500});
    Client client = make_client();
    for (const std::string path : {"/broken", "/missing"}) {
        Fetched out;
        auto response = fetch(client, {.url = server.url(path)}, out);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, path == "/broken" ? 500 : 404);
    }
}

// The chain runs from /hop3 over /hop2 and /hop1 to /target, which takes three redirects. The
// middle hop names its target with a full address and the others with a path, so both forms of
// Location are resolved.
TEST(HttpClient, FollowsRedirectsUpToItsLimit) {
    LoopbackHttpServer server;
    server.serve_bytes("/target", "arrived");
    server.serve("/hop1", Route{.redirect_to = "/target"});
    server.serve("/hop2", Route{.redirect_to = server.url("/hop1")});
    server.serve("/hop3", Route{.redirect_to = "/hop2"});

    struct Case {
        Redirects redirects;
        int limit;
        long status;  // 0: the request fails with too many redirects
        std::string body;
    };
    // Limit 3 is just enough for the chain and limit 2 fails at the third redirect. With Refuse
    // the first 302 is itself the result, although the limit of 10 would have allowed the chain.
    for (const Case& c : {Case{Redirects::Follow, 3, 200, "arrived"}, Case{Redirects::Follow, 2, 0, ""},
                          Case{Redirects::Refuse, 10, 302, ""}}) {
        SCOPED_TRACE(c.limit);
        Client client = make_client({.redirects = c.redirects, .max_redirects = c.limit});
        Fetched out;
        auto response = fetch(client, {.url = server.url("/hop3")}, out);
        if (c.status == 0) {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, HttpError::Kind::TooManyRedirects);
            // The number in this text is that of the one failing case; a further failing case with
            // another limit needs its own text.
            EXPECT_EQ(response.error().text, "more than 2 redirects");
            // The heads of the hops already taken are not handed to the caller, even when the
            // chain ends in a failure.
            EXPECT_TRUE(out.heads.empty());
            continue;
        }
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(out.body, c.body);
        if (c.status == 200) {
            EXPECT_EQ(response->url, server.url("/target"));
        }
    }
}

// The Range header has to survive the redirect. From offset 4 of ten bytes the server sends 4 to
// 9, which are the six characters 456789.
TEST(HttpClient, TheHeadCarriesTheFinalResponsesHeaderLines) {
    LoopbackHttpServer server;
    server.serve_bytes("/target", "0123456789");
    server.serve("/hop", Route{.redirect_to = "/target"});
    Client client = make_client();
    Fetched out;
    auto response = fetch(client, {.url = server.url("/hop"), .headers = {"Range: bytes=4-"}}, out);
    ASSERT_TRUE(response) << response.error().text;
    // Two responses arrive, the 302 and the 206, but only the last one reaches the head callback.
    ASSERT_EQ(out.heads.size(), 1u);
    EXPECT_EQ(out.heads[0].status, 206);
    EXPECT_EQ(out.heads[0].header("content-range"), "bytes 4-9/10");
    EXPECT_EQ(out.heads[0].header("Location"), std::nullopt);  // the redirect's own header
    EXPECT_EQ(out.body, "456789");
}

// The rule is checked first on address strings alone, then on live requests, both as a redirect
// target and as the address first asked for.
TEST(HttpClient, TakesPlainHttpOnlyForLoopbackHosts) {
    struct Case {
        std::string url;
        bool allowed;
    };
    for (const Case& c : {
             Case{"https://example.com/a", true},
             Case{"HTTPS://example.com/a", true},
             Case{"http://127.0.0.1:8080/a", true},
             Case{"http://127.200.0.9/a", true},
             Case{"http://[::1]:8080/a", true},
             Case{"http://localhost/a", true},
             Case{"http://example.com/a", false},
             Case{"http://10.0.0.1/a", false},
             Case{"http://[::2]/a", false},
             Case{"http://127.0.0.1.example.com/a", false},
             Case{"ftp://127.0.0.1/a", false},
             Case{"file:///etc/passwd", false},
             Case{"not an address", false},
         }) {
        EXPECT_EQ(address_allowed(c.url), c.allowed) << c.url;
    }

    // A redirect from loopback to plain http elsewhere is refused before it is asked.
    LoopbackHttpServer server;
    // The .invalid domain is reserved and does not resolve. An attempt to reach it would end as a
    // transfer failure, so the Refused kind below shows that the address was turned down by the
    // rule.
    server.serve("/away", Route{.redirect_to = "http://example.invalid/file"});
    Client client = make_client();
    Fetched out;
    auto response = fetch(client, {.url = server.url("/away")}, out);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Refused);
    EXPECT_NE(response.error().text.find("http://example.invalid/file"), std::string::npos);

    response = fetch(client, {.url = "http://example.invalid/file"}, out);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Refused);
}

// The two callbacks end a request differently: declining in the head callback is a normal result
// with the body unread, while stopping in the body callback is an error of kind Stopped.
TEST(HttpClient, TheCallerMayDeclineTheBodyOrStopIt) {
    LoopbackHttpServer server;
    server.serve_bytes("/file", std::string(1 << 20, 'y'));
    Client client = make_client();

    int chunks = 0;
    // The status is still reported after the body was declined, so a caller can look at a response
    // without paying for its content.
    auto declined = client.get(
        {.url = server.url("/file")}, [](const ResponseHead&) { return false; },
        [&chunks](std::string_view) {
            ++chunks;
            return true;
        });
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->status, 200);
    EXPECT_FALSE(declined->body_read);
    EXPECT_EQ(chunks, 0);

    // The empty braces pass no head callback, which counts as accepting the body.
    auto stopped = client.get({.url = server.url("/file")}, {}, [&chunks](std::string_view) {
        ++chunks;
        return false;
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpError::Kind::Stopped);
    // The counter was still zero after the declined request, so the one chunk belongs to this
    // transfer: after the first false no further chunk is delivered.
    EXPECT_EQ(chunks, 1);
}

// Three ways to fail below HTTP: nobody listens, the connection ends early, and the server is
// silent for too long. They share one kind and differ in cause and text.
TEST(HttpClient, TransferFailuresCarryTheLibrarysText) {
    int closed_port = 0;
    {
        LoopbackHttpServer gone;
        // The port was in use a moment ago and its server is destroyed at the end of this block,
        // so a connection to it finds no listener.
        closed_port = gone.port();
    }
    LoopbackHttpServer server;
    // 100000 bytes are announced and the connection closes after 1000, which gives the 99000
    // missing bytes expected in the error text.
    server.serve("/dropped", Route{.body = std::string(100000, 'z'), .close_after = 1000});
    // The delay of 2.5 s is well beyond the client's read timeout of 1 s, so this route ends as
    // TimedOut.
    server.serve("/slow", Route{.body = "late", .piece_delay = std::chrono::milliseconds(2500)});
    Client client = make_client({.read_timeout = std::chrono::seconds(1)});

    struct Case {
        std::string url;
        std::string text;  // a part of the description
        HttpError::Cause cause;
    };
    // The first fragment leaves out its initial letter so that it matches with either a capital or
    // a small one.
    for (const Case& c :
         {Case{"http://127.0.0.1:" + std::to_string(closed_port) + "/x", "onnect", HttpError::Cause::Connect},
          Case{server.url("/dropped"), "transfer closed with 99000 bytes remaining", HttpError::Cause::Other},
          Case{server.url("/slow"), "too slow", HttpError::Cause::TimedOut}}) {
        Fetched out;
        auto response = fetch(client, {.url = c.url}, out);
        ASSERT_FALSE(response) << c.url;
        EXPECT_EQ(response.error().kind, HttpError::Kind::Transfer);
        EXPECT_NE(response.error().text.find(c.text), std::string::npos) << response.error().text;
        EXPECT_EQ(response.error().cause, c.cause) << c.url;
    }
}

// The body callback goes on returning true after it sets the flag, so the end can only come from
// the predicate. That is why Cancelled is expected and not Stopped.
TEST(HttpClient, TheCancellationPredicateEndsARunningTransfer) {
    LoopbackHttpServer server;
    server.serve("/trickle", Route{.body = std::string(64 * 1024 * 100, 'c'),
                                   .piece_delay = std::chrono::milliseconds(20)});
    // Atomic, so that the predicate may read the flag whichever thread it is called on.
    std::atomic<bool> cancel{false};
    Client client = make_client({.cancelled = [&cancel] { return cancel.load(); }});
    std::uint64_t received = 0;
    const auto started = std::chrono::steady_clock::now();
    auto response = client.get({.url = server.url("/trickle")}, {}, [&](std::string_view chunk) {
        received += chunk.size();
        // The flag goes up after the first 64 KiB of a body one hundred times that size, which
        // leaves plenty outstanding when the transfer is cut.
        if (received >= 64 * 1024) cancel = true;
        return true;
    });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_LT(received, 64u * 1024 * 100);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

using brund::test::ScriptedHttpServer;

// Checks both directions of send: method, body and headers as the server saw them, and the
// response headers as the callback saw them. The GET at the end would show any state left over
// from the POST and PUT.
TEST(HttpClient, SendsTheMethodAndBodyAndHandsOverTheResponseHeaders) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        // The three headers test a value with a space and a tab, a value with UTF-8 bytes outside
        // ASCII, and an ordinary one.
        return ScriptedHttpServer::reply(
            201, "made", {{"X-Plain", "a b\tc"}, {"X-Accent", "caf\xc3\xa9"}, {"Retry-After", "2"}});
    });
    Client client = make_client({.user_agent = "norv-test/1.0"});
    std::vector<ResponseHead> heads;
    std::string body;
    for (const std::string method : {"POST", "PUT"}) {
        auto response = client.send(
            {.url = server.url("/things"),
             .headers = {"Content-Type: application/json"},
             .method = method,
             .body = std::string("{\"a\":1}")},
            [&](const ResponseHead& head) {
                heads.push_back(head);
                return true;
            },
            [&](std::string_view chunk) {
                body += chunk;
                return true;
            });
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->status, 201);
    }
    // A later GET of the same client carries no body of the earlier requests.
    auto plain = client.get({.url = server.url("/plain")}, {}, {});
    ASSERT_TRUE(plain) << plain.error().text;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[2].method, "GET");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].body, "{\"a\":1}");
        EXPECT_EQ(requests[i].header("content-type"), "application/json");
        EXPECT_EQ(requests[i].header("user-agent"), "norv-test/1.0");
    }
    EXPECT_EQ(requests[2].body, "");
    EXPECT_FALSE(requests[2].has_header("content-type"));
    // Both answers were appended to the same string, so the four-letter reply appears twice.
    EXPECT_EQ(body, "mademade");
    ASSERT_EQ(heads.size(), 2u);
    // Lower-case names, in order; the value with a byte outside ASCII is left out.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"x-plain", "a b\tc"}, {"retry-after", "2"}, {"content-length", "4"}, {"connection", "close"}};
    EXPECT_EQ(heads[0].headers, expected);
}

// Per-request limits are tested against a server that stalls for 3 s. The bound of 2.5 s separates
// the outcomes: a limit of 700 ms or 1 s ends well before it, and waiting out the stall ends after
// it.
TEST(HttpClient, EachRequestMayBoundItsWholeExchangeAndItsSilences) {
    using namespace std::chrono_literals;
    // Sends its head and a first piece at once, then stays silent for 3 s.
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        auto answer = ScriptedHttpServer::streamed(200, {"first"});
        answer.stall = 3000ms;
        return answer;
    });
    // The client's own limit of 30 s would outlast the stall, so the early ends below must come
    // from the limits set on the request.
    Client client = make_client({.read_timeout = std::chrono::seconds(30)});
    struct Case {
        std::string name;
        std::optional<std::chrono::milliseconds> timeout;
        std::optional<std::chrono::seconds> read_timeout;
        bool completes;
    };
    // An absent read_timeout leaves the client's value in force, whereas zero seconds means no
    // idle limit; taken literally, zero would end the request at the first silence.
    for (const Case& c :
         {Case{"overall limit", 700ms, std::nullopt, false}, Case{"idle limit", std::nullopt, 1s, false},
          Case{"no idle limit", std::nullopt, 0s, true}}) {
        std::string body;
        const auto started = std::chrono::steady_clock::now();
        auto response =
            client.send({.url = server.url("/s"), .timeout = c.timeout, .read_timeout = c.read_timeout}, {},
                        [&](std::string_view chunk) {
                            body += chunk;
                            return true;
                        });
        const auto took = std::chrono::steady_clock::now() - started;
        // The first piece is delivered before the silence begins, so it is present even in the
        // requests that time out.
        EXPECT_EQ(body, "first") << c.name;
        if (c.completes) {
            EXPECT_TRUE(response) << c.name << ": " << response.error().text;
            EXPECT_GE(took, 2500ms) << c.name;
        } else {
            ASSERT_FALSE(response) << c.name;
            EXPECT_EQ(response.error().cause, HttpError::Cause::TimedOut) << c.name;
            EXPECT_LT(took, 2500ms) << c.name;
        }
    }
}

// With local_names set, localhost and names below it lead to the loopback address. The server's
// replies prove the connection, beyond the check of the address rule.
TEST(HttpClient, LocalNamesReachTheLoopbackWithoutANameServer) {
    ScriptedHttpServer server(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, "here"); });
    const std::string port = std::to_string(server.port());
    Client local = make_client({.local_names = true});
    Client plain = make_client({});
    // The spellings cover mixed case, a trailing dot, and one and two labels in front of
    // localhost.
    for (const std::string host : {"localhost", "LocalHost.", "models.localhost", "a.b.LOCALHOST"}) {
        const std::string url = "http://" + host + ":" + port + "/x";
        EXPECT_TRUE(address_allowed(url, true)) << url;
        std::string body;
        auto response = local.get({.url = url}, {}, [&](std::string_view chunk) {
            body += chunk;
            return true;
        });
        ASSERT_TRUE(response) << url << ": " << response.error().text;
        EXPECT_EQ(body, "here") << url;
    }
    // Without the option, a name below localhost is refused for plain http, although localhost
    // itself is accepted.
    auto refused = plain.get({.url = "http://models.localhost:" + port + "/x"}, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Refused);
    // These names contain localhost but do not end in it as a whole label, so a plain search for
    // the word would accept them by mistake.
    for (const std::string host : {"localhost.example", "notlocalhost", "localhost1"}) {
        EXPECT_FALSE(is_local_name(host)) << host;
        EXPECT_FALSE(address_allowed("http://" + host + "/", true)) << host;
    }
}

// Here the predicate belongs to the request and the client has none. The flag is set by the only
// piece the server sends before it stalls.
TEST(HttpClient, ARequestsOwnCancellationEndsItAlone) {
    using namespace std::chrono_literals;
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        auto answer = ScriptedHttpServer::streamed(200, {"a"});
        answer.stall = 5000ms;
        return answer;
    });
    Client client = make_client({});
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    auto response = client.send({.url = server.url("/s"), .cancelled = [&cancel] { return cancel.load(); }},
                                {}, [&](std::string_view) {
                                    cancel = true;
                                    return true;
                                });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    // The server stays silent for 5 s, so ending within 3 s shows that the predicate is asked
    // while no data arrives, not just between chunks.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms);
}

// A body supplied by a read function must arrive complete, with a plain Content-Length, and
// without the source being asked for more than 262144 bytes at once.
TEST(HttpClient, AStreamedBodyGoesOutWithItsFixedLengthInBoundedReads) {
    ScriptedHttpServer server(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, "ok"); });
    Client client = make_client({});
    // 600,001 bytes: more than two reads' worth, with a byte over.
    std::string source(600'001, '\0');
    // The pattern repeats after 26 bytes, and 262144 leaves a remainder of 12 when divided by 26.
    // A lost or repeated full buffer would therefore shift the letters and fail the comparison.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
    std::size_t offset = 0;
    std::size_t largest_read = 0;
    BodyStream stream{.length = source.size(),
                      .read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                          largest_read = std::max(largest_read, buffer.size());
                          // The smaller of the two sizes keeps the copy inside both buffers; once
                          // the source is used up this gives zero.
                          const std::size_t n = std::min(buffer.size(), source.size() - offset);
                          std::copy_n(source.data() + offset, n, buffer.data());
                          offset += n;
                          return n;
                      }};
    // The caller names the length in a header as well as in the stream, and both must agree.
    auto response = client.send({.url = server.url("/upload"),
                                 .headers = {"Content-Length: 600001"},
                                 .method = "POST",
                                 .body_stream = stream},
                                {}, {});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_LE(largest_read, 262'144u);

    // A later request of the same client is a plain GET again.
    auto plain = client.get({.url = server.url("/plain")}, {}, {});
    ASSERT_TRUE(plain) << plain.error().text;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, source);
    EXPECT_EQ(requests[0].header("content-length"), "600001");
    // A known length makes chunked transfer encoding unnecessary, and without an Expect header the
    // client does not wait for the server's permission before it sends the body.
    EXPECT_FALSE(requests[0].has_header("transfer-encoding"));
    EXPECT_FALSE(requests[0].has_header("expect"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
}

// The source's own message has to reach the caller inside the error text, so that a local read
// problem is not mistaken for a network one.
TEST(HttpClient, AFailedReadOfAStreamedBodyEndsTheRequest) {
    ScriptedHttpServer server(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, "ok"); });
    Client client = make_client({});
    int reads = 0;
    BodyStream stream{.length = 1'000'000,
                      .read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                          // The first read succeeds, so the failure comes with the request already
                          // under way. The declared length of 1000000 has to exceed the first
                          // buffer, or there would be no second read.
                          if (++reads > 1) return std::unexpected(std::string("disk gone"));
                          std::fill(buffer.begin(), buffer.end(), 'x');
                          return buffer.size();
                      }};
    auto response =
        client.send({.url = server.url("/upload"), .method = "POST", .body_stream = stream}, {}, {});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transfer);
    EXPECT_NE(response.error().text.find("disk gone"), std::string::npos);
}

// A broken status line followed by a folded header line, met by a client
// that has read an earlier response (a redirect hop before it, or an
// earlier request): the request fails and nothing reads freed memory (the
// sanitizer would stop the test).
TEST(HttpClient, ABrokenAnswerAfterAnEarlierResponseFailsCleanly) {
    // The line that starts with a space is a continuation of the header line before it, but here
    // no valid header line precedes it.
    const std::string broken = "HTTP/.\n :\n";
    struct Case {
        std::string name;
        std::string first;  // what the first request is answered
        Redirects redirects;
        int requests;  // made by the test on one client
    };
    // In the first case one call makes two requests, because the redirect leads to the second. In
    // the second case two calls make one request each. Either way the broken answer is the second
    // one.
    for (const Case& c :
         {Case{"redirect hop", "HTTP/1.1 302\nLocation::\n\n", Redirects::Follow, 1},
          Case{"reused client", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Redirects::Refuse, 2}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answered{0};
        ScriptedHttpServer server([&](const ScriptedHttpServer::Received&) {
            ScriptedHttpServer::Answer answer;
            // The counter picks the valid answer for the first request and the broken one
            // afterwards. It is atomic because the handler runs outside the test's own thread.
            answer.pieces.push_back({answered++ == 0 ? c.first : broken});
            return answer;
        });
        Client client = make_client({.redirects = c.redirects});
        std::expected<Response, HttpError> last;
        for (int i = 0; i < c.requests; ++i) last = client.get({.url = server.url("/a")}, {}, {});
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error().kind, HttpError::Kind::Transfer);
        // Without this count a failure of the very first request would pass as the expected one,
        // since the loop keeps only the last result.
        EXPECT_EQ(server.request_count(), 2);
    }
}

// A new easy handle per transfer still takes the connection the last one left.
TEST(HttpClient, RedirectHopsAndLaterRequestsShareOneConnection) {
    httplib::Server server;
    std::mutex mutex;
    std::vector<int> ports;  // the client's port of each request
    // The client's port identifies its TCP connection, so equal numbers mean that the connection
    // was reused. The pattern matches any path, and the lock guards the list against concurrent
    // handler threads.
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            ports.push_back(request.remote_port);
        }
        if (request.path == "/hop") {
            response.status = 302;
            response.set_header("Location", "/end");
        } else {
            response.set_content("end", "text/plain");
        }
    });
    // Binding happens before the thread starts, so the port is known and the client has an address
    // to connect to.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    {
        // The client is destroyed at the end of this block, which closes its idle connection
        // before the server is told to stop.
        Client client = make_client();
        for (const std::string path : {"/hop", "/end"}) {
            Fetched out;
            auto response = fetch(client, {.url = origin + path}, out);
            ASSERT_TRUE(response) << response.error().text;
            EXPECT_EQ(out.body, "end");
        }
    }
    server.stop();
    serving.join();
    // Two calls cause three requests: /hop, the /end it leads to, and /end asked for directly. The
    // serving thread has been joined, so the list is read without the lock.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
}

// Headers that carry credentials must not follow a redirect to another origin, yet must be kept on
// a redirect within the same one. Both paths are sent the same set of lines.
TEST(HttpClient, CredentialsStayWithTheOriginThatWasAsked) {
    // Another port is another origin.
    ScriptedHttpServer other(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, "elsewhere"); });
    // The handler asks the other server for its address, so that server is declared first and
    // outlives this one.
    ScriptedHttpServer first([&other](const ScriptedHttpServer::Received& received) {
        if (received.target == "/away")
            return ScriptedHttpServer::reply(302, "", {{"Location", other.url("/end")}});
        if (received.target == "/here") return ScriptedHttpServer::reply(302, "", {{"Location", "/end"}});
        return ScriptedHttpServer::reply(200, "home");
    });
    // The names differ in letter case on purpose, because header names are compared without regard
    // to it.
    const std::vector<std::string> credentials = {"Authorization: Bearer secret", "x-api-key: k1",
                                                  "XI-API-KEY: k2", "Cookie: session=1"};
    std::vector<std::string> lines = credentials;
    // An ordinary header as the counterpart: it has to arrive at the other origin, which shows
    // that headers are filtered and not simply dropped.
    lines.emplace_back("X-Other: kept");
    Client client = make_client();
    for (const std::string path : {"/away", "/here"}) {
        Fetched out;
        auto response = fetch(client, {.url = first.url(path), .headers = lines}, out);
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->status, 200);
    }

    const auto elsewhere = other.requests();
    ASSERT_EQ(elsewhere.size(), 1u);
    for (const std::string name : {"authorization", "x-api-key", "xi-api-key", "cookie"})
        EXPECT_FALSE(elsewhere[0].has_header(name)) << name;
    EXPECT_EQ(elsewhere[0].header("x-other"), "kept");

    const auto home = first.requests();
    // The three requests are /away, /here and the /end that /here leads to; the /end of the other
    // redirect went to the other server.
    ASSERT_EQ(home.size(), 3u);
    for (const auto& received : home) {
        SCOPED_TRACE(received.target);
        EXPECT_EQ(received.header("authorization"), "Bearer secret");
        EXPECT_EQ(received.header("x-api-key"), "k1");
        EXPECT_EQ(received.header("xi-api-key"), "k2");
        EXPECT_EQ(received.header("cookie"), "session=1");
    }
}

// Only the authority that signed the server's certificate may lead to a response. The other two
// cases must fail while the connection is set up, before any HTTP is exchanged.
TEST(HttpClient, ServersAreVerifiedAgainstTheTrustedAuthorities) {
    brund::test::LoopbackHttpsServer server(
        [](const auto&) { return brund::test::LoopbackHttpsServer::reply(200, "verified"); });
    struct Case {
        const char* name;
        std::filesystem::path ca_file;
        bool reached;
    };
    // Another authority than the one that signed the server's certificate.
    brund::test::TestCertificates stranger;
    // An empty path leaves the system's authorities in force, and they do not know the test's own
    // authority.
    const Case cases[] = {
        {"system authorities", {}, false},
        {"another authority", stranger.ca_file(), false},
        {"the server's authority", server.ca_file(), true},
    };
    for (const Case& c : cases) {
        Client client = make_client({.trusted_ca_file = c.ca_file});
        Fetched fetched;
        auto response = fetch(client, {.url = server.url("/x")}, fetched);
        EXPECT_EQ(response.has_value(), c.reached) << c.name;
        if (c.reached) {
            EXPECT_EQ(fetched.body, "verified");
        } else if (!response) {
            EXPECT_EQ(response.error().kind, HttpError::Kind::Transfer) << c.name;
            EXPECT_EQ(response.error().cause, HttpError::Cause::Connect)
                << c.name << ": " << response.error().text;
        }
    }
}

// The proxy answers by itself instead of forwarding, so the body alone tells which way a request
// went.
TEST(HttpClient, ProxiesAreUsedOnlyWhenNamedAndNotForListedHosts) {
    LoopbackHttpServer direct;
    direct.serve_bytes("/x", "direct");
    brund::test::ScriptedHttpServer proxy(
        [](const auto&) { return brund::test::ScriptedHttpServer::reply(200, "proxied"); });
    const std::string target = direct.url("/x");
    struct Case {
        const char* name;
        std::optional<Proxy> proxy;
        const char* body;
    };
    const Case cases[] = {
        {"no proxy option", std::nullopt, "direct"},
        {"empty proxy", Proxy{}, "direct"},
        {"one proxy for all", proxy_for_all(proxy.origin()), "proxied"},
        {"an https proxy only", Proxy{.https = proxy.origin()}, "direct"},
        {"an http proxy", Proxy{.http = proxy.origin()}, "proxied"},
        {"host listed as straight", Proxy{.http = proxy.origin(), .no_proxy = "example.com,127.0.0.1"},
         "direct"},
        {"every host straight", Proxy{.http = proxy.origin(), .no_proxy = "*"}, "direct"},
    };
    for (const Case& c : cases) {
        Client client = make_client({.proxy = c.proxy});
        Fetched fetched;
        auto response = fetch(client, {.url = target}, fetched);
        ASSERT_TRUE(response) << c.name << ": " << response.error().text;
        EXPECT_EQ(fetched.body, c.body) << c.name;
    }
    // A proxy is asked for the whole address.
    ASSERT_GE(proxy.request_count(), 1);
    EXPECT_EQ(proxy.requests().front().target, target);
}

// Works on a given set of variables instead of the process environment, so the result does not
// depend on the machine that runs the test.
TEST(HttpClient, ProxiesFromTheEnvironmentInEitherCase) {
    struct Case {
        Env::Variables variables;
        Proxy expected;
    };
    // Where both spellings are set, the upper-case one wins, but an empty value counts as not set
    // and gives way to the lower-case one. ALL_PROXY only fills what has no variable of its own:
    // beside HTTP_PROXY it supplies https alone, and by itself it supplies both.
    const Case cases[] = {
        {{}, {}},
        {{{"HTTPS_PROXY", "http://s:1"}, {"HTTP_PROXY", "http://p:2"}, {"NO_PROXY", "a.example"}},
         {.http = "http://p:2", .https = "http://s:1", .no_proxy = "a.example"}},
        {{{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:2"}, {"no_proxy", "b.example"}},
         {.http = "http://p:2", .https = "http://s:1", .no_proxy = "b.example"}},
        {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}}, {.https = "http://upper:1"}},
        {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}}, {.https = "http://lower:1"}},
        {{{"ALL_PROXY", "socks5://all:3"}, {"HTTP_PROXY", "http://p:2"}},
         {.http = "http://p:2", .https = "socks5://all:3"}},
        {{{"all_proxy", "socks5://all:3"}}, {.http = "socks5://all:3", .https = "socks5://all:3"}},
    };
    for (const Case& c : cases) EXPECT_EQ(proxy_from_environment(Env::for_test(c.variables)), c.expected);
}

// A bad proxy address is reported when the client is created, not at its first request. The three
// addresses have an unsupported scheme, an unclosed bracket and a space in the host.
TEST(HttpClient, AnUnusableProxyFailsTheSetUp) {
    for (const char* address : {"ftp://proxy.example:21", "http://[::1", "http://proxy example:80"}) {
        auto client = Client::create({.proxy = proxy_for_all(address)});
        ASSERT_FALSE(client) << address;
        EXPECT_EQ(client.error().kind, HttpError::Kind::Setup) << address;
    }
    // An address without a scheme is accepted. The .example domain is reserved, so success here
    // cannot depend on reaching the proxy.
    EXPECT_TRUE(Client::create({.proxy = proxy_for_all("proxy.example:3128")}));
}

}  // namespace
}  // namespace brund::http
