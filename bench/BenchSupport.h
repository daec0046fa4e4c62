#pragma once

#include <QApplication>
#include <QtGlobal>
#include <benchmark/benchmark.h>

// CI, and the test run that only checks the benchmarks still work, use small fixtures; a benchmark
// run by hand measures the full ones.
inline bool smallBenchmarkFixture() {
    return qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("PELLARO_BENCH_SMOKE");
}

// The main of a benchmark whose code needs the application object (widgets, the clipboard), on the
// offscreen platform unless another is asked for.
inline int runBenchmarksWithApplication(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
