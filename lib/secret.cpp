#include "lib/secret.hpp"

#include <algorithm>
#include <vector>

namespace lib::secret {

namespace {

// Longest first, so that a secret holding a shorter one is masked whole.
std::vector<std::string>& registry() {
    static std::vector<std::string> secrets;
    return secrets;
}

void keep(std::string form) {
    if (form.empty()) return;
    auto& secrets = registry();
    if (std::find(secrets.begin(), secrets.end(), form) != secrets.end()) return;
    auto at =
        std::find_if(secrets.begin(), secrets.end(), [&](const std::string& s) { return s.size() < form.size(); });
    secrets.insert(at, std::move(form));
}

constexpr char HEX[] = "0123456789ABCDEF";

// As a form field carries it: unreserved bytes stay, a space is "+", the rest "%XX".
std::string form_encoded(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// As a JSON text carries it, with the escapes a server may write.
std::string json_escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '/') {
            out += "\\/";
        } else if (c < 0x20) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Length of the text at `i` that spells `secret`, or 0. A line feed of the secret matches CR
// LF too: the output sink writes both as a line feed.
size_t match_at(std::string_view text, size_t i, std::string_view secret) {
    size_t j = i;
    for (char c : secret) {
        if (j < text.size() && text[j] == c)
            ++j;
        else if (c == '\n' && j + 1 < text.size() && text[j] == '\r' && text[j + 1] == '\n')
            j += 2;
        else
            return 0;
    }
    return j - i;
}

}  // namespace

void add(std::string_view secret) {
    if (secret.empty()) return;
    keep(std::string(secret));
    keep(form_encoded(secret));
    keep(json_escaped(secret));
}

std::string mask(std::string_view text) {
    const auto& secrets = registry();
    if (secrets.empty() || text.size() < MIN_MASKED) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t hit = 0;
        for (const auto& s : secrets) {
            if (s.size() < MIN_MASKED) break;
            if ((hit = match_at(text, i, s))) break;
        }
        if (hit) {
            out += MASK;
            i += hit;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool holds_secret(std::string_view text) {
    for (const auto& s : registry())
        if (text.find(s) != std::string_view::npos) return true;
    return false;
}

void clear() {
    registry().clear();
}

}  // namespace lib::secret
