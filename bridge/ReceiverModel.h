#pragma once

#include "acn/base/CID.h"

#include <cstdint>
#include <string_view>

// The receiver models the bridge makes components of, chosen by the first
// four characters of a receiver's MODEL_NAME report.
struct ReceiverModel
{
    const char *code;
    const char *dcid;
    std::uint8_t cidByte; // first byte of the receiver's CID
    bool secondFamily;    // model code "RX7..."
    bool dualChannel;

    // Both the component type name and the user-assigned name.
    static constexpr std::string_view kComponentName = "Telvar : RX RACK";

    // The model of a reply body "REPORT MODEL_NAME <code>..." (the text after
    // "* "), or null for an unsupported model and for a body too short to
    // hold a four-character code.
    static const ReceiverModel *FromReply(std::string_view body);

    // The receiver's CID: the model's byte, then bits 23-0 of veskId, over
    // the bridge's CID template. The top byte of the id does not reach it.
    void Cid(std::uint32_t veskId, CID &cid) const;
};
