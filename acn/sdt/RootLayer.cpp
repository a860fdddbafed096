#include "acn/sdt/RootLayer.h"

#include "acn/base/CID.h"
#include "acn/base/PduCodec.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/WireCursor.h"

#include <cstring>

namespace rootlayer {

const std::uint8_t kIdentifier[kIdentifierSize] = {'A', 'S', 'C', '-', 'E', '1',
                                                   '.', '1', '7', 0,   0,   0};

Check CheckPreamble(const std::uint8_t *datagram, std::size_t size, const std::uint8_t *&block,
                    std::size_t &blockSize)
{
    if (!datagram || size < kPreambleSize)
        return Check::NotAcn;
    if (std::memcmp(datagram + kIdentifierOffset, kIdentifier, kIdentifierSize) != 0)
        return Check::NotAcn;
    std::uint16_t preamble = 0;
    std::uint16_t postamble = 0;
    ReadU16BE(datagram, size, preamble);
    ReadU16BE(datagram + 2, size - 2, postamble);
    // The identifier sits inside the preamble, so a shorter one cannot be;
    // the two together must leave the root PDUs inside the datagram.
    if (preamble < kPreambleSize || preamble > size ||
        postamble > size - preamble)
        return Check::Malformed;
    block = datagram + preamble;
    blockSize = size - preamble - postamble;
    return Check::Ok;
}

Walk WalkDatagram(const std::uint8_t *datagram, std::size_t size, IRootPduVisitor &visitor)
{
    const std::uint8_t *block = nullptr;
    std::size_t blockSize = 0;
    switch (CheckPreamble(datagram, size, block, blockSize)) {
    case Check::NotAcn:
        return Walk::NotAcn;
    case Check::Malformed:
        return Walk::Malformed;
    case Check::Ok:
        break;
    }
    static const std::uint8_t kNoSender[kHeaderSize] = {};
    CPduWalker roots = MakeWalker(block, blockSize);
    CPduWalker::Fields root;
    for (;;) {
        switch (roots.Next(root)) {
        case CPduWalker::Step::End:
            return Walk::Complete;
        case CPduWalker::Step::Malformed:
            return Walk::Malformed;
        case CPduWalker::Step::Skip:
            continue;
        case CPduWalker::Step::Pdu:
            break;
        }
        if (root.vector != kVectorSdt || std::memcmp(root.header, kNoSender, kHeaderSize) == 0)
            continue;
        CID sender;
        sender.SetBytes(root.header);
        if (!visitor.RootPdu(sender, root.ownHeader))
            continue;
        CPduWalker pdus = sdtwire::MakeSdtWalker(root.data, root.dataSize);
        CPduWalker::Fields pdu;
        for (bool more = true; more;) {
            switch (pdus.Next(pdu)) {
            case CPduWalker::Step::End:
                more = false;
                break;
            case CPduWalker::Step::Malformed:
                return Walk::Malformed;
            case CPduWalker::Step::Skip:
                break;
            case CPduWalker::Step::Pdu:
                visitor.SdtPdu(pdu.vector, pdu.data, pdu.dataSize);
                break;
            }
        }
    }
}

std::size_t Begin(CWireWriter &writer, const CID &sender)
{
    writer.U16(kPreambleSize);
    writer.U16(0);
    writer.Bytes(kIdentifier, kIdentifierSize);
    const std::size_t rootStart = writer.BeginPdu();
    writer.U32(kVectorSdt);
    writer.Cid(sender);
    return rootStart;
}

bool End(CWireWriter &writer, std::size_t rootStart)
{
    return writer.EndPdu(rootStart, true, true, true);
}

} // namespace rootlayer
