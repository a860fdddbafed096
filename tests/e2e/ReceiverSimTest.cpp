#include "common/SkipOrFail.h"
#include "common/TestSupport.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"
#include "e2e/support/ReceiverSim.h"
#include "e2e/support/VeskFrames.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr quint32 kBridge = 0x153C4D5E;
constexpr quint32 kFirst = 0x02123456;
constexpr quint32 kSecond = 0x02123457;
constexpr quint16 kUsbPort = 2202;

// The simulator against a stand-in for the core's USB link, in a namespace
// of the test's own, so that its port is free.
class ReceiverSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        if (::geteuid() != 0)
            VESK_SKIP_OR_FAIL("the simulator's test needs root for a network namespace");
        m_ns = std::make_unique<NetNamespace>();
        if (!m_ns->isValid())
            VESK_SKIP_OR_FAIL("cannot make a network namespace: " + m_ns->error().toStdString());
        const QHostAddress local(QHostAddress::LocalHost);
        ASSERT_TRUE(m_core.bind(*m_ns, local, kUsbPort)) << m_core.errorString().toStdString();
        m_sim = std::make_unique<ReceiverSim>(QVector<ReceiverSim::Receiver>{ReceiverSim::rx9a(kFirst),
                                                                             ReceiverSim::rx9a(kSecond)},
                                              local, kUsbPort);
        ASSERT_TRUE(m_sim->bind(*m_ns, local, 0)) << m_sim->errorString().toStdString();
        m_sim->setBridgeId(kBridge);
    }

    // As the core forwards the bridge's text to a receiver.
    void ask(quint32 receiver, const QByteArray &text, quint32 from = kBridge)
    {
        m_core.sendTo(frames::frame(from, receiver, PROT_ASCII, text), m_sim->localAddress(), m_sim->localPort());
    }

    // Index of the next text from receiver to the bridge, from index from on.
    std::optional<size_t> textFrom(quint32 receiver, const QByteArray &text, size_t from = 0,
                                   std::chrono::milliseconds timeout = 2s)
    {
        return m_core.waitFor(frames::frame(receiver, kBridge, PROT_ASCII, text), timeout, from);
    }

    // The texts receiver sent to the bridge from index from on.
    QStringList textsFrom(quint32 receiver, size_t from = 0) const
    {
        QStringList texts;
        for (size_t i = from; i < m_core.count(); ++i) {
            const QByteArray &data = m_core.received()[i].data;
            const VeskHeader header = frames::headerOf(data);
            if (header.srcId() == receiver && header.protId() == PROT_ASCII)
                texts << QString::fromLatin1(data.mid(VeskHeader::kSize));
        }
        return texts;
    }

    std::unique_ptr<NetNamespace> m_ns;
    DatagramSocket m_core;
    std::unique_ptr<ReceiverSim> m_sim;
};

TEST_F(ReceiverSimTest, AnnouncesItsIdsAndAnswersModelGetAndSet)
{
    m_sim->start(100ms);
    const auto announced = m_core.waitFor([](const Datagram &d) { return !frames::linkInfoIds(d.data).isEmpty(); },
                                          2s);
    ASSERT_TRUE(announced);
    EXPECT_EQ(frames::linkInfoIds(m_core.received()[*announced].data), (QVector<quint32>{kFirst, kSecond}));

    ask(kFirst, "* GET MODEL_NAME *");
    EXPECT_TRUE(textFrom(kFirst, "* REPORT MODEL_NAME RX9A *"));
    ask(kSecond, "* GET 1 MUTE *");
    EXPECT_TRUE(textFrom(kSecond, "* REPORT 1 MUTE ON *"));
    ask(kSecond, "* GET BANDLIMITS *");
    EXPECT_TRUE(textFrom(kSecond, "* REPORT BANDLIMITS 470000 534000 534000 598000 *"));

    // A set is echoed and then reported by gets.
    ask(kFirst, "* SET 1 AUDIO_GAIN 20 *");
    const auto echoed = textFrom(kFirst, "* REPORT 1 AUDIO_GAIN 20 *");
    ASSERT_TRUE(echoed);
    ask(kFirst, "* GET 1 AUDIO_GAIN *");
    EXPECT_TRUE(textFrom(kFirst, "* REPORT 1 AUDIO_GAIN 20 *", *echoed + 1));

    EXPECT_EQ(m_sim->textsTo(kFirst),
              (QStringList{"* GET MODEL_NAME *", "* SET 1 AUDIO_GAIN 20 *", "* GET 1 AUDIO_GAIN *"}));
    EXPECT_EQ(m_sim->faultCount(), 0);
}

