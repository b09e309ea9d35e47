/*
 * Reads the first flags line of a cpuinfo file and maps the processor features in it to a level
 * name, the evidence for it and a lane count. A file that cannot be opened or has no such line
 * gives "unknown" with 0 lanes.
 */
#include "cpu_level.h"

#include <fstream>
#include <set>
#include <sstream>

namespace demo {

CpuLevel readCpuLevel(const std::string& cpuinfoPath) {
    std::ifstream in(cpuinfoPath);
    std::string line;
    std::set<std::string> flags;
    bool found = false;
    while (!found && std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Splitting into whole words keeps a short flag from matching inside a longer one.
        std::istringstream words(line.substr(colon + 1));
        for (std::string flag; words >> flag;) flags.insert(flag);
        found = true;
    }
    if (!found) return {"unknown", "no flags line in " + cpuinfoPath, 0};
    const bool avx512 = flags.count("avx512f") && flags.count("avx512dq") &&
                        flags.count("avx512bw") && flags.count("avx512vl");
    if (avx512) return {"AVX-512", "avx512f avx512dq avx512bw avx512vl in " + cpuinfoPath, 16};
    if (flags.count("avx2") && flags.count("fma")) return {"AVX2", "avx2 fma in " + cpuinfoPath, 8};
    return {"baseline", "neither avx512f/dq/bw/vl nor avx2+fma in " + cpuinfoPath, 4};
}

}  // namespace demo
