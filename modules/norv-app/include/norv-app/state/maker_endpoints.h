// The maker's own services that the program talks to besides updates: the
// feedback endpoint and the base address of the release notes' media. Both
// are build settings (NORV_FEEDBACK_ENDPOINT, NORV_WHATS_NEW_ENDPOINT); tests
// point them at loopback servers of their own.
#pragma once

#include <filesystem>
#include <string>

namespace norv {

struct MakerEndpoints {
    std::string feedback_url;    // ends in "/v1/feedback"
    std::string whats_new_base;  // ends in "/whatsnew"
    // Tests only: the authority the servers are verified against; empty:
    // the system's.
    std::filesystem::path trusted_ca_file;
};

// The addresses this build was made with.
MakerEndpoints default_maker_endpoints();

}  // namespace norv
