// Speech is private: a buffer of samples is wiped over its whole allocation,
// not only the samples in use, in a way the compiler may not drop as a dead
// store, before the memory goes back.
#pragma once

#include <string.h>

#include <vector>

namespace norv {

inline void wipe_and_release(std::vector<float>& samples) {
    if (samples.capacity() > 0) explicit_bzero(samples.data(), samples.capacity() * sizeof(float));
    std::vector<float>().swap(samples);
}

}  // namespace norv
