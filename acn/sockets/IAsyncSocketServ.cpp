#include "acn/sockets/IAsyncSocketServ.h"

IAsyncSocketClient::~IAsyncSocketClient() = default;
IAsyncSocketServ::~IAsyncSocketServ() = default;
