#include "e2e/support/ReceiverSim.h"

#include "e2e/support/VeskFrames.h"

#include <utility>

namespace e2e {

namespace {

// A property's channel: 1 or 2 for "1 ..." and "2 ...", else 1, whose
// update stream carries the receiver-wide notes.
int channelOf(const QString &property)
{
    return property.startsWith(QLatin1String("2 ")) ? 2 : 1;
}

// The property a GET or SET names: the channel and the name for a channel's
// property ("1 MUTE"), else the name alone. tokens[0] is the command word.
QString propertyOf(const QStringList &tokens, int &used)
{
    if (tokens.size() >= 3 && (tokens[1] == QLatin1String("1") || tokens[1] == QLatin1String("2"))) {
        used = 3;
        return tokens[1] + QLatin1Char(' ') + tokens[2];
    }
    used = tokens.size() >= 2 ? 2 : 1;
    return tokens.value(1);
}

QStringList faultsOf(const QByteArray &datagram, quint32 bridgeId, QString &text)
{
    QStringList faults;
    const VeskHeader header = VeskHeader::fromBytes(datagram);
    if (datagram.size() < VeskHeader::kSize || !header.isValid())
        faults << QStringLiteral("bad checksum");
    if (header.length() != datagram.size() - VeskHeader::kSize)
        faults << QStringLiteral("bad length");
    if (bridgeId && header.srcId() != bridgeId)
        faults << QStringLiteral("wrong srcid");
    if (header.protId() != PROT_ASCII)
        return faults;
    const QByteArray payload = datagram.mid(VeskHeader::kSize);
    const int nul = payload.indexOf('\0');
    text = QString::fromLatin1(nul < 0 ? payload : payload.left(nul));
    if (nul >= 0)
        faults << QStringLiteral("NUL");
    for (const char c : payload) {
        if (c != '\0' && (c < 0x20 || c > 0x7E)) {
            faults << QStringLiteral("non-printable");
            break;
        }
    }
    if (payload.size() > ReceiverSim::kMaxText)
        faults << QStringLiteral("too long");
    return faults;
}

} // namespace

ReceiverSim::Receiver ReceiverSim::rx9a(quint32 id)
{
    Receiver receiver;
    receiver.id = id;
    receiver.model = QStringLiteral("RX9A");
    receiver.values = {
        {QStringLiteral("FREQ_BAND"), QStringLiteral("K31")},
        {QStringLiteral("BANDLIMITS"), QStringLiteral("470000 534000 534000 598000")},
    };
    for (const QString &c : {QStringLiteral("1 "), QStringLiteral("2 ")}) {
        receiver.values.insert(c + QStringLiteral("MUTE"), QStringLiteral("ON"));
        receiver.values.insert(c + QStringLiteral("AUDIO_GAIN"), QStringLiteral("12"));
        receiver.values.insert(c + QStringLiteral("FREQUENCY"), QStringLiteral("520000"));
        receiver.values.insert(c + QStringLiteral("TX_TYPE"), QStringLiteral("255"));
        receiver.values.insert(c + QStringLiteral("ANTENNA"), QStringLiteral("A"));
        receiver.values.insert(c + QStringLiteral("RSSI"), QStringLiteral("045 060"));
        receiver.values.insert(c + QStringLiteral("TX_BAT"), QStringLiteral("4"));
        receiver.values.insert(c + QStringLiteral("AUDIO_INDICATOR"), QStringLiteral("12"));
        receiver.values.insert(c + QStringLiteral("TX_BAT_MINS"), QStringLiteral("240"));
    }
    return receiver;
}

ReceiverSim::ReceiverSim(const QVector<Receiver> &receivers, const QHostAddress &server, quint16 serverPort,
                         QObject *parent)
    : VeskPeer(receivers.isEmpty() ? 0 : receivers.front().id, server, serverPort, parent)
{
    for (const Receiver &receiver : receivers) {
        State &state = m_states[receiver.id];
        state.receiver = receiver;
        m_order.append(receiver.id);
    }
    m_linkInfoTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_linkInfoTimer, &QTimer::timeout, this, &ReceiverSim::announceIds);
    connect(this, &DatagramSocket::datagramsArrived, this, &ReceiverSim::handleArrivals);
}

ReceiverSim::~ReceiverSim() = default;

