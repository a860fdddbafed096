#include "acn/component/CControllerSubscriptionList.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/CReadWriteHold.h"
#include "acn/component/ListSupport.h"

using listsupport::kLogCategory;
using listsupport::kLogContext;

CControllerSubscriptionList::CControllerSubscriptionList(CDLInterface *log) : m_log(log) {}

CControllerSubscriptionList::~CControllerSubscriptionList()
{
    Clear();
}

bool CControllerSubscriptionList::AddSubscribee(std::uint32_t subscribee, std::uint32_t address)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end()) {
        m_entries[address].insert(subscribee);
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "CtlSubList - AddSubscribee - new address 0x%x with subscribee 0x%x",
                       address, subscribee);
        return true;
    }
    if (!found->second.insert(subscribee).second) {
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "CtlSubList - AddSubscribee - already subscribee 0x%x for address 0x%x",
                       subscribee, address);
        return false;
    }
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "CtlSubList - AddSubscribee - adding subscribee 0x%x for address 0x%x",
                   subscribee, address);
    return true;
}

bool CControllerSubscriptionList::RemoveSubscribee(std::uint32_t subscribee, std::uint32_t address)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end() || found->second.erase(subscribee) == 0)
        return false;
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "CtlSubList - RemoveSubscribee - removing subscribee 0x%x from addresss 0x%x",
                   subscribee, address);
    if (found->second.empty()) {
        if (m_log)
            m_log->Log(
                kLogContext, 3, kLogCategory, 4,
                "CtlSubList - RemoveSubscribee - removing address 0x%x from all subscriptions",
                address);
        m_entries.erase(found);
    }
    return true;
}

bool CControllerSubscriptionList::IsSubscribed(std::uint32_t subscribee, std::uint32_t address)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end())
        found = m_entries.find(address | listsupport::kWildcardLowBits);
    return found != m_entries.end() && found->second.count(subscribee) != 0;
}

void CControllerSubscriptionList::Clear()
{
    CExclusiveHold hold(m_lock);
    m_entries.clear();
}
