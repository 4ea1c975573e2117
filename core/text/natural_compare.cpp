#include "core/text/natural_compare.h"

#include <cctype>

namespace {

// Names arrive from the network, so bytes from 0x80 occur: the character
// functions get them as unsigned char, and only the final order uses the
// signed value (such bytes sort before ASCII).
int lower(const char* p) {
    const unsigned char u = static_cast<unsigned char>(*p);
    const int l = std::tolower(u);
    return l == u ? static_cast<signed char>(*p) : l;
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int natural_compare(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    if (!*a) return *b ? -1 : 0;
    // Start of the digit run both texts share so far: a difference inside it
    // compares the whole runs, so that 105 is not taken for 15.
    const char* run_a = nullptr;
    const char* run_b = nullptr;
    for (;;) {
        if (!*a) return *b ? -1 : 0;
        if (!*b) return 1;
        const int ca = lower(a), cb = lower(b);
        if (ca == cb) {
            if (!digit(*a)) run_a = run_b = nullptr;
            else if (!run_a) run_a = a, run_b = b;
            ++a;
            ++b;
            continue;
        }
        if ((digit(*a) && digit(*b)) || (run_a && (digit(*a) || digit(*b)))) {
            if (run_a) a = run_a, b = run_b;
            run_a = run_b = nullptr;
            while (*a == '0') ++a;
            while (*b == '0') ++b;
            const char* ea = a;
            const char* eb = b;
            while (digit(*ea)) ++ea;
            while (digit(*eb)) ++eb;
            if (ea - a != eb - b) return ea - a > eb - b ? 1 : -1;
            for (; a != ea; ++a, ++b)
                if (*a != *b) return *a > *b ? 1 : -1;
            b = eb;
            continue;
        }
        return ca < cb ? -1 : 1;
    }
}
