#include "recv/commands/c_locale_scope.h"

namespace vyn::reference::recv {

namespace {

// Made once and kept for the process: every thread may switch to it.
locale_t c_locale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return made;
}

}  // namespace

c_locale_scope::c_locale_scope() : previous_(c_locale() != locale_t(0) ? uselocale(c_locale()) : locale_t(0)) {}

c_locale_scope::~c_locale_scope() {
    if (previous_ != locale_t(0)) uselocale(previous_);
}

}  // namespace vyn::reference::recv
