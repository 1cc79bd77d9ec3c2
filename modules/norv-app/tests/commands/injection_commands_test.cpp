// "Try again" on the dictation's typing status: answered at once, the
// backend chosen afresh behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "brund-test/wait.h"
#include "dispatch_fixture.h"
#include "norv-app/injection/session_injector.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"

namespace norv {
namespace {

using test::Dispatch;

// Checks that retrying the dictation's injection runs the backend choice again. A probe that fails
// on its first call and later hands out an injector which drops its text makes the status move
// from the clipboard to a ready paste method.
class Unusable : public TextInjector {
public:
    InjectMethod method() const override { return InjectMethod::XtestPaste; }
    std::expected<void, InjectError> type_chunk(InjectionContext&, std::string_view) override { return {}; }
    std::expected<void, InjectError> type_final(InjectionContext&, std::string_view) override { return {}; }
};

TEST_F(Dispatch, RetryingTheInjectionChoosesTheBackendAfresh) {
    auto probes = std::make_shared<std::atomic<int>>(0);
    install_desktop_hooks(
        *app.state,
        {std::make_shared<MemoryClipboard>(),
         session_injector_factory(
             {{}, [probes]() -> std::expected<std::unique_ptr<TextInjector>, InjectError> {
                  // The counter is shared with the test, which reads it after the retry: call 1
                  // fails and call 2 succeeds, so a cached first result would show as a count of
                  // 1.
                  if (++*probes == 1)
                      return std::unexpected(InjectError{InjectError::Kind::Failed, "no X server: refused"});
                  return std::make_unique<Unusable>();
              }})});
    (void)choose_injection_backend(*app.state);
    EXPECT_EQ(app.state->lock_status()->dictation.injection.method, InjectMethod::Clipboard);

    // Null only says that the retry was accepted. The new choice runs on a dictation thread, so
    // the status may be read only after the wait below.
    EXPECT_EQ(value_of("retry_dictation_injection"), nullptr);
    ASSERT_TRUE(wait_dictation_threads(*app.state, std::chrono::seconds(20)));
    EXPECT_EQ(probes->load(), 2);
    const InjectionStatus status = app.state->lock_status()->dictation.injection;
    EXPECT_EQ(status.method, InjectMethod::XtestPaste);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.message, std::nullopt);
}

}  // namespace
}  // namespace norv
