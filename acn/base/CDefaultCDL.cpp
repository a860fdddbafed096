#include "acn/base/CDefaultCDL.h"

CDefaultCDL::CDefaultCDL() = default;

CDefaultCDL::~CDefaultCDL() = default;
