/*
 * Checks how a thread name is cut to 15 bytes and that the cut name reaches the system. The
 * parameterized cases test the cutting alone. The later tests set names on short-lived threads,
 * read them back through pthread and check what is logged about a cut.
 */
#include "brund-support/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "brund-test/log_capture.h"

namespace {

struct NameCase {
    const char* label;
    std::string name;
    std::string expected;
};

class ThreadNameFor : public testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameFor, KeepsAtMostFifteenBytesAndWholeCharacters) {
    EXPECT_EQ(brund::thread_name_for(GetParam().name), GetParam().expected);
}

// The label becomes part of the test's name. "norv-capture-" is 13 bytes, so a two-byte character
// just fits, while a three-byte one would end at 16 and is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadNameFor,
    testing::Values(NameCase{"Empty", "", ""}, NameCase{"ShortAscii", "norv", "norv"},
                    NameCase{"ExactlyFifteen", "brund-changebus", "brund-changebus"},
                    NameCase{"LongAscii", "norv-db-integrity", "norv-db-integri"},
                    // A two-byte character ending exactly at byte 15 stays.
                    NameCase{"TwoByteEndsAtTheLimit", "norv-capture-\xC3\xA4", "norv-capture-\xC3\xA4"},
                    // Characters of two, three and four bytes across the limit go whole.
                    NameCase{"TwoByteStraddles", "norv-capture-x\xC3\xA4", "norv-capture-x"},
                    NameCase{"ThreeByteStraddles", "norv-capture-\xE2\x82\xAC", "norv-capture-"},
                    NameCase{"FourByteStraddles", "norv-capture\xF0\x9F\x8E\xA4", "norv-capture"},
                    NameCase{"CharacterAfterTheLimit", "norv-recording-\xC3\xA4", "norv-recording-"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// Uses a new thread so that the test's own thread keeps its name. The join comes before the
// return, so the write to seen is complete; it stays empty if reading the name fails.
std::string name_set_inside_a_thread(const std::string& name) {
    std::string seen;
    std::thread t([&] {
        brund::set_thread_name(name);
        char buffer[32] = {};
        if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) == 0) seen = buffer;
    });
    t.join();
    return seen;
}

TEST(SetThreadName, NamesTheCallingThreadEvenWhenTheNameIsTooLong) {
    EXPECT_EQ(name_set_inside_a_thread("brund-changebus"), "brund-changebus");
    EXPECT_EQ(name_set_inside_a_thread("norv-db-integrity"), "norv-db-integri");
    EXPECT_EQ(name_set_inside_a_thread("norv-capture-x\xC3\xA4"), "norv-capture-x");
}

// The short name logs nothing, and the second use of the long one adds no line although it comes
// from another thread, so the record of names already logged is not kept per thread.
TEST(SetThreadName, ACutIsLoggedOncePerName) {
    brund::test::LogCapture log;
    name_set_inside_a_thread("norv-short");
    name_set_inside_a_thread("norv-a-name-seen-twice");
    name_set_inside_a_thread("norv-a-name-seen-twice");
    EXPECT_EQ(log.text(),
              "[info] thread name \"norv-a-name-seen-twice\" is longer than 15 bytes; the thread is named "
              "\"norv-a-name-see\"\n");
}

}  // namespace
