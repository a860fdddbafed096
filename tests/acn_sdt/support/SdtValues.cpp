#include "tests/acn_sdt/support/SdtValues.h"

#include "acn/sdt/RootLayer.h"
#include "acn/sdt/WireCursor.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <sstream>

namespace sdttest {

namespace {

std::string Text(const CIPAddr &address)
{
    return address.ToText(true, true);
}

void DescribeParams(std::ostringstream &out, const sdtsessparams &p)
{
    out << "    params " << int(p.expiry) << " " << p.nakOutbound << " " << p.nakHoldoff << " "
        << p.nakModulus << " " << p.nakMaxWait << "\n";
}

void DescribeWrapped(std::ostringstream &out, const sdtwire::WrappedPdu &w)
{
    out << "      wrapped vector " << int(w.vector);
    switch (w.vector) {
    case SDT_CHANNEL_PARAMS:
        out << " params " << int(w.params.expiry) << " " << w.params.nakOutbound << " "
            << w.params.nakHoldoff << " " << w.params.nakModulus << " " << w.params.nakMaxWait;
        break;
    case SDT_CONNECT:
    case SDT_CONNECT_ACCEPT:
    case SDT_DISCONNECT:
        out << " protocol " << w.protocol;
        break;
    case SDT_CONNECT_REFUSE:
    case SDT_DISCONNECTING:
        out << " protocol " << w.protocol << " reason " << int(w.reason);
        break;
    case SDT_ACK:
        out << " reliable " << w.reliableSeq;
        break;
    default:
        break;
    }
    out << "\n";
}

void DescribePdu(std::ostringstream &out, const PduValue &p)
{
    out << "  vector " << int(p.vector) << "\n";
    switch (p.vector) {
    case SDT_JOIN:
        out << "    member " << p.join.member.ToText() << " id " << p.join.memberId << " channel "
            << p.join.channel << " reciprocal " << p.join.reciprocal << " total "
            << p.join.totalSeq << " reliable " << p.join.reliableSeq << " destination "
            << Text(p.join.destination) << "\n";
        DescribeParams(out, p.join.params);
        break;
    case SDT_JOIN_ACCEPT:
        out << "    leader " << p.accept.leader.ToText() << " channel " << p.accept.channel
            << " id " << p.accept.memberId << " reliable " << p.accept.reliableSeq
            << " reciprocal " << p.accept.reciprocal << "\n";
        break;
    case SDT_JOIN_REFUSE:
    case SDT_LEAVING:
        out << "    leader " << p.reply.leader.ToText() << " channel " << p.reply.channel
            << " id " << p.reply.memberId << " reliable " << p.reply.reliableSeq << " code "
            << int(p.reply.code) << "\n";
        break;
    case SDT_NAK:
        out << "    leader " << p.nak.leader.ToText() << " channel " << p.nak.channel << " id "
            << p.nak.memberId << " reliable " << p.nak.reliableSeq << " missed "
            << p.nak.firstMissed << ".." << p.nak.lastMissed << "\n";
        break;
    case SDT_GET_SESSIONS:
        out << "    component " << p.component.ToText() << "\n";
        break;
    case SDT_SESSIONS:
        for (const SessionsBlockValue &s : p.sessions) {
            out << "    block id " << s.block.memberId;
            if (!s.block.IsOwner())
                out << " owner " << s.block.owner.ToText() << " reciprocal "
                    << s.block.reciprocal;
            out << " channel " << s.block.channel << " destination " << Text(s.block.destination)
                << " source " << Text(s.block.source) << " protocols";
            for (std::uint32_t id : s.protocols)
                out << " " << id;
            out << "\n";
        }
        break;
    case SDT_REL_WRAP:
    case SDT_UNREL_WRAP: {
        const sdtwire::WrapperHeader &h = p.wrapper;
        out << "    channel " << h.channel << " total " << h.totalSeq << " reliable "
            << h.reliableSeq << " oldest " << h.oldestAvailable << " mak " << h.firstMak << ".."
            << h.lastMak << " threshold " << h.makThreshold << "\n";
        for (const BlockValue &b : p.blocks) {
            out << "    block member " << b.memberId << " protocol " << b.protocol
                << " association " << b.association << " data";
            for (std::uint8_t byte : b.data) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", byte);
                out << hex;
            }
            out << "\n";
            for (const sdtwire::WrappedPdu &w : b.sdt)
                DescribeWrapped(out, w);
        }
        break;
    }
    default:
        break;
    }
}

bool DecodeBlocks(const std::uint8_t *body, std::size_t size, PduValue &pdu, std::string &error)
{
    CPduWalker blocks = sdtwire::MakeClientBlockWalker(body, size);
    CPduWalker::Fields fields;
    for (;;) {
        const CPduWalker::Step step = blocks.Next(fields);
        if (step == CPduWalker::Step::End)
            return true;
        if (step != CPduWalker::Step::Pdu) {
            error = "client block walk failed";
            return false;
        }
        const sdtwire::ClientBlock block = sdtwire::ToClientBlock(fields);
        BlockValue value;
        value.memberId = block.memberId;
        value.protocol = block.protocol;
        value.association = block.association;
        if (block.protocol == sdtwire::kProtocolSdt) {
            CPduWalker inner = sdtwire::MakeSdtWalker(block.data, block.dataSize);
            CPduWalker::Fields w;
            for (;;) {
                const CPduWalker::Step s = inner.Next(w);
                if (s == CPduWalker::Step::End)
                    break;
                sdtwire::WrappedPdu wrapped;
                if (s != CPduWalker::Step::Pdu ||
                    !sdtwire::ParseWrapped(w.vector, block.association, w.data, w.dataSize,
                                           wrapped)) {
                    error = "wrapped SDT PDU refused";
                    return false;
                }
                value.sdt.push_back(wrapped);
            }
        } else {
            value.data.assign(block.data, block.data + block.dataSize);
        }
        pdu.blocks.push_back(value);
    }
}

bool DecodePdu(const CPduWalker::Fields &f, const CIPAddr &source, PduValue &pdu,
               std::string &error)
{
    pdu.vector = static_cast<std::uint8_t>(f.vector);
    bool ok = false;
    switch (f.vector) {
    case SDT_JOIN:
        ok = sdtwire::ParseJoin(f.data, f.dataSize, source, pdu.join);
        break;
    case SDT_JOIN_ACCEPT:
        ok = sdtwire::ParseJoinAccept(f.data, f.dataSize, pdu.accept);
        break;
    case SDT_JOIN_REFUSE:
        ok = sdtwire::ParseJoinRefuse(f.data, f.dataSize, pdu.reply);
        break;
    case SDT_LEAVING:
        ok = sdtwire::ParseLeaving(f.data, f.dataSize, pdu.reply);
        break;
    case SDT_NAK:
        ok = sdtwire::ParseNak(f.data, f.dataSize, pdu.nak);
        break;
    case SDT_GET_SESSIONS:
        ok = sdtwire::ParseGetSessions(f.data, f.dataSize, pdu.component);
        break;
    case SDT_SESSIONS: {
        CWireReader reader(f.data, f.dataSize);
        ok = true;
        while (ok && reader.Remaining() > 0) {
            SessionsBlockValue s;
            ok = sdtwire::ReadSessionsBlock(reader, source, s.block);
            for (std::size_t i = 0; ok && i < s.block.protocolCount; ++i)
                s.protocols.push_back(s.block.Protocol(i));
            s.block.protocolBytes = nullptr;
            if (ok)
                pdu.sessions.push_back(s);
        }
        break;
    }
    case SDT_REL_WRAP:
    case SDT_UNREL_WRAP: {
        const std::uint8_t *body = nullptr;
        std::size_t bodySize = 0;
        ok = sdtwire::ParseWrapper(f.data, f.dataSize, pdu.wrapper, body, bodySize) &&
             DecodeBlocks(body, bodySize, pdu, error);
        break;
    }
    default:
        break;
    }
    if (!ok && error.empty())
        error = "SDT vector " + std::to_string(f.vector) + " refused";
    return ok;
}

} // namespace

