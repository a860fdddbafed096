#include "acn_sockets/support/VethPair.h"

#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace stacktest {

namespace {

std::atomic<unsigned> g_counter{0};

} // namespace

const char VethPair::kPrefix[] = "vesk-sk-";

VethPair::VethPair()
{
    removeStale();
    const std::string stem =
        std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(g_counter++);
    m_nsA = stem + "-a";
    m_nsB = stem + "-b";
    nextLinkNames(m_linkA, m_linkB);

    std::string error;
    m_createdA = runCommand({"ip", "netns", "add", m_nsA}, nullptr, &error);
    if (!m_createdA && fail(error))
        return;
    m_createdB = runCommand({"ip", "netns", "add", m_nsB}, nullptr, &error);
    if (!m_createdB && fail(error))
        return;
    // Made inside A with its peer straight in B, so neither name ever
    // appears in the machine's own namespace.
    if (!ip(Side::A, {"link", "set", "lo", "up"}) || !ip(Side::B, {"link", "set", "lo", "up"}) ||
        !ip(Side::A,
            {"link", "add", m_linkA, "type", "veth", "peer", "name", m_linkB, "netns", m_nsB}) ||
        !ip(Side::A, {"link", "set", m_linkA, "up"}) ||
        !ip(Side::B, {"link", "set", m_linkB, "up"}))
        return;
    m_ifindexA = ifindexOf(Side::A, m_linkA);
    m_ifindexB = ifindexOf(Side::B, m_linkB);
    if (m_ifindexA == 0 || m_ifindexB == 0) {
        fail("cannot find the veth ends' interface indexes");
        return;
    }
    m_ok = true;
}

VethPair::~VethPair()
{
    // Deleting a namespace takes its veth end along, and the peer with it.
    if (m_createdA)
        runCommand({"ip", "netns", "delete", m_nsA});
    if (m_createdB)
        runCommand({"ip", "netns", "delete", m_nsB});
}

bool VethPair::fail(const std::string &what)
{
    if (m_error.empty())
        m_error = what;
    return true;
}

void VethPair::nextLinkNames(std::string &linkA, std::string &linkB)
{
    // "vk" + pid (at most 7 digits) + "_" + 3 digits + "a"/"b": 14
    // characters, inside IFNAMSIZ. Only this process makes names with its
    // pid, and a name comes round again only after 1000 more pairs.
    static std::atomic<unsigned> linkCounter{0};
    const unsigned n = linkCounter.fetch_add(1) % 1000;
    const int pid = static_cast<int>(::getpid()) % 10000000;
    char name[32];
    std::snprintf(name, sizeof name, "vk%d_%03ua", pid, n);
    linkA = name;
    std::snprintf(name, sizeof name, "vk%d_%03ub", pid, n);
    linkB = name;
}

bool VethPair::ip(Side side, const std::vector<std::string> &args, std::string *output)
{
    std::vector<std::string> argv{"ip", "-n", ns(side)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    if (runCommand(argv, output, &error))
        return true;
    fail(error);
    return false;
}

bool VethPair::addAddress(Side side, const std::string &cidr, const std::string &label)
{
    std::vector<std::string> args{"addr", "add", cidr, "dev", link(side)};
    if (!label.empty()) {
        args.push_back("label");
        args.push_back(label);
    }
    return ip(side, args);
}

bool VethPair::addRoute(Side side, const std::vector<std::string> &args)
{
    std::vector<std::string> all{"route", "add"};
    all.insert(all.end(), args.begin(), args.end());
    return ip(side, all);
}

bool VethPair::addVethPair(std::string &linkA, std::string &linkB)
{
    nextLinkNames(linkA, linkB);
    return ip(Side::A,
              {"link", "add", linkA, "type", "veth", "peer", "name", linkB, "netns", m_nsB}) &&
           ip(Side::A, {"link", "set", linkA, "up"}) && ip(Side::B, {"link", "set", linkB, "up"});
}

unsigned VethPair::ifindexOf(Side side, const std::string &link)
{
    EnterNamespace entered(ns(side));
    if (!entered.ok()) {
        fail(entered.error());
        return 0;
    }
    return ::if_nametoindex(link.c_str());
}

void VethPair::removeStale()
{
    removeStaleNamespaces(kPrefix);
}

} // namespace stacktest
