// norv's start with pages and a command handler of its own: the handler
// writes "<label> <command> <arguments>" of every call on standard output
// and answers it.
#include <cstdio>
#include <string>
#include <string_view>

#include "norv-program/norv_program.h"

namespace norv::web {
const EmbeddedAssetTable& page_probe_pages();
}

int main(int argc, char** argv) {
    norv::NorvProgramOptions options;
    options.pages = &norv::web::page_probe_pages();
    options.command_handler = [](std::string_view label, std::string_view command, std::string_view args,
                                 norv::shell::Reply reply) {
        std::string line(label);
        line += ' ';
        line += command;
        line += ' ';
        line += args;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        reply.value("null");
    };
    return norv::run_norv(argc, argv, std::move(options));
}
