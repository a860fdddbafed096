#include "tests/acn_sdt/support/PcapSocketServ.h"

std::size_t PcapSocketServ::Recorded() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_recorded;
}

void PcapSocketServ::Record(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                            std::uint32_t length)
{
    CIPAddr source;
    m_inner.GetSocketAddress(handle, source);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pcap->Write(source, destination, data, length))
        ++m_recorded;
}

void PcapSocketServ::SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                                 bool closeOnError)
{
    m_sent.fetch_add(1, std::memory_order_relaxed);
    if (m_pcap) {
        const JoinedSendChain joined = JoinSendChain(chain);
        if (joined.data)
            Record(handle, destination, joined.data.get(), joined.length);
    }
    m_inner.SendToChain(handle, destination, chain, closeOnError);
}

void PcapSocketServ::SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                            std::uint32_t length, bool closeOnError)
{
    m_sent.fetch_add(1, std::memory_order_relaxed);
    if (m_pcap)
        Record(handle, destination, data, length);
    m_inner.SendTo(handle, destination, data, length, closeOnError);
}
