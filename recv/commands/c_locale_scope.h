#pragma once
// Switches the calling thread to the C locale while it lives, so that
// printf-style numbers use a decimal point whatever locale the application
// set for the process. Other threads keep theirs.
#include <locale.h>

namespace vyn::reference::recv {

class c_locale_scope {
public:
    c_locale_scope();
    ~c_locale_scope();
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t previous_;
};

}  // namespace vyn::reference::recv
