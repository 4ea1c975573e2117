#include "tdns/server/list_stream.h"

#include <algorithm>

#include "tdns/wire/message_encoding.h"

namespace vyn::tdns {

list_stream::list_stream(std::string head, std::vector<text_piece> entries, std::string tail, bool encoded)
    : encoded_(encoded) {
    charge_ = head.size() + tail.size() + entries.size() * sizeof(text_piece);
    parts_.reserve(entries.size() + 2);
    parts_.push_back(make_piece(std::move(head)));
    for (auto& e : entries) parts_.push_back(std::move(e));
    parts_.push_back(make_piece(std::move(tail)));
}

outgoing_text list_stream::next(size_t step) {
    outgoing_text out;
    if (!encoded_) {
        // The stored texts go out as they are.
        for (size_t taken = 0; at_ < parts_.size() && (taken == 0 || taken < step); ++at_) {
            taken += parts_[at_]->size();
            out.push_back(parts_[at_]);
        }
        return out;
    }
    // At least one whole Base64 group, so that every call makes some.
    const size_t want = std::max<size_t>(step, 3);
    while (at_ < parts_.size() && pending_.size() < want) pending_ += *parts_[at_++];
    // Base64 groups of 3: only the last part of the text may end inside one.
    const size_t whole = at_ == parts_.size() ? pending_.size() : pending_.size() / 3 * 3;
    if (whole == 0) return out;
    out.push_back(make_piece(encode_stream_message(pending_.substr(0, whole), offset_)));
    offset_ += whole;
    pending_.erase(0, whole);
    return out;
}

}  // namespace vyn::tdns
