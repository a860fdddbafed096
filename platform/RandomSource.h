#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace platform {

// Random draws in 0..kMax, the range the stack's back-off and jitter
// arithmetic was written for. glibc's rand() goes up to 2^31 - 1, which
// would make a draw-until-in-range loop spin about a million times, so the
// stack takes its draws from here and tests hand in a seeded source.
class RandomSource
{
public:
    static constexpr int kMax = 32767;

    virtual ~RandomSource();
    // A value in 0..kMax; safe to call from any thread.
    virtual int draw() = 0;

    // The process-wide source, seeded once from the system's entropy.
    static RandomSource &system();
};

// Mersenne twister with a fixed seed: the same seed gives the same draws.
class SeededRandomSource : public RandomSource
{
public:
    explicit SeededRandomSource(std::uint32_t seed);

    int draw() override;

private:
    std::mutex m_mutex;
    std::mt19937 m_engine;
};

} // namespace platform