// A receiver announces on its own clock, even while the test drives it and
// the timer that announces it waits for the event loop: a frame it sends
// once the period has passed brings the announcement along, ahead of it.
TEST_F(ReceiverSimTest, AFrameSentWhileAnAnnouncementIsDueCarriesItAlong)
{
    constexpr auto kPeriod = 200ms;
    m_sim->start(kPeriod);
    ask(kFirst, "* UPDATE 1 ADD *");
    ASSERT_TRUE(pumpUntil([&] { return m_sim->updatesOn(kFirst, 1); }, 2s));
    // A period passes without the event loop, as in a test thread that is
    // busy; then the receiver notes a change.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() <= std::chrono::milliseconds(kPeriod).count())
        std::this_thread::sleep_for(10ms);
    const size_t before = m_core.count();
    m_sim->setValue(kFirst, "1 MUTE", "ON");
    const auto note = m_core.waitFor([](const Datagram &d) { return d.data.mid(16).startsWith("* NOTE "); }, 2s,
                                     before);
    ASSERT_TRUE(note);
    ASSERT_GT(*note, before) << "the note went out without the announcement that was due";
    EXPECT_EQ(frames::linkInfoIds(m_core.received()[*note - 1].data), (QVector<quint32>{kFirst, kSecond}));
}

TEST_F(ReceiverSimTest, SilenceNoAnswerDelayAndScripts)
{
    m_sim->setNoAnswer(kFirst, "1 SQUELCH");
    m_sim->setEchoSets(kSecond, false);
    m_sim->setDelay(kFirst, "1 TX_TYPE", 300ms);
    m_sim->script(kFirst, "* GET 2 MUTE *", {"* REPORT 2 MUTE OFF *", "* REPORT 2 MUTE ON *"});

    ask(kFirst, "* GET 1 SQUELCH *");
    ask(kSecond, "* SET 1 MUTE OFF *");
    const Clock::time_point asked = Clock::now();
    ask(kFirst, "* GET 1 TX_TYPE *");
    const auto delayed = textFrom(kFirst, "* REPORT 1 TX_TYPE 255 *");
    ASSERT_TRUE(delayed);
    EXPECT_GE(m_core.received()[*delayed].arrival - asked, 300ms);
    ask(kFirst, "* GET 2 MUTE *");
    const auto off = textFrom(kFirst, "* REPORT 2 MUTE OFF *");
    ASSERT_TRUE(off);
    EXPECT_TRUE(textFrom(kFirst, "* REPORT 2 MUTE ON *", *off + 1));

    // A silent receiver is left out of the announcement and answers nothing.
    m_sim->setSilent(kFirst, true);
    const size_t mark = m_core.count();
    m_sim->start(100ms);
    ask(kFirst, "* GET MODEL_NAME *");
    ask(kSecond, "* GET MODEL_NAME *");
    ASSERT_TRUE(textFrom(kSecond, "* REPORT MODEL_NAME RX9A *", mark));
    pumpFor(200ms);
    for (size_t i = 0; i < m_core.count(); ++i) {
        const QByteArray &data = m_core.received()[i].data;
        const QVector<quint32> ids = frames::linkInfoIds(data);
        if (i >= mark && !ids.isEmpty()) {
            EXPECT_EQ(ids, QVector<quint32>{kSecond});
        }
        const VeskHeader header = frames::headerOf(data);
        EXPECT_FALSE(header.srcId() == kFirst && header.protId() == PROT_ASCII && i >= mark)
            << "silent receiver spoke: " << data.mid(16).toStdString();
        EXPECT_NE(data.mid(16), QByteArray("* REPORT 1 SQUELCH *")) << "unanswered property answered";
        EXPECT_NE(data.mid(16), QByteArray("* REPORT 1 MUTE OFF *")) << "set echoed while echoes are off";
    }
}

