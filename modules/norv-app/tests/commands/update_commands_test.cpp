// The update section's commands and the release notes' media, called as
// the pages call them: the refusals before any endpoint is asked, the media
// name rules, the size limit and the cache, against a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/lifecycle/update_control.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Server = brund::test::ScriptedHttpServer;
using test::error_of;
using test::json;

// Held in one place because three answers must carry exactly this text: the message of a check,
// the error of an installation or download, and the notice of the status.
const std::string no_in_app =
    "norv does not update itself on this system. New versions come as an installer or through your package "
    "manager.";

// Builds the test environment from the given variables, which is how each fixture below chooses
// the kind of run it stands for.
test::AppTestOptions with_env(brund::Env::Variables variables) {
    test::AppTestOptions options;
    options.env = brund::Env::for_test(std::move(variables));
    return options;
}

class Updates : public test::Dispatch {
protected:
    // The variables must be passed to the constructor because the app reads its environment from
    // the options it is built with. Derived fixtures hand theirs up through here.
    explicit Updates(brund::Env::Variables variables = {}) : test::Dispatch(with_env(std::move(variables))) {}
};

TEST_F(Updates, WithoutAnInAppUpdaterNoEndpointIsAskedAndNothingInstalls) {
    // A check without an updater is a normal answer with a message, whereas an installation is an
    // error with the same text.
    EXPECT_EQ(value_of("check_for_updates"),
              (brund::json::Value{
                  {"available", false}, {"version", nullptr}, {"notes", nullptr}, {"message", no_in_app}}));
    EXPECT_EQ(error_of(call("install_update").answer()), no_in_app);
}

class HermeticUpdates : public Updates {
protected:
    // The permission for hardware is set and the one for system effects is not. One of the two
    // does not lift the hermetic refusal.
    HermeticUpdates() : Updates({{"BRUND_HERMETIC", "1"}, {"BRUND_ALLOW_HARDWARE", "1"}}) {}
};

TEST_F(HermeticUpdates, AHermeticRunIsRefusedBeforeAnyOtherCheck) {
    const std::string refused =
        "refused: this is a hermetic run (BRUND_HERMETIC is set); a deliberate manual run sets both "
        "BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1";
    // This run has no updater either, yet the answer is the hermetic refusal and not no_in_app, so
    // the hermetic check comes first.
    EXPECT_EQ(error_of(call("check_for_updates").answer()), refused);
    // Gives the installation a second reason to fail. The answer below must still be the hermetic
    // one and not the message about a running recording.
    app.state->lock_status()->recording.state = RecordingState::Recording;
    EXPECT_EQ(error_of(call("install_update").answer()), refused);
}

// An AppImage run with an updater configured.
class SelfUpdating : public Updates {
protected:
    SelfUpdating() : Updates({{"APPIMAGE", "/opt/norv.AppImage"}}) {
        PluginSettings plugins;
        plugins["updater"] =
            brund::json::Value{{"pubkey", "a key"}, {"endpoints", {"https://127.0.0.1:9/u"}}};
        // The control is put together by hand with default download parts, while ConfiguredUpdates
        // gets a complete one from update_control_for.
        auto control = std::make_shared<UpdateControl>();
        control->app = update_app_for(app.state, plugins);
        control->downloads =
            std::make_shared<updater::UpdateDownloads>(app.state->env, updater::UpdateDownloadParts{});
        // Has to happen before a test calls a command, since the commands find the updater through
        // the app state.
        app.state->set_update_control(control);
    }
};

TEST_F(SelfUpdating, AnInstallationWaitsForTheRecordingOrTheProcessing) {
    app.state->lock_status()->recording.state = RecordingState::Recording;
    EXPECT_EQ(error_of(call("install_update").answer()),
              "A recording is running. Stop it first \u2014 norv restarts to finish the update.");
    // Back to Idle, so that the meeting being processed is the one remaining reason to refuse.
    app.state->lock_status()->recording.state = RecordingState::Idle;
    app.state->lock_status()->processing_meeting_id = 3;
    EXPECT_EQ(error_of(call("install_update").answer()),
              "norv is still processing a meeting. Wait until it is done \u2014 norv restarts to finish the "
              "update.");
    // Both refusals came before the download was started, so its state has not moved.
    EXPECT_EQ(app.state->update_control()->downloads->state_text(), "Idle");
}

// The status the settings page asks for, and the download, as each kind of
// run answers them: nothing set up, a hermetic run, an AppImage run with an
// updater whose endpoint is not there.
TEST_F(Updates, WithoutAnUpdaterTheStatusAndTheDownloadSayNorvDoesNotUpdateItself) {
    // A found update is set although this run has no updater. The status must hide it and answer
    // null for both the version and the notes.
    set_pending_update(PendingUpdate{"9.9.9", "notes"});
    EXPECT_EQ(value_of("updater_status"), (brund::json::Value{{"channel", "none"},
                                                              {"canCheckForUpdates", false},
                                                              {"updateAvailable", nullptr},
                                                              {"updateNotes", nullptr},
                                                              {"notice", no_in_app}}));
    // The pending update is set through a free function and not through this test's app, so it is
    // cleared here to keep 9.9.9 out of later tests in the same process.
    set_pending_update(std::nullopt);
    EXPECT_EQ(error_of(call("download_update").answer()), no_in_app);
}

