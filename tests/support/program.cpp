/*
 * Starts external programs for tests and reports failures as values instead of exceptions.
 * start_program returns the running child, run_program also waits and turns an unsuccessful end
 * into a message, and make_tar_bz2 chains two such runs, tar and then bzip2.
 */
#include "brund-test/program.h"

#include "brund-support/try.h"

namespace brund::test {

std::expected<brund::Child, brund::SpawnError> start_program(const std::vector<std::string>& command,
                                                             const ProgramOptions& options) {
    brund::SpawnOptions spawn;
    // `command` must hold at least the program name, since front() on an empty vector is
    // undefined.
    spawn.program = command.front();
    spawn.lookup = brund::ProgramLookup::SearchPath;
    spawn.arguments.assign(command.begin() + 1, command.end());
    spawn.environment = options.environment;
    spawn.working_folder = options.working_folder;
    spawn.input = options.input;
    spawn.output = options.output;
    return brund::spawn(spawn);
}

std::expected<void, std::string> run_program(const std::vector<std::string>& command,
                                             const ProgramOptions& options) {
    auto child = start_program(command, options);
    if (!child) return std::unexpected(child.error().message());
    auto status = child->wait();
    if (!status)
        return std::unexpected("could not wait for " + command.front() + ": " + status.error().message());
    if (!status->success()) return std::unexpected(command.front() + " " + status->text());
    return {};
}

std::expected<void, std::string> make_tar_bz2(const std::filesystem::path& folder,
                                              const std::vector<std::string>& tar_arguments,
                                              const std::filesystem::path& archive) {
    // bzip2 names what it packs after its input: name.tar becomes name.tar.bz2.
    const std::string tar = archive.parent_path() / archive.stem();
    // For "/w/logs.tar.bz2" the stem is "logs.tar", so tar writes "/w/logs.tar". Both programs run
    // inside `folder`, so a relative archive path is resolved there.
    std::vector<std::string> command = {"tar", "-cf", tar};
    command.insert(command.end(), tar_arguments.begin(), tar_arguments.end());
    const ProgramOptions in_folder{.working_folder = folder};
    BRUND_TRY(run_program(command, in_folder));
    // -f overwrites an archive left from an earlier run. bzip2 removes the plain tar once it has
    // packed it.
    return run_program({"bzip2", "-f", tar}, in_folder);
}

}  // namespace brund::test
