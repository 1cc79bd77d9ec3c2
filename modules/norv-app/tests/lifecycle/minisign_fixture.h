// Release keys and signatures for the updater's tests, made by the minisign
// program as a release's signer makes them.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"

namespace norv::test {

inline std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

inline std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
    return out;
}

// Line `n` (from 0) of a text, without its line feed.
inline std::string line_of(const std::string& text, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The text with line `n` replaced.
inline std::string with_line(std::string text, int n, const std::string& line) {
    const std::string old = line_of(text, n);
    text.replace(text.find(old), old.size(), line);
    return text;
}

enum class SignatureForm { Hashed, Legacy };

// A key pair without a password in `folder`.
class MinisignKey {
public:
    MinisignKey(std::filesystem::path folder, std::string_view name)
        : public_file_(folder / (std::string(name) + ".pub")),
          secret_file_(folder / (std::string(name) + ".key")) {
        auto made = brund::test::run_program(
            {"minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()},
            {.output = brund::Stdio::null()});
        if (!made) ADD_FAILURE() << made.error();
    }

    // The whole public-key file, Base64: as the updater configuration holds it.
    std::string public_key() const { return base64(brund::test::read_file(public_file_)); }

    // The whole signature file of `file`, Base64: as a release manifest holds it.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     SignatureForm form = SignatureForm::Hashed) const {
        return base64(sign_file(file, trusted_comment, form));
    }

    // The signature file's text.
    std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                          SignatureForm form = SignatureForm::Hashed) const {
        const std::filesystem::path out = file.string() + ".minisig";
        std::vector<std::string> command = {"minisign", "-S",           "-s", secret_file_.string(),
                                            "-m",       file.string(),  "-x", out.string(),
                                            "-t",       trusted_comment};
        if (form == SignatureForm::Legacy) command.push_back("-l");
        auto signed_ = brund::test::run_program(command, {.output = brund::Stdio::null()});
        if (!signed_) ADD_FAILURE() << signed_.error();
        return brund::test::read_file(out);
    }

    const std::filesystem::path& public_file() const { return public_file_; }

private:
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
};

}  // namespace norv::test
