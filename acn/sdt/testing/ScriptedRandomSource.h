#pragma once

#include "platform/RandomSource.h"

#include <atomic>

// Draws one fixed value: 0 makes every back-off delay its row's minimum, a
// row's maximum in milliseconds makes that row's delay its maximum.
class ScriptedRandomSource : public platform::RandomSource
{
public:
    explicit ScriptedRandomSource(int value = 0) : value(value) {}
    int draw() override { return value.load(); }

    std::atomic<int> value;
};
