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

#include "FigureReporter.h"

#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"

#include <QtGlobal>

#include <cstdlib>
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

class BridgeReporter : public vesk::bench::FigureReporter
{
public:
    BridgeReporter() : FigureReporter("texts/s") {}

protected:
    void printComparisons(std::ostream &out) override
    {
        if (const double *rate = figure("reply_convert"))
            verdict().figure(out, "reply_convert one core", *rate, "texts/s", 330000);
        else
            verdict().failed(out, "reply_convert one core", "no figure");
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
    BridgeReporter reporter;
    reporter.compare("reply_convert", "reply_convert", "reply_convert_baseline", 0.05);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
