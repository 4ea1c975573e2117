#include "tdns/server/outgoing_text.h"

#include "tdns/wire/message_encoding.h"

namespace vyn::tdns {

namespace {
constexpr size_t cycle = 3 * key_table_length;
}  // namespace

void encoded_text_builder::append(const std::string& plain) { pending_ += plain; }

void encoded_text_builder::append_shared(const std::string& plain, size_t key, piece_cache& cache) {
    const size_t at = pending_at_ + pending_.size();
    // Only whole Base64 groups can be shared; the bytes before the first and
    // after the last go with this text's own pieces.
    const size_t head = (3 - at % 3) % 3;
    if (plain.size() < head + min_shared) return append(plain);
    const size_t middle = (plain.size() - head) / 3 * 3;
    pending_.append(plain, 0, head);
    flush();
    text_piece& piece = cache[{key, at % cycle}];
    if (!piece) piece = make_piece(encode_stream_message(plain.substr(head, middle), at + head));
    pieces_.push_back(piece);
    pending_at_ = at + head + middle;
    pending_.assign(plain, head + middle);
}

void encoded_text_builder::flush() {
    if (pending_.empty()) return;
    pieces_.push_back(make_piece(encode_stream_message(pending_, pending_at_)));
    pending_at_ += pending_.size();
    pending_.clear();
}

outgoing_text encoded_text_builder::finish() {
    flush();
    if (pieces_.empty()) pieces_.push_back(make_piece(""));
    return std::move(pieces_);
}

}  // namespace vyn::tdns
