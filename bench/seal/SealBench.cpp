// Sealing cost by text length: it should grow linearly, and the volume serial
// is read only on the first call.
#include "db/ConnectionSeal.h"

#include <benchmark/benchmark.h>

namespace {
// Repeats the piece until the length is reached, then cuts it to the exact size: for 64, two
// pieces are appended and the result is cut to 64.
QByteArray plainText(qsizetype length) {
    const QByteArray piece = "Provider=SQLOLEDB.1;Password=secret;Data Source=host\\inst,1433;";
    QByteArray out;
    while (out.size() < length)
        out.append(piece);
    return out.left(length);
}

void BM_Seal(benchmark::State& state) {
    const ConnectionSeal seal;
    // The text is built before the loop, so only seal() is timed.
    const QByteArray plain = plainText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(seal.seal(plain));
    // Bytes count the plaintext length, in both benchmarks.
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
// Sizes grow by four, from 64 to 65536, giving six points, and a linear fit is reported.
BENCHMARK(BM_Seal)->RangeMultiplier(4)->Range(64, 65536)->Complexity(benchmark::oN);

void BM_Unseal(benchmark::State& state) {
    const ConnectionSeal seal;
    // The text is sealed once outside the loop, so only unseal() is timed.
    const QByteArray sealed = seal.seal(plainText(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(seal.unseal(sealed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Unseal)->RangeMultiplier(4)->Range(64, 65536)->Complexity(benchmark::oN);
} // namespace

BENCHMARK_MAIN();
