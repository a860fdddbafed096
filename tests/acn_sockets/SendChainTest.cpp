#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn/sockets/testing/LossySocketServ.h"

#include "acn_sockets/RecordingSocketClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Chains as senders build them: a header piece, an empty piece where a
// layer had nothing to add (its data may be null), a payload.
struct ChainCase
{
    const char *name;
    std::vector<Bytes> pieces;
    bool nullEmptyPieces;
};

const ChainCase kChains[] = {
    {"no piece", {}, false},
    {"one piece", {{1, 2, 3}}, false},
    {"empty piece in the middle", {{0xAA, 0xBB}, {}, {0xCC}}, false},
    {"null empty piece", {{0xAA}, {}, {0xBB, 0xCC}}, true},
    {"only empty pieces", {{}, {}}, true},
};

// The pieces linked in order; the vector keeps them alive.
std::vector<SendChainPiece> Link(const ChainCase &c)
{
    std::vector<SendChainPiece> chain(c.pieces.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const bool null = c.nullEmptyPieces && c.pieces[i].empty();
        chain[i].data = null ? nullptr : c.pieces[i].data();
        chain[i].length = static_cast<std::uint32_t>(c.pieces[i].size());
        chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
    return chain;
}

Bytes Expected(const ChainCase &c)
{
    Bytes all;
    for (const Bytes &piece : c.pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

TEST(SendChain, JoinsThePiecesEndToEnd)
{
    for (const ChainCase &c : kChains) {
        std::vector<SendChainPiece> chain = Link(c);
        const JoinedSendChain joined = JoinSendChain(chain.empty() ? nullptr : chain.data());
        ASSERT_NE(joined.data, nullptr) << c.name << ": even an empty chain gets a buffer";
        EXPECT_EQ(Bytes(joined.data.get(), joined.data.get() + joined.length), Expected(c)) << c.name;
    }
}

// The fake, and the lossy wrapper over it, send a chain as exactly the
// datagram the real server would.
TEST(SendChain, FakeAndLossyServersSendTheJoinedDatagram)
{
    FakeSocketServ fake({FakeSocketServ::MakeNetIntf("10.0.0.5", "255.0.0.0", "eth0")});
    LossySocketServ lossy(fake, 1);
    acntest::RecordingSocketClient client(nullptr);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(lossy.CreateSocket(&client, 0, handle, port, 1472, false));
    const CIPAddr peer("10.0.0.9:7000");

    for (const ChainCase &c : kChains) {
        std::vector<SendChainPiece> chain = Link(c);
        const SendChainPiece *first = chain.empty() ? nullptr : chain.data();
        fake.SendToChain(handle, peer, first, false);
        lossy.SendToChain(handle, peer, first, false);
        const std::vector<FakeSocketServ::SentDatagram> sent = fake.TakeSent();
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[0].data, Expected(c)) << c.name << " (fake)";
        EXPECT_EQ(sent[1].data, Expected(c)) << c.name << " (lossy)";
    }
}

} // namespace
