#pragma once
// Streaming Base85: four bytes, big-endian, as five digits d + 33 ('!'..'u');
// no short form for zero groups, no delimiters, input characters unchecked.
#include "core/encoding/encoder_interfaces.h"

namespace Utilities::Encoding::Base85 {

class encoder final : public IEncoder {
public:
    std::string encode(const std::vector<uint8_t>& bytes) override;
    // n pending bytes give n + 1 characters.
    std::string finish() override;
    bool pending() const override { return !pending_.empty(); }

private:
    std::vector<uint8_t> pending_;
};

class decoder final : public IDecoder {
public:
    std::vector<uint8_t> decode(const std::string& text) override;
    // n pending characters give n - 1 bytes.
    std::vector<uint8_t> finish() override;
    bool pending() const override { return !pending_.empty(); }

private:
    std::string pending_;
};

}  // namespace Utilities::Encoding::Base85
