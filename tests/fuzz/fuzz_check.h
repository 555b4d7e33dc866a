#pragma once
// A broken property aborts, which libFuzzer records as a crash with the input that caused it.

#include <cstdlib>

namespace pixavo::fuzz {

inline void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace pixavo::fuzz
