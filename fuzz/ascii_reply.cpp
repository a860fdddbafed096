// A receiver's reply of any kind read as one property's value, then that
// value written back as a SET: byte 0 picks the row, byte 1 the room the
// caller gives the value (0 to 600), the rest is the raw reply. Reading
// answers 0, 5 or 8 and never writes past the room; writing answers 0, 3, 4,
// 5 or 10, and every text it builds is one a receiver takes.

#include "fuzz/FuzzSupport.h"

#include "bridge/IVeskBridge.h"
#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

class AcceptingBridge : public IVeskBridge
{
public:
    void ReceivePacket_interactor(const VeskHeader &, const QByteArray &) override {}
    void SendAsciiCommand(std::uint32_t, std::string_view) override {}
    // Half the band, so that both answers are reached.
    bool CheckPrimaryFrequencyLimits(std::uint32_t, std::uint32_t frequencyKHz) override
    {
        return frequencyKHz % 2 == 0;
    }
    void GenerateEvent(const PendingRequest &) override {}
};

constexpr std::uint8_t kCanary = 0xA5;

bool sendable(std::string_view text)
{
    if (text.empty())
        return true; // a stop with nothing to stop
    if (text.size() > PropertyTable::kCommandSize - 1 || text.size() < 4 || text.substr(0, 2) != "* " ||
        text.substr(text.size() - 2) != " *")
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E || (c == '*' && i != 0 && i != text.size() - 1))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (fuzzsupport::initQt(), true);
    (void)ready;
    static PropertyTable table;
    static AcceptingBridge bridge;
    static const std::vector<std::uint32_t> addresses = [] {
        std::vector<std::uint32_t> all;
        for (const auto &group : table.Groups())
            for (const auto &row : group.second)
                all.push_back(group.first | row.first);
        return all;
    }();
    if (size < 2)
        return 0;

    const std::uint32_t address = addresses[data[0] % addresses.size()];
    const std::uint32_t capacity = std::uint32_t(data[1]) * 600 / 255;
    const std::string_view raw(reinterpret_cast<const char *>(data + 2), size - 2);
    const PropertyRow *row = table.FindPropertyRow(address, 0);
    FUZZ_CHECK(row != nullptr);

    const std::string text = VeskReplyText::Normalise(raw);
    FUZZ_CHECK(text.size() <= raw.size());
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    std::string key;
    if (VeskReplyText::GetKey(text, key))
        FUZZ_CHECK(key.compare(0, 6, "* GET ") == 0 && key.size() > 8 && key.compare(key.size() - 2, 2, " *") == 0);
    if (VeskReplyText::SetKey(text, key))
        FUZZ_CHECK(key.compare(0, 6, "* SET ") == 0);

    // Room for the caller's capacity and a canary behind it.
    std::vector<std::uint8_t> value(capacity + 16, kCanary);
    std::uint32_t valueSize = row->size;
    const std::uint32_t read = table.ConstructAcnCommandpacket(text, *row, valueSize, value.data(), capacity);
    FUZZ_CHECK(read == 0 || read == 5 || read == 8);
    for (std::size_t i = capacity; i < value.size(); ++i)
        FUZZ_CHECK(value[i] == kCanary);
    if (read != 0)
        return 0;
    FUZZ_CHECK(valueSize <= capacity);

    for (const VeskCommandKind kind : {kVeskSet, kVeskGet, kVeskSubscribe, kVeskUnsubscribe}) {
        const std::uint32_t built =
            table.ConstructAsciiCommandPacket(address, kind, valueSize, value.data(), 0x02123456, &bridge);
        FUZZ_CHECK(built == 0 || built == 3 || built == 4 || built == 5 || built == 10);
        if (built == 0)
            FUZZ_CHECK(sendable(table.Command()));
    }
    return 0;
}
