#pragma once
// The library's version text, built once from this build's date and time.
namespace vyn {

inline constexpr const char* version_number = "6.3.0.2";

#if defined(__APPLE__)
inline constexpr const char* platform_word = "APPLE";
#else
inline constexpr const char* platform_word = "LINUX";
#endif

// "VYN SDK <platform> hh:mm:ss Mon d yyyy 6.3.0.2"; one static text for the
// life of the process.
const char* version_text();

// Formats the text from the compiler's __DATE__ ("Mmm dd yyyy", day padded
// with a blank) and __TIME__; days get no padding. Exposed for tests.
void format_version_text(char* out, unsigned size, const char* date, const char* time);

}  // namespace vyn