void ReceiverSim::start(std::chrono::milliseconds period)
{
    m_linkInfoTimer.start(int(period.count()));
    announceIds();
}

void ReceiverSim::stop()
{
    m_linkInfoTimer.stop();
    for (auto &entry : m_states) {
        for (int channel = 1; channel <= 2; ++channel)
            setMeter(entry.second, channel, 0);
    }
}

void ReceiverSim::announceIds()
{
    m_sinceAnnounce.start();
    QVector<quint32> ids;
    for (const quint32 id : m_order) {
        if (!m_states.at(id).silent)
            ids.append(id);
    }
    if (!ids.isEmpty())
        send(frames::linkInfo(ids.front(), ids));
}

// A receiver announces on its own clock. The timer alone depends on the
// test thread's event loop, which a test driving a burst through the sim
// on a busy machine under AddressSanitizer left without serving it for up
// to 4.8 s (the loop polled every 10 ms meanwhile), close to the 5 s after
// which the core drops a client it has not heard; so whatever the sim
// sends brings an announcement that is due along.
void ReceiverSim::announceIfDue()
{
    if (m_linkInfoTimer.isActive() && m_sinceAnnounce.isValid() &&
        m_sinceAnnounce.elapsed() >= m_linkInfoTimer.interval())
        announceIds();
}

void ReceiverSim::setSilent(quint32 id, bool silent)
{
    if (State *state = find(id))
        state->silent = silent;
}

void ReceiverSim::setEchoSets(quint32 id, bool echo)
{
    if (State *state = find(id))
        state->echoSets = echo;
}

void ReceiverSim::setNoAnswer(quint32 id, const QString &property, bool noAnswer)
{
    State *state = find(id);
    if (!state)
        return;
    if (noAnswer)
        state->noAnswer.insert(property);
    else
        state->noAnswer.remove(property);
}

void ReceiverSim::setDelay(quint32 id, const QString &property, std::chrono::milliseconds delay)
{
    if (State *state = find(id))
        state->delayMs.insert(property, int(delay.count()));
}

void ReceiverSim::script(quint32 id, const QString &request, const QStringList &replies)
{
    if (State *state = find(id))
        state->scripts.insert(request, replies);
}

void ReceiverSim::setValue(quint32 id, const QString &property, const QString &value)
{
    State *state = find(id);
    if (!state)
        return;
    state->receiver.values.insert(property, value);
    if (state->silent || !state->channels[channelOf(property) - 1].updates)
        return;
    const int note = m_nextNote++;
    m_unacknowledged.insert(note);
    sendText(id, QStringLiteral("* NOTE %1 %2 %3 *").arg(note).arg(property, value));
}

bool ReceiverSim::sendText(quint32 id, const QString &text)
{
    announceIfDue();
    return send(frames::frame(id, bridgeId(), PROT_ASCII, text.toLatin1()));
}

QStringList ReceiverSim::textsTo(quint32 id) const
{
    QStringList texts;
    for (const Frame &frame : m_frames) {
        if (frame.header.destId() == id && frame.header.protId() == PROT_ASCII)
            texts << frame.text;
    }
    return texts;
}

int ReceiverSim::countTo(quint32 id, quint16 protId) const
{
    int count = 0;
    for (const Frame &frame : m_frames)
        count += frame.header.destId() == id && frame.header.protId() == protId;
    return count;
}

int ReceiverSim::faultCount() const
{
    int count = 0;
    for (const Frame &frame : m_frames)
        count += !frame.faults.isEmpty();
    return count;
}

bool ReceiverSim::updatesOn(quint32 id, int channel) const
{
    const State *state = find(id);
    return state && channel >= 1 && channel <= 2 && state->channels[channel - 1].updates;
}

int ReceiverSim::meterUnits(quint32 id, int channel) const
{
    const State *state = find(id);
    return state && channel >= 1 && channel <= 2 ? state->channels[channel - 1].meterUnits : 0;
}

quint64 ReceiverSim::samplesSent(quint32 id, int channel) const
{
    const State *state = find(id);
    return state && channel >= 1 && channel <= 2 ? state->channels[channel - 1].samples : 0;
}