std::string Describe(const DatagramValue &value)
{
    std::ostringstream out;
    for (const RootValue &root : value.roots) {
        out << "root sender " << root.sender.ToText() << "\n";
        for (const PduValue &pdu : root.pdus)
            DescribePdu(out, pdu);
    }
    return out.str();
}

bool Decode(const std::uint8_t *datagram, std::size_t size, const CIPAddr &source,
            DatagramValue &value, std::string &error)
{
    const std::uint8_t *block = nullptr;
    std::size_t blockSize = 0;
    if (rootlayer::CheckPreamble(datagram, size, block, blockSize) != rootlayer::Check::Ok) {
        error = "preamble refused";
        return false;
    }
    CPduWalker roots = rootlayer::MakeWalker(block, blockSize);
    CPduWalker::Fields root;
    for (;;) {
        const CPduWalker::Step step = roots.Next(root);
        if (step == CPduWalker::Step::End)
            return true;
        if (step != CPduWalker::Step::Pdu || root.vector != rootlayer::kVectorSdt) {
            error = "root PDU refused";
            return false;
        }
        RootValue rootValue;
        rootValue.sender.SetBytes(root.header);
        CPduWalker pdus = sdtwire::MakeSdtWalker(root.data, root.dataSize);
        CPduWalker::Fields f;
        for (;;) {
            const CPduWalker::Step s = pdus.Next(f);
            if (s == CPduWalker::Step::End)
                break;
            if (s != CPduWalker::Step::Pdu) {
                error = "SDT PDU walk failed";
                return false;
            }
            PduValue pdu;
            if (!DecodePdu(f, source, pdu, error))
                return false;
            rootValue.pdus.push_back(pdu);
        }
        value.roots.push_back(rootValue);
    }
}

