#pragma once

#include <string>

namespace demo {

// The processor's vector level as the kernel reports it in /proc/cpuinfo, and
// the library path that level selects. The library decides from the same
// processor features itself; it does not tell the host which path it took.
struct CpuLevel {
    std::string name;      // "AVX-512", "AVX2", "baseline" or "unknown"
    std::string evidence;  // which flags were (or were not) found
    int lanes;             // 16, 8 or 4; 0 when unknown
};

CpuLevel readCpuLevel(const std::string& cpuinfoPath = "/proc/cpuinfo");

}  // namespace demo
