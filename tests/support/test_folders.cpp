#include "brund-test/test_folders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brund::test {

namespace fs = std::filesystem;

namespace {

fs::path& root() {
    static fs::path made;
    return made;
}

struct Variable {
    const char* name;
    const char* folder;
};

constexpr Variable variables[] = {
    {"HOME", "home"},          {"XDG_DATA_HOME", "xdg-data"}, {"XDG_CONFIG_HOME", "xdg-config"},
    {"NORV_DATA_DIR", "data"}, {"NORV_CONFIG_DIR", "config"}, {"BRUND_CONTAINER_DIR", "container"},
};

}  // namespace

void TestFolders::SetUp() {
    // A death test's child, started again by gtest, keeps its parent's folders
    // (it inherits the variables) and dies without a TearDown.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    std::string pattern = (fs::temp_directory_path() / "norv-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for the test folders");
    root() = pattern;
    // This is the test program's own set-up, before any test or thread runs.
    for (const Variable& v : variables) {
        const fs::path folder = root() / v.folder;
        fs::create_directory(folder);
        ::setenv(v.name, folder.c_str(), 1);
    }
}

void TestFolders::TearDown() {
    if (root().empty()) return;
    std::error_code ec;
    // Tests may leave folders without permissions behind; restore them first.
    for (auto it = fs::recursive_directory_iterator(root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root(), ec);
}

const fs::path& test_folders_root() {
    return root();
}

}  // namespace brund::test