TEST_F(HermeticUpdates, TheDownloadIsRefusedWhileTheStatusStillAnswers) {
    EXPECT_EQ(error_of(call("download_update").answer()),
              "refused: this is a hermetic run (BRUND_HERMETIC is set); a deliberate manual run sets both "
              "BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1");
    // Asking for the status has no outside effect, so it is answered in a hermetic run too, with
    // no channel to update through.
    EXPECT_EQ(value_of("updater_status")["channel"], "none");
}

class ConfiguredUpdates : public Updates {
protected:
    ConfiguredUpdates()
        : Updates({{"APPIMAGE", ""}, {"BRUND_ALLOW_HARDWARE", "1"}, {"BRUND_ALLOW_SYSTEM_EFFECTS", "1"}}) {
        PluginSettings plugins;
        // The doubled braces in the endpoint are literal here, since this string does not pass
        // through fmt. They are the updater's own placeholders for the target and the current
        // version.
        plugins["updater"] = brund::json::Value{
            {"pubkey", "a key"}, {"endpoints", {"https://127.0.0.1:9/{{target}}/{{current_version}}"}}};
        app.state->set_update_control(update_control_for(app.state, plugins));
    }
    // Clears the found update even when a test ends early on a failed assertion, because the value
    // is not tied to one app.
    ~ConfiguredUpdates() override { set_pending_update(std::nullopt); }
};

TEST_F(ConfiguredUpdates, TheStatusShowsTheFoundUpdateAndAFailedCheckEndsTheDownload) {
    set_pending_update(PendingUpdate{"9.9.9", std::nullopt});
    EXPECT_EQ(value_of("updater_status"), (brund::json::Value{{"channel", "inApp"},
                                                              {"canCheckForUpdates", true},
                                                              {"updateAvailable", "9.9.9"},
                                                              {"updateNotes", nullptr},
                                                              {"notice", nullptr}}));
    // The download begins with a check of its own, and that fails because nothing answers at the
    // endpoint. The test compares the beginning of the message, as the rest depends on the
    // transport error.
    const std::string failed = error_of(call("download_update").answer());
    EXPECT_TRUE(failed.starts_with("Could not check for updates: ")) << failed;
    // The failed attempt must not leave the download marked as running.
    EXPECT_EQ(app.state->update_control()->downloads->state_text(), "Idle");
    // A failed check keeps what the last good one found.
    EXPECT_EQ(value_of("updater_status")["updateAvailable"], "9.9.9");
}

// The media server of the test, and a cache folder of its own.
struct MediaServer {
    // Matches the full request path, so a wrong version, a changed letter case or a doubled slash
    // ends in the 404 at the bottom. The sizes sit around a limit of 8 MiB, or 8388608 bytes:
    // exact.png has just that many, over.png and declared.png one more.
    static Server::Answer answer(const Server::Received& request) {
        if (request.target == "/whatsnew/norv/1.2.0/intro.MP4") return Server::reply(200, "mp4 bytes");
        if (request.target == "/whatsnew/norv/1.3.0/shot.png") return Server::reply(200, "png bytes");
        if (request.target == "/whatsnew/norv/2.0.0/exact.png")
            return Server::streamed(200, {std::string(8 * 1024 * 1024, 'x')});
        // Sent in two pieces, 4 MiB and 4 MiB plus one byte. Neither is over the limit alone, so
        // the reader has to add up what it has received.
        if (request.target == "/whatsnew/norv/2.0.0/over.png")
            return Server::streamed(
                200, {std::string(4 * 1024 * 1024, 'x'), std::string(4 * 1024 * 1024 + 1, 'y')});
        if (request.target == "/whatsnew/norv/2.0.0/declared.png")
            return Server::reply(200, std::string(8 * 1024 * 1024 + 1, 'z'));
        return Server::reply(404, "not here");
    }
    // Declared before the server and therefore destroyed after it, so the folder still exists
    // while the server shuts down.
    brund::test::TempDir cache;
    Server server{answer};
};

test::AppTestOptions media_options(const MediaServer& media) {
    test::AppTestOptions options = with_env({{"XDG_CACHE_HOME", media.cache.path().string()}});
    // The base address carries the port the server was given, so the server must be running before
    // the options are made.
    options.maker = MakerEndpoints{"", media.server.url("/whatsnew/"), {}};
    return options;
}

// The order of the bases matters. MediaServer is built first because media_options reads its cache
// path and server port while Dispatch is being constructed; with the bases swapped it would read
// members that do not exist yet. Destruction runs the other way, so the app goes before its server
// and folder.
class Media : public MediaServer, public test::Dispatch {
protected:
    Media() : test::Dispatch(media_options(*this)) {}

