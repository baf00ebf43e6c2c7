// churnrank's history reader against the whole-text JSON reader: the same elements, the same
// picked members and the same failure message, however the text arrives in pieces.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "programs/churnrank/event_stream.hpp"

namespace {

std::string tagged(std::string_view tag, const std::string& text) {
    std::string out(tag);
    out += text;
    return out;
}

const std::vector<churnrank::Pick> PICKS = {{"a", {{"b", {}}}}, {"c", {}}};

// Elements as repr texts, or the failure message.
std::string streamed(std::string_view text, std::size_t piece, std::size_t block, bool picks) {
    std::string out;
    churnrank::ArrayStream s(picks ? PICKS : std::vector<churnrank::Pick>{},
                             [&](lib::Value&& v) { out += lib::repr(v) + "\n"; }, block);
    for (std::size_t at = 0; at < text.size(); at += piece) s.feed(text.substr(at, piece));
    auto r = s.finish();
    if (!r) return tagged("ERROR ", r.error());
    if (s.other) return tagged("OTHER ", lib::repr(*s.other));
    return out;
}

std::string whole(std::string_view text, bool picks) {
    auto v = lib::url::parse_json(text);
    if (!v) return tagged("ERROR ", v.error());
    if (!v->is_list()) return tagged("OTHER ", lib::repr(*v));
    std::string out;
    for (const auto& e : v->as_list()) out += lib::repr(picks ? churnrank::pick_members(e, PICKS) : e) + "\n";
    return out;
}

}  // namespace

// The first byte sets the piece size, the second the block size; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + data[0] % 64, block = 1 + data[1] % 128;
    const std::string_view text = zvfuzz::text(data + 2, size - 2);
    for (bool picks : {false, true}) {
        const std::string want = whole(text, picks);
        if (streamed(text, piece, block, picks) != want) std::abort();
        if (streamed(text, text.size() + 1, 256 * 1024, picks) != want) std::abort();
    }
    return 0;
}
