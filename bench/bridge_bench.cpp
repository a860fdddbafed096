// The bridge's per-reply work against the least any reader must do.
//
//   reply_convert            a receiver's reply (a REPORT for every readable
//                            property, the five SAMPLE groups of both
//                            channels) normalised, keyed for its GET and SET
//                            and converted into the property's DMP value
//   reply_convert_baseline   the same texts: white space collapsed and one
//                            strtoll on the value
//
// 100 dual-channel receivers sampling every 30 ms send about 33,000 texts a
// second; the conversion is to keep up with ten times that on one core.
//
//   pending_match            FindPendingCommand over 256 receivers of 50
//                            entries each: equal texts, the note and FLASH
//                            rules, and misses
//   pending_match_baseline   std::map::find of the same keys
//   pending_cycle            a GET filed, found and removed
//   pending_sweep            one time-out sweep over all 256 x 50 entries,
//                            to take no more than 2 ms (500 sweeps/s)

#include "FigureReporter.h"

#include "bridge/PropertyCommandPendingList.h"
#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"

#include <QtGlobal>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Reply
{
    std::string text;
    const PropertyRow *row;
};

std::string valueFor(const PropertyRow &row)
{
    if (row.name == "MAC_ADDR")
        return "00:1a:15:3c:4d:5e";
    if (row.name == "SW_VERSION")
        return "1.2.3.4";
    if (row.name.find("IP_ADDR") != std::string::npos || row.name.find("SUBNET") != std::string::npos ||
        row.name.find("GATEWAY") != std::string::npos)
        return "192.168.1.20";
    if (row.name.compare(0, 14, "1 CUSTOM_GROUP") == 0) {
        std::string numbers;
        for (int i = 0; i < 60; ++i)
            numbers += (i ? " " : "") + std::to_string(1000 * i);
        return numbers;
    }
    if (row.type == DMPvarBinOb)
        return "Lead_Vox";
    return "12 34 56 78";
}

std::vector<Reply> replies(const PropertyTable &table)
{
    std::vector<Reply> all;
    for (const auto &group : table.Groups()) {
        for (const auto &entry : group.second) {
            const PropertyRow &row = entry.second;
            if (!(row.access & PropertyRow::kRead))
                continue;
            const std::string name = row.name.compare(0, 14, "1 CUSTOM_GROUP") == 0 ? row.name.substr(2) : row.name;
            all.push_back({"* REPORT " + name + " " + valueFor(row) + " *", &row});
        }
    }
    const struct
    {
        std::uint32_t index;
        const char *text;
    } samples[] = {
        {0x0815, "ANTENNA A"}, {0x0812, "RSSI 45 60"}, {0x1100, "TX_BAT 4"},
        {0x0101, "AUDIO_INDICATOR 9"}, {0x110A, "TX_BAT_MINS 120"},
    };
    for (const char channel : {'1', '2'}) {
        for (const auto &sample : samples) {
            const std::uint32_t address = (channel == '1' ? 0x02000000u : 0x02010000u) | sample.index;
            all.push_back({std::string("* SAMPLE ") + channel + "  " + sample.text + "\t*",
                           table.FindPropertyRow(address, 0)});
        }
    }
    return all;
}

