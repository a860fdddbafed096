#include "tests/acn_dmp/support/RecordingComponent.h"

#include "tests/acn_dmp/support/DmpGoldenRows.h"

std::string RecordingComponent::Call::Text() const
{
    if (vector == 0)
        return "end " + std::to_string(handle);
    std::string text = "v" + std::to_string(vector) + " " + std::to_string(address.address);
    if (!data.empty())
        text += " [" + dmpgolden::ToHex(data) + "]";
    return text;
}

void RecordingComponent::AddProperties(std::uint32_t first, std::uint32_t count,
                                       std::uint32_t increment, Property property)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (std::uint32_t i = 0; i < count; ++i)
        m_properties[first + i * increment] = property;
}

void RecordingComponent::SetDefaultProperty(Property property)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_default = property;
}

std::uint32_t RecordingComponent::GetPropertySize(std::uint32_t, const DMPAddress &address,
                                                  std::uint32_t &dataType)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_properties.find(address.address);
    const Property &property = found == m_properties.end() ? m_default : found->second;
    dataType = property.dataType;
    return property.size;
}

void RecordingComponent::EndOfBatch(const CSDTSessionID &session, std::uint32_t local)
{
    Add(0, session, local, DMPAddress(), 0, nullptr, false);
    if (onEndOfBatch)
        onEndOfBatch(session, local);
}

void RecordingComponent::Add(std::uint8_t vector, const CSDTSessionID &session,
                             std::uint32_t handle, const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data, bool reliable)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_count;
    if (countOnly)
        return;
    Call call{vector, session, handle, address, {}, reliable, std::this_thread::get_id()};
    if (data && size)
        call.data.assign(data, data + size);
    m_calls.push_back(std::move(call));
}

std::vector<RecordingComponent::Call> RecordingComponent::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Call> calls;
    calls.swap(m_calls);
    return calls;
}

std::vector<std::string> RecordingComponent::TakeTexts()
{
    std::vector<std::string> texts;
    for (const Call &call : TakeCalls())
        texts.push_back(call.Text());
    return texts;
}

std::size_t RecordingComponent::CallCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}
