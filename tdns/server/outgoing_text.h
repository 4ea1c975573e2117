#pragma once
// A text on its way to a connection, as pieces written back to back. A text
// that goes to many connections shares its pieces among them instead of
// being copied into each one's queue.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyn::tdns {

using text_piece = std::shared_ptr<const std::string>;
using outgoing_text = std::vector<text_piece>;

inline text_piece make_piece(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Encoded middles of shared parts, by (part, where the part starts in the
// text modulo 375): the key table repeats every 125 bytes and Base64 groups
// of 3, so a part at the same place in that cycle encodes to the same bytes.
using piece_cache = std::map<std::pair<size_t, size_t>, text_piece>;

// Builds the encoded form of a message out of plain parts. The pieces put
// together are exactly encode_message of the parts put together.
class encoded_text_builder {
public:
    // Shorter shared parts are copied: a piece of their own costs more than it saves.
    static constexpr size_t min_shared = 256;

    // A part only this text holds.
    void append(const std::string& plain);
    // A part other texts hold too, under the same key in the same cache.
    void append_shared(const std::string& plain, size_t key, piece_cache& cache);
    outgoing_text finish();

private:
    void flush();

    outgoing_text pieces_;
    std::string pending_;    // plain bytes not yet encoded
    size_t pending_at_ = 0;  // their offset in the text; a multiple of 3
};

}  // namespace vyn::tdns
