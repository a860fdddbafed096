#pragma once

#include "acn/base/CIPAddr.h"

#include <cstdint>
#include <map>
#include <vector>

class CDLInterface;
class IAsyncSocketClient;
class IAsyncSocketServ;

// SDT's sockets: one standard socket per interface, from which it sends and
// on which it hears unicast to its components, and receive sockets for the
// destination addresses of the channels it listens to. Groups on one port
// and interface share a receive socket as far as the socket server allows.
class SocketPool
{
public:
    static constexpr std::uint32_t kReceiveSize = 1472;
    static constexpr std::uint32_t kNoSocket = 0xFFFFFFFF;

    SocketPool() = default;
    SocketPool(const SocketPool &) = delete;
    SocketPool &operator=(const SocketPool &) = delete;

    // With a list (and a non-zero count) every listed interface must get its
    // standard socket, else false with the sockets made so far closed;
    // without one every interface the server lists is tried.
    bool Start(IAsyncSocketServ *sockets, IAsyncSocketClient *client, CDLInterface *log,
               std::uint32_t logContext, const std::int32_t *interfaces, std::int32_t count,
               std::uint16_t port);
    // Every socket destroyed, every mapping dropped.
    void CloseAll();

    // The socket for a channel's destination: a group joins (counted) on a
    // shared socket, a unicast address gets its own (its port is written
    // back). kNoSocket on failure, logged.
    std::uint32_t Get(CIPAddr &address);
    // Undoes one Get; an address never got is ignored.
    void Release(const CIPAddr &address);
    // A receive socket the server closed: destroyed and forgotten with
    // every address on it, so no later Get or Release reaches it. Other
    // sockets are left alone.
    void ForgetClosed(std::uint32_t socket);

    // kNoSocket when the interface has none or lies outside the list.
    std::uint32_t GetStandard(std::int32_t netIntf) const;
    bool GetStandardAddress(std::int32_t netIntf, CIPAddr &address) const;
    // The interface whose standard socket socket is, or -1.
    std::int32_t StandardInterfaceOf(std::uint32_t socket) const;
    void CloseStandard(std::int32_t netIntf);

    std::int32_t Count(bool standard) const;
    void Handles(bool standard, std::vector<std::uint32_t> &out) const;

private:
    bool CreateStandard(std::int32_t netIntf, std::uint16_t port);
    std::uint32_t GetUnicast(CIPAddr &address);
    std::uint32_t GetGroup(const CIPAddr &group);
    void Unlist(std::uint32_t socket);

    IAsyncSocketServ *m_sockets = nullptr;
    IAsyncSocketClient *m_client = nullptr;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    std::vector<std::uint32_t> m_standard;
    std::map<CIPAddr, std::uint32_t> m_mapped;
    std::vector<std::uint32_t> m_receive;
};