void replyConvert(benchmark::State &state)
{
    PropertyTable table;
    const std::vector<Reply> texts = replies(table);
    std::uint8_t value[600];
    std::string getKey;
    std::string setKey;
    std::size_t next = 0;
    for (auto _ : state) {
        const Reply &reply = texts[next];
        next = next + 1 == texts.size() ? 0 : next + 1;
        const std::string text = VeskReplyText::Normalise(reply.text);
        VeskReplyText::GetKey(text, getKey);
        VeskReplyText::SetKey(text, setKey);
        std::uint32_t size = reply.row->size;
        const std::uint32_t result = table.ConstructAcnCommandpacket(text, *reply.row, size, value, sizeof value);
        if (result != 0) {
            state.SkipWithError(("not converted: " + reply.text).c_str());
            break;
        }
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(getKey.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void replyConvertBaseline(benchmark::State &state)
{
    PropertyTable table;
    const std::vector<Reply> texts = replies(table);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string &raw = texts[next].text;
        next = next + 1 == texts.size() ? 0 : next + 1;
        std::string text;
        bool blank = false;
        for (const char c : raw) {
            if (c == ' ' || c == '\t') {
                blank = !text.empty();
                continue;
            }
            if (blank)
                text += ' ';
            blank = false;
            text += c;
        }
        const long long number = std::strtoll(text.c_str() + text.rfind(' ', text.size() - 3), nullptr, 10);
        benchmark::DoNotOptimize(number);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr std::uint32_t kReceivers = 256;
constexpr std::size_t kEntries = 50;

std::uint32_t receiverId(std::uint32_t i)
{
    return 0x02000000u | (i * 0x10101u);
}

// 50 entry texts per receiver: 25 GETs (which the sweep counts) and 25
// subscriptions (which it only walks past).
std::vector<std::pair<std::uint32_t, std::string>> entryTexts(const PropertyTable &table)
{
    std::vector<std::pair<std::uint32_t, std::string>> gets;
    std::vector<std::pair<std::uint32_t, std::string>> updates;
    for (const auto &group : table.Groups()) {
        for (const auto &entry : group.second) {
            const PropertyRow &row = entry.second;
            const std::uint32_t address = group.first | entry.first;
            if ((row.access & PropertyRow::kRead) && gets.size() < kEntries / 2)
                gets.emplace_back(address, "* GET " + row.name + " *");
            if (row.kind == PropertyRow::kUpdate && updates.size() < kEntries / 2)
                updates.emplace_back(address, "* UPDATE " + row.name + " *");
        }
    }
    gets.insert(gets.end(), updates.begin(), updates.end());
    return gets;
}

void fill(PropertyCommandPendingList &list, const PropertyTable &table)
{
    for (std::uint32_t r = 0; r < kReceivers; ++r) {
        for (const auto &entry : entryTexts(table)) {
            const PropertyRow *row = table.FindPropertyRow(entry.first, 0);
            list.PrepareCommandAndAddToList(CSDTSessionID(0x11, 1, 1, 1), 0x80000001, DMPAddress(entry.first), 1,
                                            *row, row->type, row->size, 1, receiverId(r), entry.second, nullptr, 0);
        }
    }
}

// Keys as replies make them: most answer an entry, some by a rule, some none.
std::vector<std::string> matchKeys()
{
    return {"* GET 1 MUTE *",        "* GET MODEL_NAME *",          "* GET 2 FREQUENCY *",
            "UPDATE 1 MUTE ON",      "UPDATE 2 TX_IR_CUSTOM_GPS ON", "* UPDATE CUSTOM_GROUP_C2 1 2 *",
            "* SET FLASH 1 *",       "* UPDATE HARDWARE_ID 3 *",     "* GET 1 NOTHING *",
            "* SET 1 MUTE ON *"};
}

void pendingMatch(benchmark::State &state)
{
    PropertyTable table;
    PropertyCommandPendingList list;
    fill(list, table);
    const std::vector<std::string> keys = matchKeys();
    list.TryReadLock("bench", 3000);
    std::size_t next = 0;
    std::string key;
    for (auto _ : state) {
        key = keys[next % keys.size()];
        benchmark::DoNotOptimize(list.FindPendingCommand(receiverId(std::uint32_t(next % kReceivers)), key));
        ++next;
    }
    list.Unlock();
    state.SetItemsProcessed(state.iterations());
}

void pendingMatchBaseline(benchmark::State &state)
{
    PropertyTable table;
    std::map<std::uint32_t, std::map<std::string, int>> devices;
    for (std::uint32_t r = 0; r < kReceivers; ++r) {
        for (const auto &entry : entryTexts(table))
            devices[receiverId(r)][entry.second] = 1;
    }
    const std::vector<std::string> keys = matchKeys();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto device = devices.find(receiverId(std::uint32_t(next % kReceivers)));
        benchmark::DoNotOptimize(device->second.find(keys[next % keys.size()]));
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
}

void pendingCycle(benchmark::State &state)
{
    PropertyTable table;
    PropertyCommandPendingList list;
    fill(list, table);
    const PropertyRow *row = table.FindPropertyRow(0x02000110, 0);
    const std::string text = "* GET 1 SQUELCH *";
    std::uint32_t next = 0;
    std::string key;
    for (auto _ : state) {
        const std::uint32_t receiver = receiverId(next++ % kReceivers);
        list.PrepareCommandAndAddToList(CSDTSessionID(0x12, 1, 1, 1), 0x80000001, DMPAddress(0x02000110), 1, *row,
                                        row->type, row->size, 1, receiver, text, nullptr, 0);
        list.TryWriteLock("bench", 3000);
        key = text;
        PendingCommand *command = list.FindPendingCommand(receiver, key);
        auto position = command->begin();
        list.RemoveAnsweredRequest(receiver, text, position);
        list.Unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

void pendingSweep(benchmark::State &state)
{
    PropertyTable table;
    auto list = std::make_unique<PropertyCommandPendingList>();
    fill(*list, table);
    int sweeps = 0;
    for (auto _ : state) {
        // Refilled before the GETs would time out, so every sweep walks the same.
        if (++sweeps == PropertyCommandPendingList::kMaxRetries) {
            state.PauseTiming();
            list = std::make_unique<PropertyCommandPendingList>();
            fill(*list, table);
            sweeps = 0;
            state.ResumeTiming();
        }
        list->SweepCommandTimeouts(nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

class BridgeReporter : public vesk::bench::FigureReporter
{
public:
    BridgeReporter() : FigureReporter("texts/s") {}

protected:
    std::string unitOf(const std::string &name) const override
    {
        if (name.compare(0, 13, "pending_match") == 0)
            return "lookups/s";
        if (name == "pending_cycle")
            return "cycles/s";
        if (name == "pending_sweep")
            return "sweeps/s";
        return "texts/s";
    }

    void printComparisons(std::ostream &out) override
    {
        const struct
        {
            const char *name;
            const char *label;
            const char *unit;
            double target;
        } targets[] = {
            // About half the least measured on a loaded machine: 1.75-3.04 M
            // texts/s, 2.8-6.6 M lookups/s; before, each passed at a sixth
            // to a ninth of what it does. pending_sweep keeps 500: it
            // measured 881-2,481 sweeps/s, and half the least is below it.
            {"reply_convert", "reply_convert one core", "texts/s", 900000},
            {"pending_match", "pending_match lookups", "lookups/s", 1400000},
            {"pending_sweep", "pending_sweep 256x50", "sweeps/s", 500},
        };
        for (const auto &target : targets) {
            if (const double *rate = figure(target.name))
                verdict().figure(out, target.label, *rate, target.unit, target.target);
            else
                verdict().failed(out, target.label, "no figure");
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The conversion's warnings are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::RegisterBenchmark("reply_convert", replyConvert);
    benchmark::RegisterBenchmark("reply_convert_baseline", replyConvertBaseline);
    benchmark::RegisterBenchmark("pending_match", pendingMatch);
    benchmark::RegisterBenchmark("pending_match_baseline", pendingMatchBaseline);
    benchmark::RegisterBenchmark("pending_cycle", pendingCycle);
    benchmark::RegisterBenchmark("pending_sweep", pendingSweep);
    BridgeReporter reporter;
    // About half what a busy machine measures (0.37 to 0.43), so that a
    // regression of the conversion by half shows.
    reporter.compare("reply_convert", "reply_convert", "reply_convert_baseline", 0.2);
    // About half what a busy machine measures (0.24).
    reporter.compare("pending_match", "pending_match", "pending_match_baseline", 0.12);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
