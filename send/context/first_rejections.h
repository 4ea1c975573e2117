#pragma once
// A sender drops frames it cannot take without failing the call; the first
// frame dropped for each reason is logged at warning level, so that a wrong
// stride or FourCC shows in the log instead of frames that silently vanish.
#include <mutex>
#include <set>

namespace vyn::reference::send {

class first_rejections {
public:
    // `reason` is a text of static storage: it is the reason's identity.
    // True when this is the first frame dropped for it.
    bool first(const char* reason);

private:
    std::mutex lock_;
    std::set<const char*> said_;
};

}  // namespace vyn::reference::send