std::vector<std::uint8_t> Build(const DatagramValue &value)
{
    std::vector<std::uint8_t> out(4096);
    CWireWriter writer(out.data(), out.size());
    // Every root PDU but the first goes on the end of the one datagram.
    for (std::size_t r = 0; r < value.roots.size(); ++r) {
        const RootValue &root = value.roots[r];
        std::size_t rootStart;
        if (r == 0) {
            rootStart = rootlayer::Begin(writer, root.sender);
        } else {
            rootStart = writer.BeginPdu();
            writer.U32(rootlayer::kVectorSdt);
            writer.Cid(root.sender);
        }
        for (const PduValue &pdu : root.pdus) {
            switch (pdu.vector) {
            case SDT_JOIN:
                sdtwire::WriteJoin(writer, pdu.join);
                break;
            case SDT_JOIN_ACCEPT:
                sdtwire::WriteJoinAccept(writer, pdu.accept);
                break;
            case SDT_JOIN_REFUSE:
                sdtwire::WriteJoinRefuse(writer, pdu.reply);
                break;
            case SDT_LEAVING:
                sdtwire::WriteLeaving(writer, pdu.reply);
                break;
            case SDT_NAK:
                sdtwire::WriteNak(writer, pdu.nak);
                break;
            case SDT_GET_SESSIONS:
                sdtwire::WriteGetSessions(writer, pdu.component);
                break;
            case SDT_SESSIONS: {
                const std::size_t start = sdtwire::BeginPdu(writer, SDT_SESSIONS);
                for (const SessionsBlockValue &s : pdu.sessions) {
                    sdtwire::SessionsBlock block = s.block;
                    block.protocols = s.protocols.data();
                    block.protocolCount = static_cast<std::uint16_t>(s.protocols.size());
                    sdtwire::WriteSessionsBlock(writer, block);
                }
                sdtwire::EndPdu(writer, start);
                break;
            }
            case SDT_REL_WRAP:
            case SDT_UNREL_WRAP: {
                const std::size_t start =
                    sdtwire::BeginWrapper(writer, pdu.vector == SDT_REL_WRAP, pdu.wrapper);
                std::vector<std::vector<std::uint8_t>> datas;
                for (const BlockValue &b : pdu.blocks) {
                    if (b.protocol != sdtwire::kProtocolSdt) {
                        datas.push_back(b.data);
                        continue;
                    }
                    std::vector<std::uint8_t> inner(1500);
                    CWireWriter w(inner.data(), inner.size());
                    for (const sdtwire::WrappedPdu &wrapped : b.sdt)
                        sdtwire::WriteWrapped(w, wrapped);
                    inner.resize(w.Size());
                    datas.push_back(inner);
                }
                sdtwire::ClientBlock previous;
                for (std::size_t i = 0; i < pdu.blocks.size(); ++i) {
                    sdtwire::ClientBlock block;
                    block.memberId = pdu.blocks[i].memberId;
                    block.protocol = pdu.blocks[i].protocol;
                    block.association = pdu.blocks[i].association;
                    block.data = datas[i].data();
                    block.dataSize = datas[i].size();
                    sdtwire::WriteClientBlock(writer, block, i == 0 ? nullptr : &previous);
                    previous = block;
                }
                sdtwire::EndPdu(writer, start);
                break;
            }
            default:
                break;
            }
        }
        writer.EndPdu(rootStart, true, true, true);
    }
    if (!writer.Ok())
        return {};
    out.resize(writer.Size());
    return out;
}

std::vector<std::uint8_t> FromHex(const char *text)
{
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                ++p;
            if (!*p)
                break;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            continue;
        const int nibble = std::isdigit(static_cast<unsigned char>(*p))
                               ? *p - '0'
                               : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

CID CidFrom(std::uint8_t first)
{
    std::uint8_t bytes[CID::kSize];
    for (std::size_t i = 0; i < CID::kSize; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    CID cid;
    cid.SetBytes(bytes);
    return cid;
}

CIPAddr Ipv4(std::int32_t interfaceId, const char *dotted, std::uint16_t port)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return CIPAddr(interfaceId, port, ntohl(address.s_addr));
}

DatagramValue OneRoot(const CID &sender, PduValue pdu)
{
    DatagramValue value;
    value.roots.push_back(RootValue{sender, {pdu}});
    return value;
}

} // namespace sdttest
