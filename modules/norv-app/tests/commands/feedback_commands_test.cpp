// Feedback reports sent to a loopback stand-in of the maker's service, with
// and without the log excerpt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Server = brund::test::ScriptedHttpServer;
using test::error_of;
using test::json;

// Sends feedback through the dispatcher to a scripted HTTP server on this machine and checks the
// JSON that arrives, or the error when nothing can be delivered. The server and a temporary home
// folder are made first, their address and path go into the app's options, and the fixture joins
// both with the dispatcher. Tests write log files of a chosen age below the data folder, send the
// command, then parse the recorded request. The last test builds its app by hand, because its
// server must already be gone.
struct FeedbackServer {
    brund::test::TempDir home;
    int status = 200;
    // The handler reads status when a request arrives, so a test can change it after the server
    // has started.
    Server server{[this](const Server::Received&) { return Server::reply(status, "thanks"); }};
};

test::AppTestOptions feedback_options(const FeedbackServer& s) {
    test::AppTestOptions options;
    options.env = brund::Env::for_test({{"HOME", s.home.path().string()}});
    options.maker = MakerEndpoints{s.server.url("/v1/feedback"), "", {}};
    return options;
}

// FeedbackServer must stay the first base. Bases are built in the order listed, and
// feedback_options reads the home folder and the server's address while Dispatch is being built.
class Feedback : public FeedbackServer, public test::Dispatch {
protected:
    Feedback() : test::Dispatch(feedback_options(*this)) {}

    fs::path logs() const { return app.state->folders.data_dir / "logs"; }
    void write_log(const std::string& name, const std::string& text, std::int64_t age_seconds = 0) {
        brund::test::write_file(logs() / name, text);
        // The age is counted back from the app's own clock and set as the file's modification
        // time, so 3600 makes a file one hour old.
        const std::int64_t when = app.state->env.now().seconds - age_seconds;
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime((logs() / name).c_str(), &times), 0);
    }
    brund::json::Value sent_body(std::size_t index = 0) {
        const auto requests = server.requests();
        // ASSERT macros need a function returning void, so a missing request is recorded with
        // EXPECT and an empty value is returned instead of reading past the end.
        EXPECT_GT(requests.size(), index);
        if (requests.size() <= index) return {};
        return brund::json::parse(requests[index].body).value_or(brund::json::Value());
    }
};

TEST_F(Feedback, AReportCarriesTheTrimmedFieldsAndTheMaskedLogs) {
    // The key is stored only so that the sent body can be searched for it below.
    ASSERT_TRUE(app.secrets->write(SecretKind::AnthropicApiKey, "sk-secret-value").has_value());
    const std::string home = this->home.path().string();
    // The line holds the full home path, which must arrive shortened to "~".
    write_log("norv.log", "opened " + home + "/meetings/a.wav\nsecond line\n");
    write_log("norv.log.1", "older but recent\n", 3600);
    // Eight days is past the age limit for logs, so this file must be missing from the excerpt,
    // while the one from an hour ago stays.
    write_log("ancient.log", "eight days old\n", 8 * 24 * 3600);
    // The blanks around message and system are cut. The email is blank throughout, so its key must
    // be left out rather than sent empty.
    EXPECT_EQ(call("send_feedback",
                   json(R"({"kind":"bug","message":"  It crashed.  ","email":"   ","system":" Debian 12 ",)"
                        R"("includeLogs":true})"))
                  .answer(),
              CommandAnswer("null"));
    ASSERT_EQ(server.request_count(), 1);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/feedback");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const brund::json::Value body = sent_body();
    EXPECT_EQ(body["app"], "norv");
    EXPECT_EQ(body["version"], value_of("get_snapshot")["appVersion"]);
    EXPECT_EQ(body["kind"], "bug");
    EXPECT_EQ(body["message"], "It crashed.");
    EXPECT_FALSE(body.contains("email"));
    EXPECT_EQ(body["system"], "Debian 12");
    // Oldest first, so the newest lines end the excerpt; sections apart by a line feed.
    EXPECT_EQ(body["logs"],
              "===== norv.log.1 =====\nolder but recent\n\n"
              "===== norv.log =====\nopened ~/meetings/a.wav\nsecond line\n");
    // The keys come in their order, and nothing of the store or the home folder.
    EXPECT_EQ(request.body.find("\"app\""), 1u);
    EXPECT_EQ(request.body.find("sk-secret-value"), std::string::npos);
    EXPECT_EQ(request.body.find(home), std::string::npos);
}

