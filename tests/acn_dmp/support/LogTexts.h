#pragma once

#include "acn_base/RecordingLog.h"

#include <string>
#include <vector>

// The texts of the lines a recording log holds, taken out of it.
inline std::vector<std::string> TakeLogTexts(stacktest::RecordingLog &log)
{
    std::vector<std::string> texts;
    for (const auto &line : log.Take())
        texts.push_back(line.text);
    return texts;
}
