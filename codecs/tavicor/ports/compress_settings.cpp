/*
 * Turns the compress element of a frame's metadata into a compress_settings value. A cheap scan
 * for the word comes first, then a full XML parse, then three child lookups whose text is compared
 * without regard to case or converted to a number. A child that is missing or has an unusable
 * value leaves its default in place, so only a missing element or a failed parse gives no result.
 */
#include "codecs/tavicor/ports/compress_settings.h"

#include "codecs/framework/fourcc.h"
#include "core/text/xml_helpers.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An absent child and an empty one both give an empty view; only present tells them apart. The
// view borrows the node's characters and has no terminator of its own.
std::string_view child_text(const rapidxml::xml_node<char>& parent, const char* name, bool& present) {
    const rapidxml::xml_node<char>* c = parent.first_node(name, 0, true);
    present = c != nullptr;
    if (!c) return {};
    return std::string_view(c->value(), c->value_size());
}

bool is_decimal(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // A text with no digits ends here: empty, or a lone sign such as "+", where i and the size are
    // both 1.
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// Most frames carry no settings at all: an element name cannot be escaped,
// so a text that never spells "compress" (in any case) has none.
bool names_compress(const char* text) {
    static constexpr std::string_view word = "compress";
    for (const char* p = text; *p; ++p) {
        // The scan restarts at each character, and the p[i] test keeps a partial match at the end
        // of the text from running past its terminator.
        size_t i = 0;
        while (i < word.size() && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == word[i]) ++i;
        if (i == word.size()) return true;
    }
    return false;
}

}  // namespace

std::optional<compress_settings> parse_compress_settings(const char* metadata) {
    if (metadata == nullptr || !names_compress(metadata)) return std::nullopt;
    // The full parse writes into its text, so it works on a copy, kept per
    // thread so that a frame's settings cost no allocation.
    thread_local std::string text;
    text.assign(metadata);
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(text, doc, false)) return std::nullopt;
    const rapidxml::xml_node<char>* compress = doc.first_node("compress", 0, true);
    if (compress == nullptr) return std::nullopt;

    compress_settings s;
    bool present = false;
    const std::string_view f = child_text(*compress, "FourCC", present);
    // iequals compares lengths first, so "TQC" cannot swallow "TQC2". An unknown code matches no
    // branch and names_fourcc() stays false.
    if (iequals(f, "TQC")) s.automatic_fourcc = true;
    else if (iequals(f, "TQC0")) s.fourcc = fourcc::TQC0;
    else if (iequals(f, "TQC2")) s.fourcc = fourcc::TQC2;
    else if (iequals(f, "TQC3")) s.fourcc = fourcc::TQC3;
    else if (iequals(f, "TQC7")) s.fourcc = fourcc::TQC7;

    const std::string_view q = child_text(*compress, "Q", present);
    // Any leading part of "auto" counts as automatic, such as "a" or "AUT".
    const bool automatic = !present || q.empty() ||
                           (q.size() <= 4 && iequals(q, std::string_view("auto").substr(0, q.size())));
    if (!automatic) {
        // atoi reads leading digits only: "75%" gives 75, while "high" gives 0 and "100" gives
        // 100, both outside 50..99 and so turned into -1.
        const int v = std::atoi(std::string(q).c_str());
        s.quality = (v >= 50 && v <= 99) ? v : -1;
    }

    const std::string_view v = child_text(*compress, "version", present);
    // Unlike Q, the whole text must be a number: "+3" gives 3, "3b" leaves 0.
    if (present && is_decimal(v)) s.version = std::atoi(std::string(v).c_str());
    return s;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor
