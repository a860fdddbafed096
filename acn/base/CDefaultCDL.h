#pragma once

#include "acn/base/Win_CDLInterface.h"

// The sink that applications derive from; they add Output.
class CDefaultCDL : public Win_CDLInterface
{
public:
    CDefaultCDL();
    ~CDefaultCDL() override;
};
