#include "BridgeE2eFixture.h"

#include "acn/sdt/ISDT.h"
#include "acn/sdt/SdtSessParams.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

namespace e2e {
namespace {

// SDT's timers for the bridge's event sessions, which keep the default
// expiry: the leader asks a member for ACK every fifth of the expiry and
// loses it after kMissedMakLimit unanswered asks and one more.
const std::chrono::milliseconds kExpiry = std::chrono::seconds(sdtsessparams{}.expiry);
const std::chrono::milliseconds kMakInterval = kExpiry / 5;
const std::chrono::milliseconds kLostWithin =
    kMakInterval * (sdt::kDefaultTimingParams[sdt::kMissedMakLimit] + 2);

// Three controllers subscribed to channel 1's frequency while the receiver
// changes it 20,000 times, each change a NOTE the bridge turns into one
// reliable event per subscriber; one controller is stopped with SIGSTOP
// meanwhile. The receiver keeps a bounded number of NOTEs unacknowledged,
// so the burst runs at the bridge's intake, never at the controllers'.
class BridgeHoldE2eTest : public BridgeDeviceE2eTest
{
protected:
    static constexpr int kBurst = 20000;
    static constexpr quint32 kFirstKHz = 470000;
    // Few enough that the receiver's link to the bridge (UDP through the
    // core) never drops one under a sanitizer build on a busy machine.
    static constexpr int kNotesInFlight = 16;
    inline static const QString kSecondCid = QStringLiteral("C0000000-0000-4000-8000-0000000000C1");
    inline static const QString kThirdCid = QStringLiteral("C0000000-0000-4000-8000-0000000000C2");

    struct Arrival
    {
        qint64 ns;
        quint32 kHz;
    };

    void startThreeSubscribed()
    {
        ASSERT_TRUE(files.isValid());
        ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
        ASSERT_NO_FATAL_FAILURE(connectNode(second, kSecondCid, sdtPort));
        ASSERT_NO_FATAL_FAILURE(connectNode(stopped, kThirdCid, sdtPort));
        for (ControllerProcess *node : nodes())
            ASSERT_NO_FATAL_FAILURE(subscribe(*node));
        ASSERT_TRUE(receiverGot(QStringLiteral("* UPDATE 1 ADD *")));
        for (ControllerProcess *node : nodes())
            ASSERT_EQ(node->command(QStringLiteral("record 0")), "ok") << node->tail();
    }

    std::vector<ControllerProcess *> nodes() { return {&controller, &second, &stopped}; }

    void subscribe(ControllerProcess &node)
    {
        const int from = node.mark();
        ASSERT_EQ(node.command(QStringLiteral("subscribe 0 %1 0x%2").arg(kReceiverCid).arg(kFrequency, 0, 16)),
                  "ok")
            << node.tail();
        ASSERT_GE(node.waitForPrefix(QStringLiteral("subok 0 %1 0x%2").arg(kReceiverCid).arg(kFrequency, 0, 16),
                                     10s, from),
                  0)
            << node.tail();
    }

    // Changes the frequency count times from change first on; between runs
    // whenever the test waits for the bridge's NOTEDs.
    void burst(int first, int count, const std::function<void()> &between)
    {
        for (int k = first; k < first + count; ++k) {
            ASSERT_TRUE(pumpUntil(
                [&] {
                    between();
                    return sim->unacknowledgedNotes().size() < kNotesInFlight;
                },
                kPrompt))
                << "the bridge stopped acknowledging at change " << k << "\n" << server().describe();
            sim->setValue(kReceiver, QStringLiteral("1 FREQUENCY"), QString::number(kFirstKHz + quint32(k)));
        }
        const bool acknowledged = pumpUntil(
            [&] {
                between();
                return sim->unacknowledgedNotes().isEmpty();
            },
            kPrompt);
        // One copy: begin() and end() of two copies belong to no one range.
        const QSet<int> left = sim->unacknowledgedNotes();
        ASSERT_TRUE(acknowledged) << "notes never acknowledged: " << left.size() << ", first "
                                  << (left.isEmpty() ? -1 : *std::min_element(left.begin(), left.end()));
    }