QString ReceiverSim::defaultSampleText(const Receiver &receiver, int channel)
{
    QString text = QStringLiteral("* SAMPLE %1 ALL").arg(channel);
    for (const char *group : {"ANTENNA", "RSSI", "TX_BAT", "AUDIO_INDICATOR", "TX_BAT_MINS"}) {
        const QString key = QStringLiteral("%1 %2").arg(channel).arg(QLatin1String(group));
        if (receiver.values.contains(key))
            text += QStringLiteral(" %1 %2").arg(QLatin1String(group), receiver.values.value(key));
    }
    return text + QStringLiteral(" *");
}

void ReceiverSim::handleArrivals()
{
    while (m_handled < received().size())
        handle(received()[m_handled++]);
}

void ReceiverSim::handle(const Datagram &datagram)
{
    Frame frame;
    frame.arrival = datagram.arrival;
    frame.header = VeskHeader::fromBytes(datagram.data);
    frame.payload = datagram.data.mid(VeskHeader::kSize);
    frame.faults = faultsOf(datagram.data, m_bridgeId, frame.text);
    m_frames.push_back(frame);

    State *state = find(frame.header.destId());
    if (!state || frame.header.protId() != PROT_ASCII || frame.faults.contains(QStringLiteral("bad checksum")))
        return;
    m_lastAsker = frame.header.srcId();
    if (!state->silent)
        answer(*state, frame.text.simplified());
}

