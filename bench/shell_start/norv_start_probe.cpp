// norv's own start with a page that reports back: the page calls one command
// once it has parsed the first snapshot, and this program answers it and
// writes "handled <arguments>" on standard output, which the start benchmark
// waits for.
#include <cstdio>
#include <string>
#include <string_view>

#include "norv-program/norv_program.h"

namespace norv::web {
const EmbeddedAssetTable& start_bench_pages();
}

int main(int argc, char** argv) {
    norv::NorvProgramOptions options;
    options.pages = &norv::web::start_bench_pages();
    options.command_handler = [](std::string_view, std::string_view, std::string_view args,
                                 norv::shell::Reply reply) {
        const std::string line = "handled " + std::string(args) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        reply.value("null");
    };
    return norv::run_norv(argc, argv, std::move(options));
}
