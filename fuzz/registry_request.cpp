// Any datagram as a request to a registry server holding three records: it
// answers with at most one line per record, only to its port + 1, each line
// exactly a record's, and exactly the lines that the request names ("GET
// ALL" up to a NUL: all; "GET " and the CID its hex digits make: that one).

#include "fuzz/FuzzSupport.h"

#include "bridge/OrbekRegistryServer.h"

#include <QList>

#include <cstdint>

namespace {

class RecordingRegistry : public OrbekRegistryServer
{
public:
    struct Line
    {
        quint16 port;
        QByteArray text;
    };
    QList<Line> lines;

    // The bind may fail (another server has the port); requests go in
    // directly.
    RecordingRegistry() : OrbekRegistryServer(2204) {}

protected:
    void WriteLine(quint16 port, const QByteArray &line) override { lines.append({port, line}); }
};

const char *const kCids[] = {
    "03123456-0000-11DD-A000-02A7F1CCCCCC",
    "04123456-0000-11DD-A000-02A7F1CCCCCC",
    // What "GET " with no hex digit at all names.
    "00000000-0000-0000-0000-000000000000",
};

RecordingRegistry &registry()
{
    fuzzsupport::initQt();
    static RecordingRegistry server;
    static bool filled = false;
    if (!filled) {
        // Lines are written on the server's own thread; lines is read here
        // only after WaitForSends.
        server.start();
        for (const char *cid : kCids)
            server.AddDeviceInfo(CID(cid), DCID("CCB8DB5C-E139-11DF-8A4C-0015C5F3F612"),
                                 QStringLiteral("Telvar : RX RACK"), QStringLiteral("Telvar : RX RACK"),
                                 CIPAddr(-1, 49152, 0xC0A8010A));
        filled = true;
    }
    return server;
}

QByteArray lineOf(const RecordingRegistry &server, const CID &cid)
{
    QByteArray line;
    server.GetDeviceInfoStr(cid, line);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordingRegistry &server = registry();
    server.WaitForSends();
    server.lines.clear();

    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    server.HandleRequest(datagram);
    server.WaitForSends();

    QList<QByteArray> expected;
    const QByteArray request = datagram.left(datagram.indexOf('\0') < 0 ? datagram.size() : datagram.indexOf('\0'));
    if (request == "GET ALL") {
        // CID order: the zero CID first.
        expected = {lineOf(server, CID(kCids[2])), lineOf(server, CID(kCids[0])),
                    lineOf(server, CID(kCids[1]))};
    } else if (request.startsWith("GET ")) {
        CID asked;
        asked.FromText(request.constData() + 4, size_t(request.size() - 4));
        for (const char *cid : kCids) {
            if (asked == CID(cid))
                expected = {lineOf(server, asked)};
        }
    }

    FUZZ_CHECK(server.lines.size() == expected.size());
    FUZZ_CHECK(server.lines.size() <= 3);
    for (int i = 0; i < server.lines.size(); ++i) {
        FUZZ_CHECK(server.lines[i].port == quint16(server.port() + 1));
        FUZZ_CHECK(server.lines[i].text == expected[i]);
        FUZZ_CHECK(server.lines[i].text.endsWith('\n') && !server.lines[i].text.contains('\0'));
    }
    return 0;
}
