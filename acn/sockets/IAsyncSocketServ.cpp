#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>
#include <cstring>
#include <new>

IAsyncSocketClient::~IAsyncSocketClient() = default;
IAsyncSocketServ::~IAsyncSocketServ() = default;

JoinedSendChain JoinSendChain(const SendChainPiece *chain)
{
    std::size_t total = 0;
    for (const SendChainPiece *piece = chain; piece; piece = piece->next)
        total += piece->length;
    JoinedSendChain joined;
    joined.data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(total, 1)]);
    if (!joined.data)
        return joined;
    std::size_t offset = 0;
    for (const SendChainPiece *piece = chain; piece; piece = piece->next) {
        if (piece->length != 0)
            std::memcpy(joined.data.get() + offset, piece->data, piece->length);
        offset += piece->length;
    }
    joined.length = static_cast<std::uint32_t>(total);
    return joined;
}
