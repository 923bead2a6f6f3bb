// Masking the password and a token in a large answer, as the logs and notices mask every text
// from outside. The time per byte must not grow with the size of the text.

#include "accesspoint/SecretMask.h"
#include "config/Settings.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kPassword = "p@ss/wörd&<x>";
const std::string kToken = "Zm9v+YmFy/cXV4==";

// An answer of `bytes` bytes with a secret every 10 bytes: the worst case of an in-place replace.
std::string DenseAnswer(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += (i % 2 == 0) ? "ab " + kToken.substr(0, 6) + " " : "x" + kToken + "\\u0026%2F";
    text.resize(bytes);
    return text;
}

// A received document's size of ordinary text with escapes everywhere and no secret.
std::string PlainAnswer(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes)
        text += R"({"document":"<cbc:Note>Tovar &amp; slu\u017Eby 100%25 p\/s<\/cbc:Note>\n"},)";
    text.resize(bytes);
    return text;
}

void Mask(benchmark::State& state, std::string (*make)(std::size_t))
{
    const std::string text = make(static_cast<std::size_t>(state.range(0)));
    const TSecretMask mask({kPassword, kToken, "firma-api:" + kPassword});
    for (auto _ : state)
        benchmark::DoNotOptimize(mask.Mask(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

void MaskDenseSecrets(benchmark::State& state)
{
    Mask(state, DenseAnswer);
}

void MaskPlainText(benchmark::State& state)
{
    Mask(state, PlainAnswer);
}

void CompileSecrets(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TSecretMask({kPassword, kToken, "firma-api:" + kPassword}).Empty());
}

// The filter every outside text passes, with the password and the remembered tokens of a send
// batch, each document having logged in anew.
void MaskOutsideTextOfABatch(benchmark::State& state)
{
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = kPassword;
    for (std::size_t i = 0; i < kRememberedTokens; ++i)
        RememberToken("tok" + std::to_string(i) + "-4a7f19c2e3b5d608" + kToken);
    const std::string text = PlainAnswer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MaskOutsideText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// What a new login token costs the filter of outside texts, with a short text masked after it.
void NewTokenThenMask(benchmark::State& state)
{
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = kPassword;
    std::size_t login = 0;
    for (auto _ : state) {
        RememberToken("tok" + std::to_string(++login) + "-4a7f19c2e3b5d608");
        benchmark::DoNotOptimize(MaskOutsideText(R"({"statusCode":200,"message":"4711"})"));
    }
}

} // namespace

BENCHMARK(MaskOutsideTextOfABatch)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(NewTokenThenMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(MaskDenseSecrets)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(MaskPlainText)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(CompileSecrets)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
