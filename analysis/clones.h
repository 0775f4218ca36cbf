// Functions built twice, for AVX2 and for the baseline, with the one to run picked when the program
// loads. That takes the ELF loader's ifunc: on Windows they are built for the baseline only.
#pragma once

#if defined(__ELF__)
#define RECPLAY_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RECPLAY_AVX2_CLONES
#endif
