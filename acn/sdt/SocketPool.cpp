#include "acn/sdt/SocketPool.h"

#include "acn/base/CDLInterface.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>

namespace {

constexpr std::int32_t kLevelFailure = 1;
constexpr std::uint32_t kTypeText = 1;

} // namespace

bool SocketPool::Start(IAsyncSocketServ *sockets, IAsyncSocketClient *client, CDLInterface *log,
                       std::uint32_t logContext, const std::int32_t *interfaces, std::int32_t count,
                       std::uint16_t port)
{
    m_sockets = sockets;
    m_client = client;
    m_log = log;
    m_logContext = logContext;
    const std::int32_t interfaceCount = std::max<std::int32_t>(0, sockets->GetNetIntfCount());
    m_standard.assign(static_cast<std::size_t>(interfaceCount), kNoSocket);
    if (interfaces && count > 0) {
        for (std::int32_t i = 0; i < count; ++i) {
            if (!CreateStandard(interfaces[i], port)) {
                CloseAll();
                return false;
            }
        }
        return true;
    }
    std::vector<NetIntfInfo> records;
    sockets->CopyNetIntfInfo(records);
    for (const NetIntfInfo &record : records)
        CreateStandard(record.id, port);
    return true;
}

bool SocketPool::CreateStandard(std::int32_t netIntf, std::uint16_t port)
{
    if (netIntf < 0 || static_cast<std::size_t>(netIntf) >= m_standard.size()) {
        m_log->Log(m_logContext, kLevelFailure, kLogCategoryStack, kTypeText,
                   "SDT SocketPool CreateStandard error: %d was outside of iface range", netIntf);
        return false;
    }
    // A second listing of the same interface keeps its first socket.
    if (m_standard[static_cast<std::size_t>(netIntf)] != kNoSocket)
        return true;
    std::uint32_t handle = kNoSocket;
    std::uint16_t boundPort = port;
    if (!m_sockets->CreateSocket(m_client, netIntf, handle, boundPort, kReceiveSize, false)) {
        m_log->Log(m_logContext, kLevelFailure, kLogCategoryStack, kTypeText,
                   "SDT SocketPool CreateStandard error: Couldn't create socket for iface %d", netIntf);
        return false;
    }
    m_standard[static_cast<std::size_t>(netIntf)] = handle;
    return true;
}

void SocketPool::CloseAll()
{
    if (!m_sockets)
        return;
    for (std::uint32_t &socket : m_standard) {
        if (socket != kNoSocket)
            m_sockets->DestroySocket(socket);
        socket = kNoSocket;
    }
    while (!m_mapped.empty()) {
        const CIPAddr address = m_mapped.begin()->first;
        Release(address);
        // A group whose leave failed stays mapped; its socket goes below.
        m_mapped.erase(address);
    }
    for (std::uint32_t socket : m_receive)
        m_sockets->DestroySocket(socket);
    m_receive.clear();
}

std::uint32_t SocketPool::Get(CIPAddr &address)
{
    return address.IsMulticast() ? GetGroup(address) : GetUnicast(address);
}

std::uint32_t SocketPool::GetUnicast(CIPAddr &address)
{
    const auto found = m_mapped.find(address);
    if (found != m_mapped.end())
        return found->second;
    std::uint32_t handle = kNoSocket;
    std::uint16_t port = address.GetPort();
    if (!m_sockets->CreateSocket(m_client, address.GetInterface(), handle, port, kReceiveSize, false)) {
        m_log->Log(m_logContext, kLevelFailure, kLogCategoryStack, kTypeText,
                   "SDT SocketPool Couldn't create receive socket.");
        return kNoSocket;
    }
    address.SetPort(port);
    m_receive.push_back(handle);
    m_mapped[address] = handle;
    return handle;
}