    // The burst's frequencies node recorded, in arrival order; waits until
    // there are at least count of them or timeout passed.
    std::vector<Arrival> arrivals(ControllerProcess &node, int count, std::chrono::milliseconds timeout)
    {
        // The count while waiting; the node writes its whole file only once.
        pumpUntil(
            [&] {
                const QString reply = node.command(QStringLiteral("recorded 0"));
                return reply.startsWith(QLatin1String("ok")) && reply.section(QLatin1Char(' '), 1, 1).toInt() >= count;
            },
            timeout);
        const QString file = files.filePath(QStringLiteral("events-%1").arg(quintptr(&node)));
        node.command(QStringLiteral("recorded 0 ") + file);
        return read(file);
    }

    // "<ns> <CID> <address> <hex>" lines; only the burst's values count (a
    // subscription's first event carries the value from before).
    static std::vector<Arrival> read(const QString &path)
    {
        std::vector<Arrival> found;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return found;
        // In one piece and without a container per line or field: the
        // simulated receiver's link info comes from this thread's event
        // loop, and under AddressSanitizer on a busy machine splitting
        // 20,000 lines kept it away for over a second (readLine(), which
        // sets out with a 16 KB buffer a line, for 4-22 s, and the core
        // dropped the receiver).
        const QByteArray text = file.readAll();
        const std::string cid = kReceiverCid.toStdString();
        const std::string frequency = "0x" + QByteArray::number(kFrequency, 16).toStdString();
        std::string_view rest(text.constData(), std::size_t(text.size()));
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            std::string_view fields[4];
            std::size_t n = 0;
            for (; n < 4 && !line.empty(); ++n) {
                const std::size_t space = std::min(line.find(' '), line.size());
                fields[n] = line.substr(0, space);
                line.remove_prefix(std::min(space + 1, line.size()));
            }
            if (n != 4 || !line.empty() || fields[1] != cid || fields[2] != frequency)
                continue;
            qint64 ns = 0;
            quint32 kHz = 0;
            if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), ns).ec != std::errc() ||
                std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), kHz, 16).ec != std::errc())
                continue;
            if (kHz >= kFirstKHz && kHz < kFirstKHz + 2 * kBurst)
                found.push_back({ns, kHz});
        }
        return found;
    }

    static std::vector<quint32> values(const std::vector<Arrival> &found)
    {
        std::vector<quint32> kHz;
        for (const Arrival &arrival : found)
            kHz.push_back(arrival.kHz);
        return kHz;
    }

    static std::vector<quint32> changes(int first, int count)
    {
        std::vector<quint32> kHz;
        for (int k = first; k < first + count; ++k)
            kHz.push_back(kFirstKHz + quint32(k));
        return kHz;
    }

    // The longest wait between two events that arrived in a row.
    static std::chrono::milliseconds longestGap(const std::vector<Arrival> &found)
    {
        qint64 longest = 0;
        for (std::size_t i = 1; i < found.size(); ++i)
            longest = std::max(longest, found[i].ns - found[i - 1].ns);
        return std::chrono::milliseconds(longest / 1000000);
    }

    static std::string describe(const std::vector<quint32> &got, const std::vector<quint32> &expected)
    {
        const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        const std::size_t at = std::size_t(mismatch.first - got.begin());
        return "got " + std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
               ", first difference at " + std::to_string(at) +
               (at < got.size() ? ": got " + std::to_string(got[at]) : std::string(": got nothing")) +
               (at < expected.size() ? ", expected " + std::to_string(expected[at]) : std::string());
    }

    // Everything the held-back controllers still have to be sent once the
    // stopped one resumes or is lost: by then the bridge has taken the
    // whole burst in, and what SDT and DMP hold leaves as members
    // acknowledge. Two expiries of ACK rounds are plenty for that.
    const std::chrono::milliseconds kDrain = 2 * kExpiry + kLostWithin;

    QTemporaryDir files;
    ControllerProcess second;
    ControllerProcess stopped;
};

