#pragma once

#include "acn_sockets/support/Namespaces.h"

#include <string>
#include <vector>

// Two fresh network namespaces joined by a veth pair, for tests that need
// real interfaces, addresses, routes and multicast without touching the
// machine's own networks. Standard C++ and libc only.
namespace stacktest {

// Namespaces "A" and "B", lo up in both, joined by a veth pair whose ends
// (link(Side::A) in A, link(Side::B) in B) are up and have no address yet.
// Names carry the process id and a counter, so parallel test processes never
// meet; the constructor first deletes what dead processes left behind.
// Everything goes with the destructor.
class VethPair
{
public:
    enum class Side
    {
        A,
        B
    };

    // Every namespace name starts with this, then "<pid>-<counter>-a|b".
    static const char kPrefix[];

    // Check ok(); error() says why the pair could not be made (no root, no
    // `ip`, no namespace support), which is what a skipping test reports.
    VethPair();
    ~VethPair();
    VethPair(const VethPair &) = delete;
    VethPair &operator=(const VethPair &) = delete;

    bool ok() const { return m_ok; }
    // The first failure; later successful calls do not clear it.
    const std::string &error() const { return m_error; }

    const std::string &ns(Side side) const { return side == Side::A ? m_nsA : m_nsB; }
    // The veth end in that namespace.
    const std::string &link(Side side) const { return side == Side::A ? m_linkA : m_linkB; }
    // Its interface index inside its namespace; 0 when unknown.
    unsigned ifindex(Side side) const { return side == Side::A ? m_ifindexA : m_ifindexB; }

    // `ip -n <ns(side)> <args...>`.
    bool ip(Side side, const std::vector<std::string> &args, std::string *output = nullptr);
    // `ip addr add <cidr> dev <link(side)>`, with `label <label>` when given
    // (an alias such as "<link>:1").
    bool addAddress(Side side, const std::string &cidr, const std::string &label = std::string());
    // `ip route add <args...>`, e.g. {"default", "via", "10.9.0.2", "metric", "5"}.
    bool addRoute(Side side, const std::vector<std::string> &args);
    // Another veth pair between the two namespaces, both ends up; their
    // names are written to linkA and linkB.
    bool addVethPair(std::string &linkA, std::string &linkB);
    // The index of an interface inside the namespace; 0 when unknown.
    unsigned ifindexOf(Side side, const std::string &link);

    // Deletes our namespaces whose creating process is gone.
    static void removeStale();

private:
    bool fail(const std::string &what);
    static void nextLinkNames(std::string &linkA, std::string &linkB);

    std::string m_nsA;
    std::string m_nsB;
    std::string m_linkA;
    std::string m_linkB;
    unsigned m_ifindexA = 0;
    unsigned m_ifindexB = 0;
    bool m_createdA = false;
    bool m_createdB = false;
    bool m_ok = false;
    std::string m_error;
};

} // namespace stacktest
