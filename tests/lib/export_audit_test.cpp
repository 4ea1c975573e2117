// The whole C interface against one table of its 208 exports: the header's
// declarations and the function table's members have the audited types
// (checked while compiling), the library exports exactly those functions, the
// families hold their counts, and every call that takes a handle gives its
// neutral result for a null handle and null pointers. The program links
// nothing of the library: it loads libvyn.so as an application does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "vyn.h"

// Each export declared once more with the audited type: a declaration in
// vyn.h of another type fails to compile with the export's name.
#define VYN_SLOT(slot, member, family, neutral, ret, params) extern "C" ret VYNlib_##member params;
#define VYN_BY_NAME(name, family, neutral, ret, params) extern "C" ret name params;
#include "lib/export_audit_table.h"
#undef VYN_SLOT
#undef VYN_BY_NAME

// Each table member has its export's type and sits at its slot.
static_assert(sizeof(VYNlib_function_table_t) == 134 * sizeof(void*), "the table holds 134 entries and nothing else");
#define VYN_SLOT(slot, member, family, neutral, ret, params)                                              \
    static_assert(std::is_same_v<decltype(VYNlib_function_table_t::member), decltype(&VYNlib_##member)>, \
                  "slot " #slot " (" #member ") has another type than its export");                     \
    static_assert(offsetof(VYNlib_function_table_t, member) == (slot) * sizeof(void*), "slot " #slot " (" #member ") is misplaced");
#define VYN_BY_NAME(name, family, neutral, ret, params)
#include "lib/export_audit_table.h"
#undef VYN_SLOT
#undef VYN_BY_NAME

namespace {

constexpr long long VYN_NO_HANDLE = -1000;

template <class T>
long long as_number(T value) {
    if constexpr (std::is_pointer_v<T>)
        return value == nullptr ? 0 : 1;
    else
        return static_cast<long long>(value);
}

// Calls a function of type F with every argument zero: null handles, null
// pointers, zero counts and timeouts.
template <class F>
struct zero_call;
template <class R, class... A>
struct zero_call<R(A...)> {
    static long long run(void* symbol) {
        auto f = reinterpret_cast<R (*)(A...)>(symbol);
        if constexpr (std::is_void_v<R>) {
            f(A{}...);
            return 0;
        } else {
            return as_number(f(A{}...));
        }
    }
};

struct audit_row {
    std::string name;
    std::string family;
    int slot;  // -1: reached by name only
    long long neutral;
    std::string prototype;
    long long (*call_with_zeros)(void*);
};

const std::vector<audit_row>& audit() {
    static const std::vector<audit_row> rows = {
#define VYN_SLOT(slot, member, family, neutral, ret, params) \
    {"VYNlib_" #member, #family, slot, neutral, #ret " VYNlib_" #member #params, &zero_call<ret params>::run},
#define VYN_BY_NAME(name, family, neutral, ret, params) \
    {#name, #family, -1, neutral, #ret " " #name #params, &zero_call<ret params>::run},
#include "lib/export_audit_table.h"
#undef VYN_SLOT
#undef VYN_BY_NAME
    };
    return rows;
}

std::set<std::string> expected_exports() {
    std::set<std::string> names;
    for (const auto& row : audit()) names.insert(row.name);
    return names;
}

std::string join(const std::set<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// Names of one set missing from the other, both ways, as a failure text.
std::string difference(const std::set<std::string>& have, const std::set<std::string>& want, const char* what) {
    std::set<std::string> extra, absent;
    for (const auto& n : have)
        if (!want.count(n)) extra.insert(n);
    for (const auto& n : want)
        if (!have.count(n)) absent.insert(n);
    if (extra.empty() && absent.empty()) return {};
    return std::string(what) + ": not audited: [" + join(extra) + "]; missing: [" + join(absent) + "]";
}

}  // namespace

TEST(ExportAudit, TableOfTheInterfaceIsWhole) {
    std::set<std::string> names;
    std::set<int> slots;
    for (const auto& row : audit()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " listed twice";
        if (row.slot >= 0) {
            EXPECT_TRUE(slots.insert(row.slot).second) << "slot " << row.slot << " given twice";
        }
    }
    EXPECT_EQ(names.size(), 208u);
    ASSERT_EQ(slots.size(), 134u);
    EXPECT_EQ(*slots.begin(), 0);
    EXPECT_EQ(*slots.rbegin(), 133);
    EXPECT_EQ(audit().front().name, "VYNlib_initialize");
    EXPECT_EQ(audit()[133].name, "VYNlib_send_listener_wait_for_senders");
}

TEST(ExportAudit, FamiliesHoldTheirCounts) {
    const std::map<std::string, int> expected = {
        {"lifetime", 4},  {"loader", 7},        {"find", 9},            {"send", 30},     {"send_advertiser", 5},
        {"send_listener", 11}, {"routing", 9},  {"receive", 31},        {"ptz", 18},      {"recording", 8},
        {"kvm", 15},      {"recv_listener", 12}, {"recv_advertiser", 5}, {"framesync", 9}, {"avsync", 4},
        {"genlock", 6},   {"utility", 21},      {"identifier", 4},
    };
    std::map<std::string, int> counted;
    int by_name = 0;
    for (const auto& row : audit()) {
        ++counted[row.family];
        if (row.slot < 0 && row.family != "loader") ++by_name;
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(by_name, 67);
}

// The dynamic symbol table holds the audited functions, as functions, and
// nothing else.
TEST(ExportAudit, DynamicSymbolsAreTheInterface) {
    FILE* nm = popen("nm -D --defined-only '" VYN_LIBRARY "' 2>&1", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported, not_functions;
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name)) continue;
        exported.insert(name);
        if (kind != "T") not_functions.insert(name + " (" + kind + ")");
    }
    ASSERT_EQ(pclose(nm), 0) << "nm failed on " VYN_LIBRARY;
    EXPECT_EQ(difference(exported, expected_exports(), "libvyn.so"), "");
    EXPECT_TRUE(not_functions.empty()) << "exported but not functions: " << join(not_functions);
}

// Every export declared in vyn.h is audited, and every audited one declared.
TEST(ExportAudit, HeaderDeclaresTheInterface) {
    std::ifstream in(VYN_SOURCE_DIR "/include/vyn.h");
    ASSERT_TRUE(in) << "cannot read vyn.h";
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // A declaration: a line starting "VYN_EXPORT ", its name the last word before "(".
    std::set<std::string> declared;
    for (size_t at = header.find("\nVYN_EXPORT "); at != std::string::npos; at = header.find("\nVYN_EXPORT ", at + 1)) {
        size_t open = header.find('(', at);
        size_t end = header.find_last_not_of(" \n", open - 1) + 1;
        size_t begin = end;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(header[begin - 1])) || header[begin - 1] == '_')) --begin;
        declared.insert(header.substr(begin, end - begin));
    }
    EXPECT_EQ(difference(declared, expected_exports(), "vyn.h"), "");
}

// Null handles and null pointers: the neutral result, no crash, and nothing
// for the sanitizers to report.
TEST(ExportAudit, NullHandlesGiveNeutralResults) {
    void* library = dlopen(VYN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    int called = 0;
    for (const auto& row : audit()) {
        if (row.neutral == VYN_NO_HANDLE) continue;
        void* symbol = dlsym(library, row.name.c_str());
        ASSERT_NE(symbol, nullptr) << row.name;
        EXPECT_EQ(row.call_with_zeros(symbol), row.neutral) << row.prototype;
        ++called;
    }
    EXPECT_EQ(called, 208 - 51);
    dlclose(library);
}
