/*
 * Checks that call_media_folder names a call's folder "quav-" plus the SHA-256 of its uuid in hex,
 * so even a uuid with ".." in it stays directly under the recordings, and letter case matters.
 */
#include "norv-app/processing/call_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

TEST(CallHandoff, TheMediaFolderIsNamedByTheDigestOfTheUuid) {
    const fs::path recordings = "/data/recordings";
    EXPECT_EQ(call_media_folder(recordings, "abc"),
              recordings / "quav-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(call_media_folder(recordings, "../../x").parent_path(), recordings);
    EXPECT_NE(call_media_folder(recordings, "ABC"), call_media_folder(recordings, "abc"));
}

}  // namespace
}  // namespace norv
