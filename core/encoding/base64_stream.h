#pragma once
// Streaming Base64 (standard alphabet, '=' padding).
#include "core/encoding/encoder_interfaces.h"

namespace Utilities::Encoding::Base64 {

class encoder final : public IEncoder {
public:
    std::string encode(const std::vector<uint8_t>& bytes) override;
    std::string finish() override;
    bool pending() const override { return !pending_.empty(); }

private:
    std::vector<uint8_t> pending_;
};

// Characters outside the alphabet and '=' (line breaks, blanks) are passed
// over before grouping, so they never shift the bytes of a group.
class decoder final : public IDecoder {
public:
    std::vector<uint8_t> decode(const std::string& text) override;
    std::vector<uint8_t> finish() override;
    bool pending() const override { return !pending_.empty(); }

private:
    std::string pending_;
};

}  // namespace Utilities::Encoding::Base64
