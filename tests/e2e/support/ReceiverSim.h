#pragma once

#include "VeskMessage/VeskHeader.h"
#include "e2e/support/VeskPeer.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace e2e {

// Receivers as the device bridge meets them, behind one UDP peer: on the
// core's USB link (127.0.0.1, 2202) as the USB agent would bring them, or on
// the network link at a peer's address. All ids are announced in one
// link-information frame per period. Each receiver answers the bridge's
// ASCII commands from a table of property values: REPORTs for MODEL_NAME
// and GETs, REPORT echoes for SETs, NOTEs while "* UPDATE c ADD *" holds,
// SAMPLEs every u x 30 ms while "* METER c ALL u *" holds. Tests shape it
// per id (silence, no answer or a delay per property, scripted replies) and
// read every frame it got, with its arrival time and what was wrong with it.
// Its RF scan: RESERVE is acknowledged (or refused) echoing the command's
// tail; RANGE is answered with STARTED, the sweep's levels in RFLEVEL texts
// of at most kMaxLevelPairs pairs, and DONE, which a test can hold back;
// RELEASE with RELEASED and then IDLE.
class ReceiverSim : public VeskPeer
{
    Q_OBJECT
public:
    // The longest text a receiver takes.
    static constexpr int kMaxText = 599;
    // Pairs per RFLEVEL text: 41 pairs of " 960000 -127" stay well inside a text.
    static constexpr int kMaxLevelPairs = 41;

    struct Receiver
    {
        quint32 id = 0;
        QString model;
        // By the name the bridge uses ("1 MUTE", "FREQ_BAND", "1 RSSI"):
        // the value text a REPORT, NOTE or SAMPLE carries.
        QMap<QString, QString> values;
    };
    // A two-channel RX9A on the K31 band with muted channels and meters.
    static Receiver rx9a(quint32 id);

    struct Frame
    {
        Clock::time_point arrival;
        VeskHeader header;
        QByteArray payload;
        QString text; // PROT_ASCII: the payload up to its first NUL
        // "bad checksum", "bad length", "wrong srcid", "NUL",
        // "non-printable", "too long"; empty for a good frame.
        QStringList faults;
    };

    ReceiverSim(const QVector<Receiver> &receivers, const QHostAddress &server, quint16 serverPort,
                QObject *parent = nullptr);
    ~ReceiverSim() override;

    // Announces the ids that are not silent now and then every period.
    void start(std::chrono::milliseconds period = std::chrono::seconds(1));
    void stop();

    // The bridge's id: frames from any other srcid are flagged, replies and
    // unsolicited texts go to it. 0 (the default): whoever asked last.
    void setBridgeId(quint32 id) { m_bridgeId = id; }
    // A silent receiver is not announced, answers nothing and sends no
    // samples; its streams resume when it speaks again.
    void setSilent(quint32 id, bool silent);
    // Whether SETs are echoed (true by default).
    void setEchoSets(quint32 id, bool echo);
    // GETs and SETs of property (as "1 SQUELCH") go unanswered.
    void setNoAnswer(quint32 id, const QString &property, bool noAnswer = true);
    void setDelay(quint32 id, const QString &property, std::chrono::milliseconds delay);
    // A request text answered with replies (none: no answer) instead.
    void script(quint32 id, const QString &request, const QStringList &replies);
    // Changes a value as the receiver's own panel would: a NOTE goes out
    // while the property's channel has its update stream on.
    void setValue(quint32 id, const QString &property, const QString &value);
    // The text of a channel's sample number sequence (counting from 0 per
    // receiver and channel); by default built from the receiver's values.
    using SampleText = std::function<QString(quint32 id, int channel, quint64 sequence)>;
    void setSampleText(SampleText sampleText) { m_sampleText = std::move(sampleText); }

    // Whether "* SCAN RESERVE c ... *" is acknowledged (true by default).
    void setScanReserveAck(quint32 id, int channel, bool ack);
    // A held DONE waits for releaseScanDone(); otherwise it ends each sweep.
    void setHoldScanDone(quint32 id, bool hold);
    // Sends the DONEs held back so far (one per sweep); returns how many.
    int releaseScanDone(quint32 id);
    // "* SCAN RESERVED c *", as when the receiver's own panel takes the channel.
    bool sendScanReserved(quint32 id, int channel);
    // The level (dBm, negative) the receiver measures at kHz; it varies with
    // the frequency so that a level in the wrong slot shows.
    using LevelOf = std::function<int(quint32 kHz)>;
    void setLevelOf(LevelOf levelOf) { m_levelOf = std::move(levelOf); }
    static int defaultLevel(quint32 kHz) { return -40 - int((kHz / 25) % 61); }
    int levelAt(quint32 kHz) const { return m_levelOf ? m_levelOf(kHz) : defaultLevel(kHz); }

    // An unsolicited text from receiver id to the bridge.
    bool sendText(quint32 id, const QString &text);

    const std::vector<Frame> &frames() const { return m_frames; }
    // The PROT_ASCII texts sent to id, in order.
    QStringList textsTo(quint32 id) const;
    // Frames sent to id with the given protid.
    int countTo(quint32 id, quint16 protId) const;
    int faultCount() const;
    bool updatesOn(quint32 id, int channel) const;
    // The running meter stream's units, 0 when it is stopped.
    int meterUnits(quint32 id, int channel) const;
    quint64 samplesSent(quint32 id, int channel) const;
    // Notes sent and not yet acknowledged with "* NOTED n *".
    QSet<int> unacknowledgedNotes() const { return m_unacknowledged; }

    // The sample built from a receiver's values.
    static QString defaultSampleText(const Receiver &receiver, int channel);

private:
    struct Channel
    {
        bool updates = false;
        int meterUnits = 0;
        quint64 samples = 0;
        std::unique_ptr<QTimer> meterTimer;
    };
    struct State
    {
        Receiver receiver;
        bool silent = false;
        bool echoSets = true;
        QSet<QString> noAnswer;
        QMap<QString, int> delayMs;
        QMap<QString, QStringList> scripts;
        bool scanReserveAck[2] = {true, true};
        bool holdScanDone = false;
        QStringList heldScanDone;
        Channel channels[2];
    };

    void handleArrivals();
    void handle(const Datagram &datagram);
    void answer(State &state, const QString &text);
    void reply(State &state, const QString &property, const QString &text);
    void answerScan(State &state, const QStringList &tokens);
    void sweep(State &state, int channel, quint32 step, quint32 start, quint32 end);
    void setMeter(State &state, int channel, int units);
    void sendSample(State &state, int channel);
    void announceIds();
    // Announces now when the period has passed since the last time.
    void announceIfDue();
    quint32 bridgeId() const { return m_bridgeId ? m_bridgeId : m_lastAsker; }
    State *find(quint32 id);
    const State *find(quint32 id) const;

    std::map<quint32, State> m_states;
    QVector<quint32> m_order;
    std::vector<Frame> m_frames;
    size_t m_handled = 0;
    QTimer m_linkInfoTimer;
    QElapsedTimer m_sinceAnnounce;
    quint32 m_bridgeId = 0;
    quint32 m_lastAsker = 0;
    int m_nextNote = 1;
    QSet<int> m_unacknowledged;
    SampleText m_sampleText;
    LevelOf m_levelOf;
};

} // namespace e2e