TEST_F(ReceiverSimTest, NotesWhileUpdatesHoldAndSamplesWhileMeteringHolds)
{
    // No update stream yet: a change goes unannounced.
    m_sim->setValue(kFirst, "1 MUTE", "OFF");
    ask(kFirst, "* UPDATE 1 ADD *");
    ASSERT_TRUE(pumpUntil([&] { return m_sim->updatesOn(kFirst, 1); }, 2s));
    m_sim->setValue(kFirst, "1 MUTE", "ON");
    const auto note = m_core.waitFor(
        [](const Datagram &d) { return d.data.mid(16).startsWith("* NOTE ") && d.data.endsWith(" 1 MUTE ON *"); },
        2s);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, 0u) << "only the change after UPDATE ADD is noted";
    ASSERT_EQ(m_sim->unacknowledgedNotes().size(), 1);
    const int id = *m_sim->unacknowledgedNotes().begin();
    ask(kFirst, QStringLiteral("* NOTED %1 *").arg(id).toLatin1());
    EXPECT_TRUE(pumpUntil([&] { return m_sim->unacknowledgedNotes().isEmpty(); }, 2s));

    ask(kSecond, "* METER 2 ALL 1 *");
    EXPECT_TRUE(textFrom(kSecond,
                         "* SAMPLE 2 ALL ANTENNA A RSSI 045 060 TX_BAT 4 AUDIO_INDICATOR 12 TX_BAT_MINS 240 *"));
    ASSERT_TRUE(pumpUntil([&] { return m_sim->samplesSent(kSecond, 2) >= 3; }, 2s));
    EXPECT_EQ(m_sim->meterUnits(kSecond, 2), 1);
    ask(kSecond, "* METER 2 ALL STOP *");
    ASSERT_TRUE(pumpUntil([&] { return m_sim->meterUnits(kSecond, 2) == 0; }, 2s));
    const quint64 stopped = m_sim->samplesSent(kSecond, 2);
    pumpFor(150ms);
    EXPECT_EQ(m_sim->samplesSent(kSecond, 2), stopped);
    EXPECT_EQ(m_sim->samplesSent(kSecond, 1), 0u);
}

TEST_F(ReceiverSimTest, FlagsFramesNoReceiverWouldTake)
{
    const struct
    {
        const char *name;
        QByteArray datagram;
        QStringList faults;
    } cases[] = {
        {"good", frames::frame(kBridge, kFirst, PROT_ASCII, "* GET 1 MUTE *"), {}},
        {"bad checksum", frames::withBadChecksum(frames::frame(kBridge, kFirst, PROT_ASCII, "* GET 1 MUTE *")),
         {"bad checksum"}},
        {"wrong srcid", frames::frame(kBridge + 1, kFirst, PROT_ASCII, "* GET 1 MUTE *"), {"wrong srcid"}},
        {"NUL", frames::frame(kBridge, kFirst, PROT_ASCII, QByteArray("* GET \0 *", 9)), {"NUL"}},
        {"non-printable", frames::frame(kBridge, kFirst, PROT_ASCII, "* GET 1 M\x01TE *"), {"non-printable"}},
        {"600 characters", frames::frame(kBridge, kFirst, PROT_ASCII, QByteArray(600, 'A')), {"too long"}},
        {"599 characters", frames::frame(kBridge, kFirst, PROT_ASCII, QByteArray(599, 'A')), {}},
        {"length field", frames::frame(kBridge, kFirst, PROT_ASCII, "* GET 1 MUTE *") + "x", {"bad length"}},
    };
    for (const auto &c : cases)
        m_core.sendTo(c.datagram, m_sim->localAddress(), m_sim->localPort());
    ASSERT_TRUE(pumpUntil([&] { return m_sim->frames().size() == std::size(cases); }, 2s));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_sim->frames()[i].faults, cases[i].faults) << cases[i].name;
}

