#include "acn/sockets/IMulticastAlloc.h"

IMulticastAlloc::~IMulticastAlloc() = default;
