// Writes the front end's files as a C++ source of one EmbeddedAssetTable:
// every file below the folder Brotli-compressed, the SHA-256 of every script
// for the page's content security policy, the inline-script hashes of every
// HTML file and the perfect-hash slots of the keys.
//
//   norv-embed-assets FOLDER OUTPUT.cpp DEPFILE FUNCTION
//
// FUNCTION is the name of the function in norv::web that returns the table.
// DEPFILE lists every file read, so the build runs again when one changes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "norv-web/asset_table.h"
#include "norv-web/perfect_hash.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string plain;
    std::string compressed;
    bool script = false;
    bool html = false;
    std::vector<std::string> inline_hashes;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "norv-embed-assets: " << message << '\n';
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        fail("SHA-256 is not available");
    }
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(size));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

std::string brotli(std::string_view plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) {
        size = plain.size() + 1024;
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        fail("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - std::min(at, text.size()) < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) {
            return false;
        }
    }
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_void_element(std::string_view name) {
    for (std::string_view v : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                               "source", "track", "wbr"}) {
        if (name == v) {
            return true;
        }
    }
    return false;
}

// The page as the shell serves it, in the form an HTML parser writes it out
// again: "<!DOCTYPE html>", the doctype and the opening tags of html and
// head on one line, attributes written without a value with an explicit
// empty one (crossorigin=""), no "/" closing a void element; the rest as
// written. Inline scripts (a script element without src and with content)
// are hashed.
std::string rewrite_html(std::string_view html, std::vector<std::string>& inline_hashes) {
    std::string out;
    std::size_t i = 0;
    // White space before the html and head elements is no part of the
    // document; from the first element inside html on it is.
    bool before_head = true;
    auto skip_space = [&] {
        while (i < html.size() && is_space(html[i])) {
            ++i;
        }
    };
    skip_space();
    while (i < html.size()) {
        if (starts_with_nocase(html, i, "<!doctype")) {
            std::size_t end = html.find('>', i);
            end = end == std::string_view::npos ? html.size() : end + 1;
            std::string_view rest = html.substr(i + 9, end - i - 10);
            while (!rest.empty() && is_space(rest.front())) {
                rest.remove_prefix(1);
            }
            out += "<!DOCTYPE ";
            out += rest;
            out += '>';
            i = end;
            if (before_head) {
                skip_space();
            }
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", i + 4);
            end = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        if (html[i] != '<' || i + 1 >= html.size() ||
            !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            out.push_back(html[i++]);
            continue;
        }
        // An opening tag: name, then attributes up to ">".
        std::size_t j = i + 1;
        while (j < html.size() && !is_space(html[j]) && html[j] != '>' && html[j] != '/') {
            ++j;
        }
        std::string name(html.substr(i + 1, j - i - 1));
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        out.append(html.substr(i, j - i));
        bool has_src = false;
        bool after_unquoted_value = false;
        while (j < html.size() && html[j] != '>') {
            if (is_space(html[j]) || html[j] == '/') {
                out.push_back(html[j++]);
                continue;
            }
            after_unquoted_value = false;
            std::size_t name_end = j;
            while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '=' &&
                   html[name_end] != '>' && html[name_end] != '/') {
                ++name_end;
            }
            std::string attribute(html.substr(j, name_end - j));
            std::ranges::transform(attribute, attribute.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
            has_src = has_src || attribute == "src";
            out.append(html.substr(j, name_end - j));
            std::size_t k = name_end;
            while (k < html.size() && is_space(html[k])) {
                ++k;
            }
            if (k >= html.size() || html[k] != '=') {
                out.append("=\"\"");
                j = name_end;
                continue;
            }
            ++k;
            while (k < html.size() && is_space(html[k])) {
                ++k;
            }
            std::size_t value_end = k;
            if (k < html.size() && (html[k] == '"' || html[k] == '\'')) {
                value_end = html.find(html[k], k + 1);
                value_end = value_end == std::string_view::npos ? html.size() : value_end + 1;
            } else {
                while (value_end < html.size() && !is_space(html[value_end]) && html[value_end] != '>') {
                    ++value_end;
                }
                after_unquoted_value = true;
            }
            out.append(html.substr(name_end, value_end - name_end));
            j = value_end;
        }
        if (is_void_element(name) && !after_unquoted_value) {
            while (!out.empty() && (is_space(out.back()) || out.back() == '/')) {
                out.pop_back();
            }
        }
        if (j < html.size()) {
            out.push_back(html[j++]);
        }
        i = j;
        if (before_head && name == "html") {
            skip_space();
        }
        before_head = before_head && name == "html";
        if (name == "script" || name == "style") {
            // Raw text up to the closing tag.
            std::size_t end = i;
            while (end < html.size() && !starts_with_nocase(html, end, "</" + name)) {
                ++end;
            }
            std::string_view text = html.substr(i, end - i);
            if (name == "script" && !has_src && !text.empty()) {
                inline_hashes.push_back(sha256_source(text));
            }
            out.append(text);
            i = end;
        }
    }
    return out;
}

std::string extension_of(const std::string& key) {
    std::string ext = fs::path(key).extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '\'' || c == '+' ||
            c == '=' || c == ' ') {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    return out + "\"";
}

std::string depfile_path(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') {
            out.push_back('\\');
        } else if (c == '$') {
            out.push_back('$');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fail("usage: norv-embed-assets FOLDER OUTPUT.cpp DEPFILE FUNCTION");
    }
    fs::path folder = argv[1];
    std::string output = argv[2];
    std::string depfile = argv[3];
    std::string function = argv[4];

    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fail("no front-end folder at " + folder.string());
    }
    std::vector<Entry> entries;
    std::vector<std::string> inputs;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        Entry entry;
        // Appended rather than "/" + …: GCC 12 at -O3 reports a false overlap
        // in the inlined insert (-Wrestrict), which fails the Release build.
        entry.key = "/";
        entry.key += fs::relative(it->path(), folder).generic_string();
        entry.plain = read_all(it->path());
        inputs.push_back(fs::absolute(it->path()).string());
        std::string ext = extension_of(entry.key);
        entry.script = ext == ".js" || ext == ".mjs";
        entry.html = ext == ".html" || ext == ".htm";
        if (entry.html) {
            entry.plain = rewrite_html(entry.plain, entry.inline_hashes);
        }
        entries.push_back(std::move(entry));
    }
    if (error) {
        fail("cannot list " + folder.string() + ": " + error.message());
    }
    if (entries.empty() || entries.size() >= norv::web::empty_asset_slot) {
        fail("the front-end folder " + folder.string() + " must hold 1 to 65534 files");
    }
    std::ranges::sort(entries, {}, &Entry::key);

    std::vector<std::string_view> keys;
    for (const Entry& entry : entries) {
        keys.push_back(entry.key);
    }
    std::optional<norv::web::PerfectHash> hash = norv::web::build_perfect_hash(keys);
    if (!hash) {
        fail("no perfect hash found for the keys");
    }

    std::ostringstream cpp;
    cpp << "// Made by norv-embed-assets from " << folder.generic_string()
        << "; do not edit.\n#include \"norv-web/asset_table.h\"\n\nnamespace norv::web {\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.compressed = brotli(entry.plain);
        cpp << "// " << cpp_string(entry.key) << ": " << entry.plain.size() << " bytes\n";
        cpp << "alignas(16) constexpr unsigned char data_" << i << "[] = {";
        for (std::size_t k = 0; k < entry.compressed.size(); ++k) {
            if (k % 24 == 0) {
                cpp << "\n";
            }
            cpp << static_cast<unsigned>(static_cast<unsigned char>(entry.compressed[k])) << ',';
        }
        cpp << "\n};\n";
    }
    cpp << "constexpr EmbeddedAsset entries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        cpp << "    {" << cpp_string(entries[i].key) << ", data_" << i << ", " << entries[i].plain.size()
            << "},\n";
    }
    cpp << "};\nconstexpr std::uint32_t displacements[] = {";
    for (std::uint32_t d : hash->displacements) {
        cpp << d << ',';
    }
    cpp << "};\nconstexpr std::uint16_t slots[] = {";
    for (std::uint16_t s : hash->slots) {
        cpp << s << ',';
    }
    cpp << "};\nconstexpr std::string_view script_hashes[] = {\n";
    std::size_t script_count = 0;
    for (const Entry& entry : entries) {
        if (entry.script) {
            cpp << "    " << cpp_string(sha256_source(entry.plain)) << ",\n";
            ++script_count;
        }
    }
    if (script_count == 0) {
        cpp << "    \"\",\n";
    }
    cpp << "};\n";
    std::size_t html_count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].html) {
            continue;
        }
        ++html_count;
        cpp << "constexpr std::string_view inline_" << i << "[] = {";
        for (const std::string& h : entries[i].inline_hashes) {
            cpp << cpp_string(h) << ", ";
        }
        cpp << "\"\"};\n";
    }
    cpp << "constexpr InlineScriptHashes inline_hashes[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].html) {
            cpp << "    {" << cpp_string(entries[i].key) << ", std::span(inline_" << i << ", "
                << entries[i].inline_hashes.size() << ")},\n";
        }
    }
    if (html_count == 0) {
        cpp << "    {\"\", {}},\n";
    }
    cpp << "};\n}  // namespace\n\nconst EmbeddedAssetTable& " << function
        << "() {\n    static constexpr EmbeddedAssetTable table{\n        entries,\n        " << hash->seed
        << "ULL,\n        displacements,\n        slots,\n        std::span(script_hashes, " << script_count
        << "),\n        std::span(inline_hashes, " << html_count
        << "),\n    };\n    return table;\n}\n\n}  // namespace norv::web\n";

    std::string text = cpp.str();
    std::string old;
    if (fs::exists(output, error)) {
        old = read_all(output);
    }
    if (old != text) {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            fail("cannot write " + output);
        }
    }
    std::ofstream dep(depfile, std::ios::trunc);
    dep << depfile_path(output) << ':';
    for (const std::string& input : inputs) {
        dep << " \\\n  " << depfile_path(input);
    }
    dep << '\n';
    return dep ? 0 : 1;
}
