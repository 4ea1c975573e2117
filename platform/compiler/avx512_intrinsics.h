#pragma once
// The AVX-512 intrinsics, for the files built with those instructions. GCC 12
// takes the undefined upper parts that some of its intrinsics start from for
// uninitialised values and warns inside them; the warnings stay off for the rest
// of the including file. Clang neither warns nor knows one of the groups.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