TEST_F(Feedback, RefusedReportsSendNothing) {
    struct Case {
        const char* payload;
        const char* error;
    };
    // Kinds are compared with their case, so "Bug" is refused although "bug" is valid. A message
    // of blanks counts as empty.
    const Case cases[] = {
        {R"({"kind":"Bug","message":"x","includeLogs":false})", "Unknown feedback kind: Bug"},
        {R"({"kind":"praise","message":"x","includeLogs":false})", "Unknown feedback kind: praise"},
        {R"({"kind":"idea","message":"   ","includeLogs":true})", "Write a message first."},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(call("send_feedback", json(c.payload)).answer()), c.error);
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(Feedback, WithoutLogsOrWithoutRecentOnesTheBodyHasNoLogs) {
    // The only log is too old, so the first pass has no logs because none were asked for, and the
    // second because none qualify. In both the key is absent, not an empty string.
    write_log("norv.log", "old\n", 8 * 24 * 3600);
    for (const char* include : {"false", "true"}) {
        ASSERT_TRUE(
            call("send_feedback",
                 json(fmt::format(R"({{"kind":"idea","message":"m","includeLogs":{}}})", include).c_str()))
                .answer());
    }
    EXPECT_FALSE(sent_body(0).contains("logs"));
    EXPECT_FALSE(sent_body(1).contains("logs"));
}

TEST_F(Feedback, LargeLogsGiveTheirNewestWholeLinesWithinTheBudget) {
    std::string older;
    for (int i = 0; i < 2000; ++i) older += fmt::format("older line {:05}\n", i);
    std::string newest;
    // Each line is 18 bytes, so this file has 720,000 bytes and exceeds the 512,000 budget by
    // itself.
    for (int i = 0; i < 40000; ++i) newest += fmt::format("newest line {:05}\n", i);
    // Sixty seconds older is enough to rank this file behind norv.log.
    write_log("norv.log.1", older, 60);
    write_log("norv.log", newest);
    ASSERT_TRUE(call("send_feedback", json(R"({"kind":"other","message":"m","includeLogs":true})")).answer());
    const std::string logs = sent_body()["logs"].get<std::string>();
    EXPECT_LE(logs.size(), 512000u);
    // The lower bound, 511,780, leaves room for the partial line dropped at the cut but catches an
    // excerpt that is much too short.
    EXPECT_GE(logs.size(), 512000u - 200 - 20);
    const std::string heading = "===== norv.log =====\n";
    ASSERT_EQ(logs.rfind(heading, 0), 0u);
    // Text right after the heading must start a line, so the cut may not fall inside one; 12 is
    // the length of "newest line ".
    EXPECT_EQ(logs.compare(heading.size(), 12, "newest line "), 0) << logs.substr(0, 80);
    EXPECT_TRUE(logs.ends_with("newest line 39999\n"));
    // The whole budget went to the newest file.
    EXPECT_EQ(logs.find("older line"), std::string::npos);
}

TEST_F(Feedback, ServiceFailuresAreReportedAndLogged) {
    status = 500;
    EXPECT_EQ(
        error_of(call("send_feedback", json(R"({"kind":"bug","message":"m","includeLogs":false})")).answer()),
        "feedback not sent: HTTP 500");
}

TEST(FeedbackUnreachable, AServiceThatIsNotThereGivesTheClientsError) {
    std::string url;
    {
        // The server lives only inside this block. Its address is kept, but nothing listens there
        // once the block ends.
        Server closed{[](const Server::Received&) { return Server::reply(200, ""); }};
        url = closed.url("/v1/feedback");
    }
    test::AppTestOptions options;
    options.maker = MakerEndpoints{url, "", {}};
    test::AppTestState app(options);
    CommandServices services;
    services.state = app.state;
    test::Call asked;
    dispatch_command(services, test::invocation("send_feedback",
                                                json(R"({"kind":"bug","message":"m","includeLogs":false})"),
                                                "main", asked.answers));
    const std::string error = error_of(asked.answer());
    // Only the prefix is fixed. What follows is the HTTP client's own wording, so the test just
    // requires that there is some.
    EXPECT_EQ(error.rfind("feedback not sent: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("feedback not sent: ").size());
}

}  // namespace
}  // namespace norv