std::uint32_t SocketPool::GetGroup(const CIPAddr &group)
{
    std::uint32_t handle = kNoSocket;
    const auto found = m_mapped.find(group);
    if (found != m_mapped.end()) {
        handle = found->second;
    } else {
        for (std::uint32_t socket : m_receive) {
            CIPAddr local;
            if (!m_sockets->GetSocketAddress(socket, local) || local.GetPort() != group.GetPort())
                continue;
            if (local.GetInterface() != group.GetInterface() && !m_sockets->SpareB())
                continue;
            if (m_sockets->CanJoinGroup(socket, group)) {
                handle = socket;
                break;
            }
        }
        if (handle == kNoSocket) {
            std::uint16_t port = group.GetPort();
            if (!m_sockets->CreateSocketAlias(m_client, group.GetInterface(), handle, port, kReceiveSize,
                                              false)) {
                m_log->Log(m_logContext, kLevelFailure, kLogCategoryStack, kTypeText,
                           "SDT SocketPool Couldn't create receive socket.");
                return kNoSocket;
            }
            m_receive.push_back(handle);
        }
    }
    if (!m_sockets->JoinGroup(handle, group)) {
        m_log->Log(m_logContext, kLevelFailure, kLogCategoryStack, kTypeText,
                   "SDT SocketPool Couldn't subscribe with receive socket.");
        return kNoSocket;
    }
    m_mapped[group] = handle;
    return handle;
}

void SocketPool::Release(const CIPAddr &address)
{
    const auto found = m_mapped.find(address);
    if (found == m_mapped.end())
        return;
    const std::uint32_t socket = found->second;
    if (address.IsMulticast()) {
        bool left = false;
        if (!m_sockets->LeaveGroup(socket, address, left))
            return; // still joined by an earlier Get
        m_mapped.erase(found);
        for (const auto &entry : m_mapped) {
            if (entry.second == socket)
                return;
        }
    } else {
        m_mapped.erase(found);
    }
    m_sockets->DestroySocket(socket);
    Unlist(socket);
}

void SocketPool::ForgetClosed(std::uint32_t socket)
{
    if (std::find(m_receive.begin(), m_receive.end(), socket) == m_receive.end())
        return;
    for (auto it = m_mapped.begin(); it != m_mapped.end();) {
        if (it->second == socket)
            it = m_mapped.erase(it);
        else
            ++it;
    }
    m_sockets->DestroySocket(socket);
    Unlist(socket);
}

void SocketPool::Unlist(std::uint32_t socket)
{
    m_receive.erase(std::remove(m_receive.begin(), m_receive.end(), socket), m_receive.end());
}

std::uint32_t SocketPool::GetStandard(std::int32_t netIntf) const
{
    if (netIntf < 0 || static_cast<std::size_t>(netIntf) >= m_standard.size())
        return kNoSocket;
    return m_standard[static_cast<std::size_t>(netIntf)];
}

bool SocketPool::GetStandardAddress(std::int32_t netIntf, CIPAddr &address) const
{
    const std::uint32_t socket = GetStandard(netIntf);
    return socket != kNoSocket && m_sockets->GetSocketAddress(socket, address);
}

std::int32_t SocketPool::StandardInterfaceOf(std::uint32_t socket) const
{
    if (socket == kNoSocket)
        return -1;
    for (std::size_t i = 0; i < m_standard.size(); ++i) {
        if (m_standard[i] == socket)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void SocketPool::CloseStandard(std::int32_t netIntf)
{
    const std::uint32_t socket = GetStandard(netIntf);
    if (socket == kNoSocket)
        return;
    m_sockets->DestroySocket(socket);
    m_standard[static_cast<std::size_t>(netIntf)] = kNoSocket;
}

std::int32_t SocketPool::Count(bool standard) const
{
    if (!standard)
        return static_cast<std::int32_t>(m_receive.size());
    return static_cast<std::int32_t>(
        std::count_if(m_standard.begin(), m_standard.end(), [](std::uint32_t s) { return s != kNoSocket; }));
}

void SocketPool::Handles(bool standard, std::vector<std::uint32_t> &out) const
{
    out.clear();
    if (!standard) {
        out = m_receive;
        return;
    }
    for (std::uint32_t socket : m_standard) {
        if (socket != kNoSocket)
            out.push_back(socket);
    }
}