void ReceiverSim::answer(State &state, const QString &text)
{
    const auto scripted = state.scripts.constFind(text);
    if (scripted != state.scripts.constEnd()) {
        for (const QString &replyText : *scripted)
            sendText(state.receiver.id, replyText);
        return;
    }
    if (!text.startsWith(QLatin1String("* ")) || !text.endsWith(QLatin1String(" *")))
        return;
    const QStringList tokens = text.mid(2, text.size() - 4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return;
    const QString &word = tokens[0];
    if (word == QLatin1String("GET")) {
        if (tokens.value(1) == QLatin1String("MODEL_NAME")) {
            reply(state, tokens[1], QStringLiteral("* REPORT MODEL_NAME %1 *").arg(state.receiver.model));
            return;
        }
        int used = 0;
        const QString property = propertyOf(tokens, used);
        if (state.receiver.values.contains(property))
            reply(state, property,
                  QStringLiteral("* REPORT %1 %2 *").arg(property, state.receiver.values.value(property)));
    } else if (word == QLatin1String("SET")) {
        int used = 0;
        const QString property = propertyOf(tokens, used);
        state.receiver.values.insert(property, tokens.mid(used).join(QLatin1Char(' ')));
        if (state.echoSets)
            reply(state, property, QStringLiteral("* REPORT %1 *").arg(tokens.mid(1).join(QLatin1Char(' '))));
    } else if (word == QLatin1String("UPDATE") && tokens.size() == 3) {
        const int channel = tokens[1].toInt();
        if (channel == 1 || channel == 2)
            state.channels[channel - 1].updates = tokens[2] == QLatin1String("ADD");
    } else if (word == QLatin1String("METER") && tokens.size() == 4 && tokens[2] == QLatin1String("ALL")) {
        const int channel = tokens[1].toInt();
        if (channel == 1 || channel == 2)
            setMeter(state, channel, tokens[3] == QLatin1String("STOP") ? 0 : tokens[3].toInt());
    } else if (word == QLatin1String("NOTED") && tokens.size() == 2) {
        m_unacknowledged.remove(tokens[1].toInt());
    } else if (word == QLatin1String("SCAN")) {
        answerScan(state, tokens);
    }
}

void ReceiverSim::answerScan(State &state, const QStringList &tokens)
{
    const QString &what = tokens.value(1);
    const int channel = tokens.value(2).toInt();
    if (channel != 1 && channel != 2)
        return;
    const quint32 id = state.receiver.id;
    if (what == QLatin1String("RESERVE")) {
        const QString tail = tokens.mid(3).join(QLatin1Char(' '));
        const char *answer = state.scanReserveAck[channel - 1] ? "ACK" : "NACK";
        sendText(id, QStringLiteral("* SCAN RESERVE %1 %2 %3 *").arg(channel).arg(QLatin1String(answer), tail));
    } else if (what == QLatin1String("RANGE") && tokens.size() == 6) {
        bool ok[3] = {};
        const quint32 step = tokens[3].toUInt(&ok[0]);
        const quint32 start = tokens[4].toUInt(&ok[1]);
        const quint32 end = tokens[5].toUInt(&ok[2]);
        // A receiver given no step or an upside-down range has nothing to sweep.
        if (ok[0] && ok[1] && ok[2] && step && start <= end)
            sweep(state, channel, step, start, end);
    } else if (what == QLatin1String("RELEASE")) {
        sendText(id, QStringLiteral("* SCAN RELEASED %1 *").arg(channel));
        sendText(id, QStringLiteral("* SCAN IDLE %1 *").arg(channel));
    }
}

void ReceiverSim::sweep(State &state, int channel, quint32 step, quint32 start, quint32 end)
{
    const quint32 id = state.receiver.id;
    sendText(id, QStringLiteral("* SCAN STARTED %1 *").arg(channel));
    // The points spread evenly over as few texts as the pair limit allows.
    const quint64 points = (quint64(end) - start) / step + 1;
    const quint64 texts = (points + kMaxLevelPairs - 1) / kMaxLevelPairs;
    quint64 point = 0;
    for (quint64 text = 0; text < texts; ++text) {
        const quint64 pairs = points / texts + (text < points % texts ? 1 : 0);
        QString body = QStringLiteral("* RFLEVEL %1 %2").arg(channel).arg(pairs);
        for (quint64 i = 0; i < pairs; ++i, ++point) {
            const quint32 kHz = quint32(start + point * step);
            body += QStringLiteral(" %1 %2").arg(kHz).arg(levelAt(kHz));
        }
        sendText(id, body + QStringLiteral(" *"));
    }
    const QString done = QStringLiteral("* SCAN DONE %1 *").arg(channel);
    if (state.holdScanDone)
        state.heldScanDone << done;
    else
        sendText(id, done);
}

void ReceiverSim::setScanReserveAck(quint32 id, int channel, bool ack)
{
    State *state = find(id);
    if (state && (channel == 1 || channel == 2))
        state->scanReserveAck[channel - 1] = ack;
}

void ReceiverSim::setHoldScanDone(quint32 id, bool hold)
{
    if (State *state = find(id))
        state->holdScanDone = hold;
}

int ReceiverSim::releaseScanDone(quint32 id)
{
    State *state = find(id);
    if (!state)
        return 0;
    const QStringList held = std::exchange(state->heldScanDone, {});
    for (const QString &done : held)
        sendText(id, done);
    return held.size();
}

bool ReceiverSim::sendScanReserved(quint32 id, int channel)
{
    return sendText(id, QStringLiteral("* SCAN RESERVED %1 *").arg(channel));
}

void ReceiverSim::reply(State &state, const QString &property, const QString &text)
{
    if (state.noAnswer.contains(property))
        return;
    const int delay = state.delayMs.value(property, 0);
    if (delay <= 0) {
        sendText(state.receiver.id, text);
        return;
    }
    const quint32 id = state.receiver.id;
    QTimer::singleShot(delay, this, [this, id, text] {
        const State *later = find(id);
        if (later && !later->silent)
            sendText(id, text);
    });
}

void ReceiverSim::setMeter(State &state, int channel, int units)
{
    Channel &meters = state.channels[channel - 1];
    meters.meterUnits = units > 0 ? units : 0;
    if (!meters.meterUnits) {
        meters.meterTimer.reset();
        return;
    }
    if (!meters.meterTimer) {
        meters.meterTimer = std::make_unique<QTimer>();
        meters.meterTimer->setTimerType(Qt::PreciseTimer);
        State *owner = &state;
        connect(meters.meterTimer.get(), &QTimer::timeout, this, [this, owner, channel] {
            sendSample(*owner, channel);
        });
    }
    meters.meterTimer->start(meters.meterUnits * 30);
}

void ReceiverSim::sendSample(State &state, int channel)
{
    if (state.silent)
        return;
    Channel &meters = state.channels[channel - 1];
    const QString text = m_sampleText ? m_sampleText(state.receiver.id, channel, meters.samples)
                                      : defaultSampleText(state.receiver, channel);
    ++meters.samples;
    sendText(state.receiver.id, text);
}

ReceiverSim::State *ReceiverSim::find(quint32 id)
{
    const auto found = m_states.find(id);
    return found == m_states.end() ? nullptr : &found->second;
}

const ReceiverSim::State *ReceiverSim::find(quint32 id) const
{
    const auto found = m_states.find(id);
    return found == m_states.end() ? nullptr : &found->second;
}

} // namespace e2e
