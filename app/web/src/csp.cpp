/*
 * Prepares an HTML page for a Content-Security-Policy by giving its nonce placeholders real values
 * and building the policy header that admits them. The policy text is split into directives, the
 * page is rewritten, and the collected nonces and hashes are appended to script-src and style-src
 * before the header is joined again. Page and header belong together: a nonce in one is valid only
 * through its twin in the other.
 */
#include "norv-web/csp.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace norv::web {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Runs of white space count as one separator, and leading or trailing space yields no empty word.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) {
            ++i;
        }
        if (i > start) {
            out.emplace_back(text.substr(start, i - start));
        }
    }
    return out;
}

// Pieces without words are dropped, so "img-src *; ;" gives one directive. The first word of a
// piece is the name and the rest are its sources. Order is kept.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        std::size_t semicolon = policy.find(';');
        std::vector<std::string> parts = words(policy.substr(0, semicolon));
        if (!parts.empty()) {
            Directive directive{parts.front(), {}};
            directive.sources.assign(parts.begin() + 1, parts.end());
            directives.push_back(std::move(directive));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        policy.remove_prefix(semicolon + 1);
    }
    return directives;
}

// Replaces each occurrence of `placeholder` with its own nonce and returns
// the nonces in order.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder,
                                        const NonceSource& nonce) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    // The placeholder must not be empty, since an empty one would be found at each position and
    // the loop would not end.
    while ((at = html.find(placeholder, at)) != std::string::npos) {
        std::string value = std::to_string(nonce());
        html.replace(at, placeholder.size(), value);
        // Moves past the inserted value, so the search resumes in the page's own text.
        at += value.size();
        nonces.push_back(std::move(value));
    }
    return nonces;
}

void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            std::span<const std::string_view> hashes_a, std::span<const std::string_view> hashes_b) {
    // With nothing to add, the directive is not created either. An added script-src would replace
    // the fallback to default-src and so change the policy.
    if (nonces.empty() && hashes_a.empty() && hashes_b.empty()) {
        return;
    }
    Directive* directive = nullptr;
    for (Directive& d : directives) {
        if (d.name == name) {
            directive = &d;
            break;
        }
    }
    if (directive == nullptr) {
        directive = &directives.emplace_back(Directive{std::string(name), {}});
    }
    bool has_self = false;
    for (const std::string& source : directive->sources) {
        has_self = has_self || source == "'self'";
    }
    // A newly created directive no longer inherits from default-src, so without 'self' the page's
    // own script and style files could be blocked.
    if (!has_self) {
        directive->sources.emplace_back("'self'");
    }
    // Nonces get their CSP quoting here, while the hashes are copied as they stand and must
    // already be complete source expressions.
    for (const std::string& n : nonces) {
        directive->sources.push_back("'nonce-" + n + "'");
    }
    for (std::string_view h : hashes_a) {
        directive->sources.emplace_back(h);
    }
    for (std::string_view h : hashes_b) {
        directive->sources.emplace_back(h);
    }
}

}  // namespace

std::uint64_t random_nonce() {
    std::uint64_t value = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    // Fills the eight bytes step by step: a short read continues behind the bytes already
    // obtained, and a call interrupted by a signal is repeated.
    while (got < sizeof value) {
        ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A predictable nonce would be worse than none.
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

PreparedPage prepare_page(std::string html, std::string_view policy,
                          std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> inline_hashes, const NonceSource& nonce) {
    std::vector<Directive> directives = parse_policy(policy);
    // Both replacements must run before the header is built, because they produce the nonces it
    // lists.
    std::vector<std::string> script_nonces = replace_nonces(html, script_nonce_placeholder, nonce);
    std::vector<std::string> style_nonces = replace_nonces(html, style_nonce_placeholder, nonce);
    extend(directives, "script-src", script_nonces, script_hashes, inline_hashes);
    extend(directives, "style-src", style_nonces, {}, {});
    // Rebuilding from the parsed parts also evens out spacing: "a  b ;c" becomes "a b; c".
    std::string header;
    for (const Directive& directive : directives) {
        if (!header.empty()) {
            header += "; ";
        }
        header += directive.name;
        for (const std::string& source : directive.sources) {
            header += ' ';
            header += source;
        }
    }
    return {std::move(html), std::move(header)};
}

}  // namespace norv::web
