// Finding a page's command by name, over all names of the table, beside a
// hash map of the same names; and a whole typical call's match and argument
// decode. Names are copied first, so no lookup can compare pointers.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brund-json/json.h"
#include "norv-app/commands/dispatch.h"
#include "norv-core/command_args.h"

namespace {

std::vector<std::string> all_names() {
    std::vector<std::string> names;
    for (const auto& entry : norv::command_entries()) names.emplace_back(entry.name);
    return names;
}

void table_match(benchmark::State& state) {
    const auto names = all_names();
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(norv::find_command_entry(name));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(table_match);

void hash_map_match(benchmark::State& state) {
    const auto names = all_names();
    std::unordered_map<std::string_view, const norv::CommandEntry*> map;
    for (const auto& entry : norv::command_entries()) map.emplace(entry.name, &entry);
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(map.find(name));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(hash_map_match);

// Every name with an empty argument object: the match, then the decode up
// to the first missing key (or the end for commands without arguments).
void match_and_decode_all(benchmark::State& state) {
    const auto names = all_names();
    const norv::InvocationPayload payload = brund::json::Value::object();
    for (auto _ : state) {
        for (const auto& name : names) {
            benchmark::DoNotOptimize(norv::find_command_entry(name));
            benchmark::DoNotOptimize(norv::decode_arguments(*norv::find_command(name), payload));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(match_and_decode_all);

void match_and_decode_meeting_detail(benchmark::State& state) {
    const std::string name = "get_meeting_detail";
    const norv::InvocationPayload payload = brund::json::Value{{"meetingId", 42}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(norv::find_command_entry(name));
        benchmark::DoNotOptimize(norv::decode_arguments(*norv::find_command(name), payload));
    }
}
BENCHMARK(match_and_decode_meeting_detail);

}  // namespace
