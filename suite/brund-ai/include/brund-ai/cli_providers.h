// Chat answers from the claude (Claude Code) and codex (Codex) command-line
// programs: one run per request, the prompt on standard input, the answer
// on standard output. Every run is bounded in time and in output.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/env.h"

namespace brund::ai {

class CliRunner {
public:
    virtual ~CliRunner() = default;
    // The program's whole standard output, or why there is none. Dropping an
    // unfinished run kills the program it started.
    virtual Task<std::expected<std::string, AiError>> run(std::string program,
                                                          std::vector<std::string> arguments,
                                                          std::optional<std::string> input) const = 0;
};

// Each of standard output and standard error is kept up to this size; a
// program that writes more is ended and the run fails with Io.
inline constexpr std::size_t cli_max_output_bytes = 16u << 20;

class ProcessCliRunner : public CliRunner {
public:
    // `working_folder` none: claude_workspace_folder at each run.
    ProcessCliRunner(Env env, std::optional<std::filesystem::path> working_folder,
                     std::chrono::milliseconds time_limit)
        : env_(std::move(env)), working_folder_(std::move(working_folder)), time_limit_(time_limit) {}

    Task<std::expected<std::string, AiError>> run(std::string program, std::vector<std::string> arguments,
                                                  std::optional<std::string> input) const override;

private:
    Env env_;
    std::optional<std::filesystem::path> working_folder_;
    std::chrono::milliseconds time_limit_;
};

// The time limits of the two programs' runs. A Claude Code run gets one too:
// a program that hangs must not stall every summary behind it.
inline constexpr std::chrono::milliseconds claude_code_time_limit{900'000};
inline constexpr std::chrono::milliseconds codex_time_limit{300'000};

// Http 127: "Could not launch Codex CLI: {detail}" for a program whose stem
// is codex (any case), else "Could not launch '{program}': {detail}. Is the
// `claude` CLI installed and on your PATH?".
AiError cli_launch_error(std::string_view program, std::string_view detail);

// One turn: its text; more: the earlier turns as "Q: "/"A: " lines under
// "Earlier in this conversation:", then the last as the follow-up question.
std::string flatten_turns(const std::vector<ChatTurn>& turns);

// "\n\nKeep your answer under approximately N words." (Claude Code) or
// "\nKeep the answer under approximately N words." (Codex), N = 3/4 of
// max_tokens, below 4096 tokens; "" from 4096 on.
std::string word_limit_line(std::uint32_t max_tokens, bool codex);

// Owns a folder and removes it with everything in it when dropped.
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ClaudeCodeProvider : public ChatProvider {
public:
    ClaudeCodeProvider(std::string program, std::string model, std::shared_ptr<const CliRunner> runner)
        : program_(std::move(program)), model_(std::move(model)), runner_(std::move(runner)) {}

    std::string display_name() const override { return model_ + " (Claude Code)"; }
    std::size_t context_char_budget() const override { return 360000; }
    Task<std::expected<std::string, AiError>> complete(ChatRequest request) const override;

    // `claude --print --strict-mcp-config --tools "" --model M --system-prompt S`,
    // the prompt on standard input; the answer trimmed (it may be empty).
    Task<std::expected<std::string, AiError>> run(std::string system, std::string prompt,
                                                  std::uint32_t max_tokens) const;

private:
    std::string program_;
    std::string model_;
    std::shared_ptr<const CliRunner> runner_;
};

class CodexCliProvider : public ChatProvider {
public:
    CodexCliProvider(Env env, std::string program, std::shared_ptr<const CliRunner> runner)
        : env_(std::move(env)), program_(std::move(program)), runner_(std::move(runner)) {}

    std::string display_name() const override { return "Codex CLI"; }
    std::size_t context_char_budget() const override { return 16000; }
    Task<std::expected<std::string, AiError>> complete(ChatRequest request) const override;

    // `codex exec` read-only in a fresh "brund-codex-<uuid>" folder of the
    // temporary folder (removed afterwards), with an output schema file when
    // `schema` is given; EmptyResponse for a blank answer.
    Task<std::expected<std::string, AiError>> run(std::string system, std::string prompt,
                                                  std::optional<std::string> schema,
                                                  std::uint32_t max_tokens) const;

    // The arguments after "codex" for a run in `folder`.
    static std::vector<std::string> arguments(const std::filesystem::path& folder,
                                              const std::optional<std::filesystem::path>& schema_file);

private:
    Env env_;
    std::string program_;
    std::shared_ptr<const CliRunner> runner_;
};

// "codex" with a runner in the temporary folder limited to 300 seconds.
std::shared_ptr<CodexCliProvider> codex_cli_provider(const Env& env);
// "claude" with `model` and a runner in the Claude Code working folder.
std::shared_ptr<ClaudeCodeProvider> claude_code_provider(const Env& env, std::string model);

}  // namespace brund::ai
