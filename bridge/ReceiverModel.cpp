#include "bridge/ReceiverModel.h"

#include "bridge/MakeCidFromId.h"

namespace {

constexpr std::string_view kModelReply = "REPORT MODEL_NAME ";
constexpr std::size_t kCodeSize = 4;

const ReceiverModel kModels[] = {
    {"RX9B", "CCB8A40C-E139-11DF-94A5-0015C5F3F612", 0x03, false, false},
    {"RX7B", "CCB8A40C-E139-11DF-94A5-0015C5F3F612", 0x03, true, false},
    {"RX9A", "CCB8DB5C-E139-11DF-8A4C-0015C5F3F612", 0x04, false, true},
    {"RX7A", "CCDADA2C-E139-11DF-8999-0015C5F3F612", 0x04, true, true},
};

} // namespace

const ReceiverModel *ReceiverModel::FromReply(std::string_view body)
{
    if (body.size() < kModelReply.size() + kCodeSize)
        return nullptr;
    const std::string_view code = body.substr(kModelReply.size(), kCodeSize);
    for (const ReceiverModel &model : kModels) {
        if (code == model.code)
            return &model;
    }
    return nullptr;
}

void ReceiverModel::Cid(std::uint32_t veskId, CID &cid) const
{
    const std::uint8_t bytes[4] = {cidByte, std::uint8_t(veskId >> 16), std::uint8_t(veskId >> 8),
                                   std::uint8_t(veskId)};
    MakeCidFromId(bytes, 4, true, cid);
}
