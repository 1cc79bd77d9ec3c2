// Names of parameterised test cases.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace brund::test {

// "<index>_<words>": the case's position, then the ASCII letters and digits of
// the case as gtest prints it, every other run of bytes one "_", at most 32
// characters of them. Unique within an instantiation, and short and printable
// in ctest's list and in --gtest_filter however raw the case's text is.
inline std::string case_name(std::size_t index, std::string_view printed) {
    constexpr std::size_t max_words = 32;
    std::string words;
    bool gap = false;
    for (char c : printed) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word) {
            gap = !words.empty();
            continue;
        }
        if (words.size() + (gap ? 2 : 1) > max_words) break;
        if (gap) words += '_';
        words += c;
        gap = false;
    }
    std::string name = std::to_string(index);
    if (!words.empty()) {
        name += '_';
        name += words;
    }
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: names every case by
// case_name.
struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        return case_name(info.index, testing::PrintToString(info.param));
    }
};

}  // namespace brund::test
