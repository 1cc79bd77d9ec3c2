// An AVX2 copy and a default copy of a hot function, chosen when the program
// loads. Only with GCC: clang 16 leaves out library templates that a file
// with such a function uses (std::vector's copy, say), and the link fails.
#pragma once

#if defined(__clang__)
#define NORV_AVX2_CLONES
#else
#define NORV_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
