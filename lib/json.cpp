/*
 * Converts JSON text to Value trees and back on top of nlohmann::json. For decoding, the library's
 * event parser calls a ValueBuilder, which grows the tree on a stack of open containers and hands
 * each finished value to its parent, or makes it the root when no container is open. Encoding
 * takes two steps: to_json copies the Value into an ordered_json tree, which the library then
 * writes out. Both directions stop at the same MAX_DEPTH and report what they refuse as a failed
 * Result.
 */
#include "lib/json.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

namespace lib::json {

namespace {

using ordered_json = nlohmann::ordered_json;

// Builds the value as the reader goes, so that no second tree of the document is made.
class ValueBuilder {
public:
    Value root;
    // Set by open and parse_error just before they return false, which makes sax_parse stop and
    // return false as well.
    std::string error;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(std::int64_t i) { return add(Value(i)); }
    // The library reports whole numbers without a minus sign here. 9223372036854775807 still fits
    // and stays an integer; 9223372036854775808 becomes a double and may lose its low digits.
    bool number_unsigned(std::uint64_t u) {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Value(static_cast<std::int64_t>(u)));
        return add(Value(static_cast<double>(u)));
    }
    bool number_float(double d, const std::string&) { return add(Value(d)); }
    bool string(std::string& s) { return add(Value(std::move(s))); }
    // JSON text has no binary values; the method exists because the library's event interface
    // demands it.
    bool binary(ordered_json::binary_t&) { return add(Value()); }
    bool start_object(std::size_t) { return open(Value(Map{})); }
    // The key waits in the slot of the innermost open object until add moves it out together with
    // its value.
    bool key(std::string& k) {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() {
        // The object leaves both stacks before add runs, so that add sees its parent on top, or an
        // empty stack when this was the outermost value.
        Value obj = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        dedupe(obj.as_map());
        return add(std::move(obj));
    }
    bool start_array(std::size_t) { return open(Value(List{})); }
    bool end_array() {
        Value arr = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return add(std::move(arr));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        // The reader's own wording, without its internal error id.
        if (error.starts_with("[json.exception.")) {
            // Cuts a prefix such as "[json.exception.parse_error.101] " up to and including the
            // blank after the bracket.
            std::size_t close = error.find("] ");
            if (close != std::string::npos) error.erase(0, close + 2);
        }
        error = without_content(std::move(error));
        return false;
    }

    // The reader quotes the text it stopped in ("last read: '...'"), which may be a cut-short
    // token or password; the message keeps where the fault is and what was expected.
    static std::string without_content(std::string msg) {
        const std::size_t quoted = msg.find("; last read: '");
        if (quoted == std::string::npos) return msg;
        static constexpr std::string_view EXPECTED[] = {
            "'[', '{', or a literal", "end of input", "string literal", "number literal", "true literal",
            "false literal", "null literal", "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>",
            "<uninitialized>", "unknown token"};
        std::string tail;
        // The search runs from the end because the quoted text may itself contain "; expected ".
        // The tail, which starts 11 characters after that match, is kept only if it equals a known
        // token name, so quoted input cannot slip into the message this way.
        if (std::size_t ex = msg.rfind("; expected "); ex != std::string::npos && ex > quoted) {
            const std::string_view what = std::string_view(msg).substr(ex + 11);
            for (std::string_view known : EXPECTED)
                if (what == known) tail = msg.substr(ex);
        }
        msg.erase(quoted);
        return msg + tail;
    }

private:
    // stack_ and keys_ grow and shrink together, one entry per open container. An array has a key
    // slot too, which stays unused, so that keys_.back() belongs to stack_.back().
    std::vector<Value> stack_;
    std::vector<std::string> keys_;

    bool open(Value container) {
        // Checked before the push: 1000 containers may be open at once, and the 1001st ends the
        // parse.
        if (stack_.size() >= MAX_DEPTH) {
            error = "maximum nesting depth exceeded";
            return false;
        }
        stack_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }
    bool add(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
        } else if (stack_.back().is_list()) {
            stack_.back().as_list().push_back(std::move(v));
        } else {
            stack_.back().as_map().emplace_back(std::move(keys_.back()), std::move(v));
        }
        return true;
    }
    // A repeated key keeps its first position and its last value.
    static void dedupe(Map& m) {
        // The first pass only looks for a repeat, with views into m instead of copied keys, so an
        // object without one is left as it is. Otherwise the map is rebuilt: {"a":1,"b":2,"a":3}
        // gives a=3, b=2, as the second "a" overwrites the entry at position 0.
        if (m.size() < 2) return;
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(m.size());
        bool dup = false;
        for (std::size_t i = 0; i < m.size(); ++i)
            if (!first.emplace(m[i].first, i).second) dup = true;
        if (!dup) return;
        Map out;
        std::unordered_map<std::string, std::size_t> at;
        for (auto& [k, v] : m) {
            auto [it, fresh] = at.emplace(k, out.size());
            if (fresh)
                out.emplace_back(k, std::move(v));
            else
                out[it->second].second = std::move(v);
        }
        m = std::move(out);
    }
};

// depth is the number of containers around v. The outermost one has depth 0, so a container at
// depth 999 is the last one accepted, matching the builder's limit. A failure in a nested item is
// passed up unchanged and ends the conversion.
Result<ordered_json> to_json(const Value& v, std::size_t depth) {
    return std::visit(
        [depth](const auto& x) -> Result<ordered_json> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, None>) {
                return ordered_json(nullptr);
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                                 std::is_same_v<T, std::string>) {
                return ordered_json(x);
            } else if constexpr (std::is_same_v<T, double>) {
                // Refused here because the library would write NaN and the infinities as null
                // without an error.
                if (!std::isfinite(x)) return fail("Out of range float values are not JSON compliant");
                return ordered_json(x);
            } else if constexpr (std::is_same_v<T, List>) {
                if (depth >= MAX_DEPTH) return fail("maximum nesting depth exceeded");
                ordered_json arr = ordered_json::array();
                for (const auto& item : x) {
                    auto j = to_json(item, depth + 1);
                    if (!j) return j;
                    arr.push_back(std::move(*j));
                }
                return arr;
            } else if constexpr (std::is_same_v<T, Map>) {
                if (depth >= MAX_DEPTH) return fail("maximum nesting depth exceeded");
                ordered_json obj = ordered_json::object();
                for (const auto& [k, item] : x) {
                    auto j = to_json(item, depth + 1);
                    if (!j) return j;
                    obj[k] = std::move(*j);
                }
                return obj;
            } else {
                return fail(std::string("Object of type ") + Value(x).kind_name() + " is not JSON serializable");
            }
        },
        v.v);
}

}  // namespace

Result<Value> decode(std::string_view text) {
    ValueBuilder builder;
    bool ok = false;
    try {
        ok = ordered_json::sax_parse(text, &builder);
    } catch (const std::exception& e) {
        // Exceptions that leave the parser become an ordinary failure; ok is still false then.
        builder.error = e.what();
    }
    if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    // The explicit move is needed, since a member of a local object is not moved on return by
    // itself.
    return std::move(builder.root);
}

Result<std::string> encode(const Value& v) {
    auto j = to_json(v, 0);
    if (!j) return fail(j.error());
    try {
        return j->dump(-1, ' ', true);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace lib::json