TEST_F(ReceiverSimTest, ScanDialogue)
{
    m_sim->setScanReserveAck(kFirst, 2, false);
    ask(kFirst, "* SCAN RESERVE 1 xyz *");
    EXPECT_TRUE(textFrom(kFirst, "* SCAN RESERVE 1 ACK xyz *"));
    ask(kFirst, "* SCAN RESERVE 2 abc *");
    EXPECT_TRUE(textFrom(kFirst, "* SCAN RESERVE 2 NACK abc *"));

    // 121 points: three texts of 41, 40 and 40 pairs, every point once and
    // in order, each with the level of its own frequency.
    size_t mark = m_core.count();
    ask(kFirst, "* SCAN RANGE 1 25 470000 473000 *");
    const auto done = textFrom(kFirst, "* SCAN DONE 1 *", mark);
    ASSERT_TRUE(done);
    QStringList texts = textsFrom(kFirst, mark);
    ASSERT_EQ(texts.size(), 5) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.front(), "* SCAN STARTED 1 *");
    quint32 expected = 470000;
    const int pairCounts[] = {41, 40, 40};
    for (int i = 0; i < 3; ++i) {
        const QString &text = texts[1 + i];
        EXPECT_LE(text.size(), ReceiverSim::kMaxText);
        ASSERT_TRUE(text.startsWith("* RFLEVEL 1 ") && text.endsWith(" *")) << text.toStdString();
        const QStringList tokens = text.mid(2, text.size() - 4).split(' ');
        ASSERT_EQ(tokens.size(), 3 + 2 * pairCounts[i]) << text.toStdString();
        EXPECT_EQ(tokens[2].toInt(), pairCounts[i]);
        for (int pair = 0; pair < pairCounts[i]; ++pair, expected += 25) {
            EXPECT_EQ(tokens[3 + 2 * pair].toUInt(), expected);
            EXPECT_EQ(tokens[4 + 2 * pair].toInt(), ReceiverSim::defaultLevel(expected));
        }
    }
    EXPECT_EQ(expected, 473025u);
    EXPECT_NE(ReceiverSim::defaultLevel(470000), ReceiverSim::defaultLevel(470025));

    // A held DONE goes out only when the test lets it.
    m_sim->setHoldScanDone(kFirst, true);
    mark = m_core.count();
    ask(kFirst, "* SCAN RANGE 2 125 470000 470250 *");
    const auto levels = textFrom(kFirst, "* RFLEVEL 2 3 470000 " + QByteArray::number(ReceiverSim::defaultLevel(470000)) +
                                             " 470125 " + QByteArray::number(ReceiverSim::defaultLevel(470125)) +
                                             " 470250 " + QByteArray::number(ReceiverSim::defaultLevel(470250)) + " *",
                                 mark);
    ASSERT_TRUE(levels);
    // Nothing to sweep without a step: no STARTED comes before the release's answers.
    ask(kFirst, "* SCAN RANGE 1 0 0 0 *");
    ask(kFirst, "* SCAN RELEASE 1 *");
    const auto released = textFrom(kFirst, "* SCAN RELEASED 1 *", *levels + 1);
    ASSERT_TRUE(released);
    EXPECT_TRUE(textFrom(kFirst, "* SCAN IDLE 1 *", *released + 1));
    EXPECT_EQ(textsFrom(kFirst, *levels + 1), (QStringList{"* SCAN RELEASED 1 *", "* SCAN IDLE 1 *"}));
    EXPECT_EQ(m_sim->releaseScanDone(kFirst), 1);
    EXPECT_TRUE(textFrom(kFirst, "* SCAN DONE 2 *", mark));

    EXPECT_TRUE(m_sim->sendScanReserved(kSecond, 2));
    EXPECT_TRUE(textFrom(kSecond, "* SCAN RESERVED 2 *"));
}

} // namespace
} // namespace e2e