TEST_F(BridgeHoldE2eTest, AControllerStoppedWithinItsExpiryMissesNothingAndHoldsTheOthersOnlyMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(startThreeSubscribed());

    // Stopped for well under its expiry, so that it is not lost.
    const std::chrono::milliseconds stopFor = kExpiry * 2 / 5;
    ASSERT_TRUE(stopped.signal(SIGSTOP));
    const Clock::time_point resumeAt = Clock::now() + stopFor;
    bool resumed = false;
    Clock::time_point resumedAt;
    const auto resumeWhenDue = [&] {
        if (!resumed && Clock::now() >= resumeAt) {
            resumedAt = Clock::now();
            resumed = stopped.signal(SIGCONT);
        }
    };
    ASSERT_NO_FATAL_FAILURE(burst(0, kBurst, resumeWhenDue));
    ASSERT_TRUE(pumpUntil(
        [&] {
            resumeWhenDue();
            return resumed;
        },
        stopFor + kPrompt));

    const std::vector<quint32> expected = changes(0, kBurst);
    for (ControllerProcess *node : nodes()) {
        const std::vector<Arrival> got = arrivals(*node, kBurst, kDrain);
        EXPECT_EQ(values(got), expected) << describe(values(got), expected) << "\n" << node->tail();
        // Held back while the stopped one could not acknowledge, and no
        // longer than its expiry.
        EXPECT_LT(longestGap(got), kExpiry) << node->tail();
        // The stop was real: nothing reached the stopped one before it resumed.
        if (node == &stopped && !got.empty()) {
            EXPECT_GE(std::chrono::nanoseconds(got.front().ns), resumedAt.time_since_epoch());
        }
    }
    for (ControllerProcess *node : nodes())
        EXPECT_EQ(node->waitForPrefix(QStringLiteral("reconnecting "), 0ms), -1)
            << "a controller lost the receiver\n" << node->tail();
}

TEST_F(BridgeHoldE2eTest, AControllerStoppedPastItsExpiryIsLostAndGetsWhatFollowsItsResubscription)
{
    ASSERT_NO_FATAL_FAILURE(startThreeSubscribed());

    // Stopped through a burst far longer than the back buffer: the others
    // can have all of it only once the bridge has lost the stopped one by
    // the missed ACK rounds.
    const int from = stopped.mark();
    ASSERT_TRUE(stopped.signal(SIGSTOP));
    const Clock::time_point stoppedAt = Clock::now();
    ASSERT_NO_FATAL_FAILURE(burst(0, kBurst, [] {}));
    const std::vector<quint32> first = changes(0, kBurst);
    for (ControllerProcess *node : {&controller, &second}) {
        const std::vector<Arrival> got = arrivals(*node, kBurst, kDrain);
        EXPECT_EQ(values(got), first) << describe(values(got), first) << "\n" << node->tail();
        EXPECT_LT(longestGap(got), kLostWithin) << "held back past the stopped one's loss\n" << node->tail();
    }
    EXPECT_GE(Clock::now() - stoppedAt, kExpiry) << "the others had everything before the stopped one's expiry";
    ASSERT_TRUE(stopped.signal(SIGCONT));

    // It finds its connection gone, connects again and subscribes again.
    ASSERT_GE(stopped.waitForPrefix("connected 0 " + kReceiverCid, kLostWithin + 2 * kExpiry, from), 0)
        << stopped.tail();
    ASSERT_NO_FATAL_FAILURE(subscribe(stopped));
    const std::vector<Arrival> before = arrivals(stopped, 0, 0ms);

    constexpr int kAfter = 2000;
    ASSERT_NO_FATAL_FAILURE(burst(kBurst, kAfter, [] {}));
    std::vector<quint32> all = first;
    const std::vector<quint32> after = changes(kBurst, kAfter);
    all.insert(all.end(), after.begin(), after.end());
    for (ControllerProcess *node : {&controller, &second}) {
        const std::vector<Arrival> got = arrivals(*node, kBurst + kAfter, kDrain);
        EXPECT_EQ(values(got), all) << describe(values(got), all) << "\n" << node->tail();
    }
    const std::vector<quint32> got = values(arrivals(stopped, int(before.size()) + kAfter, kDrain));
    // What reached it before it was lost, once each and in order; then
    // every change from its resubscription on.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                std::adjacent_find(got.begin(), got.end()) == got.end())
        << describe(got, all);
    const std::vector<quint32> tail(got.end() - std::min<std::ptrdiff_t>(got.size(), kAfter), got.end());
    EXPECT_EQ(tail, after) << describe(tail, after) << "\n" << stopped.tail();
}

} // namespace
} // namespace e2e