    CommandAnswer media(const std::string& version, const std::string& file) {
        return call("whats_new_media",
                    json(fmt::format(R"({{"version":"{}","file":"{}"}})", version, file).c_str()))
            .answer();
    }
    // Spells out the place in the cache independently of the command. An empty file name gives the
    // folder of the version itself.
    fs::path cached(const std::string& version, const std::string& file) const {
        return cache.path() / "app.norv.desktop" / "whatsnew" / "norv" / version / file;
    }
};

TEST_F(Media, NamesAreCheckedBeforeAnythingIsFetchedOrWritten) {
    struct Case {
        std::string version;
        std::string file;
    };
    // The versions fail on an empty part, a lacking dot or a slash; the files on their ending, an
    // empty stem, a path or a blank. The last two are about length: 61 letters plus ".png" and 63
    // digits plus ".2" both make 65 characters.
    const Case refused[] = {
        {"1..2", "intro.png"},
        {".1", "intro.png"},
        {"12", "intro.png"},
        {"1.2/../..", "intro.png"},
        {"1.2.0", "intro.mov"},
        {"1.2.0", ".png"},
        {"1.2.0", "../x.png"},
        {"1.2.0", "a b.png"},
        {"1.2.0", std::string(61, 'a') + ".png"},
        {std::string(63, '1') + ".2", "a.png"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(error_of(media(c.version, c.file)),
                  fmt::format("invalid media name norv/{}/{}", c.version, c.file))
            << c.version << " " << c.file;
    }
    EXPECT_EQ(server.request_count(), 0);
    // Not even the app's folder was created, so the check comes before the cache is prepared as
    // well as before the request.
    EXPECT_FALSE(fs::exists(cache.path() / "app.norv.desktop"));
}

TEST_F(Media, AFileIsFetchedOnceThenServedFromTheCacheOfItsVersionAlone) {
    EXPECT_EQ(media("1.2.0", "intro.MP4"), CommandAnswer("mp4 bytes"));
    EXPECT_EQ(media("1.2.0", "intro.MP4"), CommandAnswer("mp4 bytes"));
    // Two answers, one request: the second came from the cache.
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_TRUE(fs::exists(cached("1.2.0", "intro.MP4")));
    // No partial file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(cached("1.2.0", "intro.part")));

    EXPECT_EQ(media("1.3.0", "shot.png"), CommandAnswer("png bytes"));
    // Fetching a file of 1.3.0 removed the whole folder of 1.2.0, so the cache holds one version
    // at a time.
    EXPECT_FALSE(fs::exists(cached("1.2.0", "")));
    EXPECT_TRUE(fs::exists(cached("1.3.0", "shot.png")));
}

TEST_F(Media, TheSizeLimitHoldsWhateverLengthIsDeclared) {
    auto exact = media("2.0.0", "exact.png");
    ASSERT_TRUE(exact) << exact.error();
    // A file of exactly the limit is accepted; the limit is the largest size allowed, not the
    // first one refused.
    EXPECT_EQ(exact->size(), 8u * 1024 * 1024);
    // No length declared: the body itself is cut off at the limit.
    EXPECT_EQ(error_of(media("2.0.0", "over.png")), "media file too large");
    EXPECT_EQ(error_of(media("2.0.0", "declared.png")), "media file too large");
    // A file that was refused for its size leaves nothing in the cache, so it cannot be served
    // from there later.
    EXPECT_FALSE(fs::exists(cached("2.0.0", "over.png")));
    EXPECT_FALSE(fs::exists(cached("2.0.0", "declared.png")));
    EXPECT_EQ(error_of(media("2.0.0", "missing.png")), "media request answered 404");
}

TEST(MediaUnreachable, AServerThatIsNotThereIsARequestFailure) {
    brund::test::TempDir cache;
    test::AppTestOptions options = with_env({{"XDG_CACHE_HOME", cache.path().string()}});
    // A port nobody listens on: the server's, after it closed.
    std::string base;
    {
        // Lives until the end of this block. Its address is kept in base, and the port is closed
        // by the time the command uses it.
        Server closed{[](const Server::Received&) { return Server::reply(200, ""); }};
        base = closed.url("/whatsnew");
    }
    options.maker = MakerEndpoints{"", base, {}};
    // Built without the Dispatch fixture because the options depend on the closed server's port.
    // The services and the call are therefore set up by hand below.
    test::AppTestState app(options);
    CommandServices services;
    services.state = app.state;
    test::Call asked;
    dispatch_command(
        services, test::invocation("whats_new_media", json(R"({"version":"1.0.0","file":"a.png"})"), "main",
                                   asked.answers));
    auto answered = asked.answer();
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for
    // the prefix. The text after it comes from the transport.
    EXPECT_EQ(error_of(answered).rfind("media request failed: ", 0), 0u) << error_of(answered);
}

}  // namespace
}  // namespace norv
