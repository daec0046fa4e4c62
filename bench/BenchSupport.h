#pragma once

#include <QtGlobal>

// CI, and the test run that only checks the benchmarks still work, use small fixtures; a benchmark
// run by hand measures the full ones.
inline bool smallBenchmarkFixture() {
    return qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("PELLARO_BENCH_SMOKE");
}
