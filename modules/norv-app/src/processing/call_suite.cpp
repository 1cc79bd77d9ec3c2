/*
 * Implements the call suite over a shared container folder, passing each request on to the
 * norv-brund functions and turning their errors into processing failures. Events are published and
 * drained through one ingestor, opened at construction and kept as long as the suite.
 */
#include "norv-app/processing/call_suite.h"

#include <utility>

#include "norv-brund/call_handoff_read.h"
#include "norv-brund/call_recap_feed.h"
#include "norv-brund/handoff_folders.h"
#include "norv-brund/suite_catalog.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

class ContainerCallSuite final : public CallSuite {
public:
    // The ingestor is opened with the member container_, since the parameter has been moved from
    // by then.
    ContainerCallSuite(const brund::Env& env, fs::path container)
        : env_(env), container_(std::move(container)), ingestor_(recap_cursor_open(env, container_)) {}

    fs::path container() const override { return container_; }

    ProcessingResult<CallHandoff> read_manifest(const fs::path& handoff_dir) override {
        auto read = recap_manifest_read(handoff_dir);
        if (!read) return processing_failure(read.error().message());
        return std::move(*read);
    }

    ProcessingResult<void> publish_call_processed(std::string_view call_id) override {
        auto published = norv::call_processed_publish(ingestor_, call_id);
        if (!published) return processing_failure(std::move(published.error()));
        return {};
    }

    // A call's meeting carries the call id as its uuid; the meeting's node
    // is published before this runs, so the assignment has a node to mark.
    ProcessingResult<void> assign_meeting_engagement(std::string_view meeting_uuid,
                                                     const std::string& engagement_id) override {
        // The norv:: prefix is needed: inside the class the plain name finds this method and hides
        // the free function.
        auto assigned = norv::assign_meeting_engagement(env_, container_, meeting_uuid, engagement_id);
        if (!assigned) return processing_failure(assigned.error().message());
        return {};
    }

    std::vector<std::string> poll_call_events() override {
        // Draining yields call ids; each is replaced in place by its hand-off name, so count and
        // order stay the same.
        std::vector<std::string> ids = call_recap_drain(ingestor_);
        for (std::string& id : ids) id = call_handoff_name(container_, id);
        return ids;
    }

private:
    // Members are initialised in declaration order, so container_ must stay above ingestor_, which
    // is built from it.
    const brund::Env env_;
    const fs::path container_;
    const CallRecapIngestor ingestor_;
};

}  // namespace

std::shared_ptr<CallSuite> make_call_suite(const brund::Env& env, fs::path container) {
    return std::make_shared<ContainerCallSuite>(env, std::move(container));
}

}  // namespace norv
