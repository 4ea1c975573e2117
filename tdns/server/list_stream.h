#pragma once
// A whole list of endpoints on its way to one connection, made a piece at a
// time as the connection takes it. The list is fixed when it is asked for
// (its entries are the stored texts themselves, shared, not copied), so a
// long list costs a pointer per entry until it goes out, however large.
#include <cstddef>
#include <vector>

#include "tdns/server/outgoing_text.h"

namespace vyn::tdns {

class list_stream {
public:
    // head, entries, tail: the list's text; encoded: as the clients'
    // encoded messages, else as it is.
    list_stream(std::string head, std::vector<text_piece> entries, std::string tail, bool encoded);

    // The next part of the text, about `step` bytes of it; empty when done.
    outgoing_text next(size_t step);
    bool done() const { return at_ == parts_.size() && pending_.empty(); }
    // What the waiting list costs the connection: its own texts and a
    // pointer per entry (the entries are held by the list as well).
    size_t charge() const { return charge_; }
    const std::vector<text_piece>& parts() const { return parts_; }

private:
    std::vector<text_piece> parts_;  // head, entries, tail
    size_t at_ = 0;                  // next part to take
    bool encoded_;
    std::string pending_;  // plain bytes taken but not yet encoded (under a Base64 group)
    size_t offset_ = 0;    // where pending_ starts in the text
    size_t charge_ = 0;
};

}  // namespace vyn::tdns
