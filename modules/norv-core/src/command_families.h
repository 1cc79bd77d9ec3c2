// The argument tables of the front end's commands, one per family of
// commands (command_args_<family>.cpp). Each family lists the rows of its
// commands that take arguments, each command's rows together and in decoding
// order, and the names of those that take none. command_table() joins every
// family once, on first use; a command belongs to exactly one family.
#pragma once

#include <span>
#include <string_view>

#include "norv-core/command_args.h"

namespace norv::command_families {

inline constexpr bool optional = true;

struct ArgumentRow {
    std::string_view command;
    std::string_view key;
    ArgType type;
    bool optional = false;
};

struct Family {
    std::span<const ArgumentRow> arguments;
    std::span<const std::string_view> without_arguments;
};

Family ask();
Family calendar();
Family companion();
Family context();
Family dictation();
Family exports();
Family meetings();
Family models();
Family people();
Family recordings();
Family settings();
Family suite();
Family tasks();
Family templates();
Family transcripts();
Family updates();
Family webhooks();
Family windows();

}  // namespace norv::command_families
