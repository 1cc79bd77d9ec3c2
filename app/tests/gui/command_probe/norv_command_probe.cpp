// norv's start with the program's own command dispatcher and pages of the
// probe's: every call the windows make is written as "<label> <command>
// <arguments>" on standard output, then handed to the dispatcher.
#include <cstdio>
#include <string>
#include <string_view>

#include "norv-program/norv_program.h"

namespace norv::web {
const EmbeddedAssetTable& command_probe_pages();
}

int main(int argc, char** argv) {
    norv::NorvProgramOptions options;
    options.pages = &norv::web::command_probe_pages();
    options.wrap_command_handler = [](norv::shell::CommandHandler own) -> norv::shell::CommandHandler {
        return [own = std::move(own)](std::string_view label, std::string_view command, std::string_view args,
                                      norv::shell::Reply reply) {
            std::string line(label);
            line += ' ';
            line += command;
            line += ' ';
            line += args;
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            own(label, command, args, std::move(reply));
        };
    };
    return norv::run_norv(argc, argv, std::move(options));
}
