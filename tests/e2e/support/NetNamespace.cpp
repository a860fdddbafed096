#include "e2e/support/NetNamespace.h"

#include "acn_sockets/support/Namespaces.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <string>
#include <vector>

namespace e2e {

namespace {

std::atomic<int> g_counter{0};

} // namespace

const char NetNamespace::kPrefix[] = "vesk-e2e-";

bool runIp(const QStringList &args, QString *output, QString *error)
{
    std::vector<std::string> argv{"ip"};
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    std::string out;
    std::string err;
    const bool ok = stacktest::runCommand(argv, &out, &err);
    if (output)
        *output = QString::fromLocal8Bit(out.data(), int(out.size()));
    if (!ok && error)
        *error = QString::fromLocal8Bit(err.data(), int(err.size()));
    return ok;
}

NetNamespace::NetNamespace()
    : m_name(QStringLiteral("%1%2-%3")
                 .arg(QLatin1String(kPrefix))
                 .arg(QCoreApplication::applicationPid())
                 .arg(g_counter.fetch_add(1)))
{
    if (!runIp({QStringLiteral("netns"), QStringLiteral("add"), m_name}, nullptr, &m_error))
        return;
    m_valid = ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                  QStringLiteral("up")});
}

NetNamespace::~NetNamespace()
{
    if (QFile::exists(QStringLiteral("%1/%2").arg(QLatin1String(stacktest::kNetnsDir), m_name)))
        runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name});
}

bool NetNamespace::ip(const QStringList &args)
{
    return runIp(QStringList{QStringLiteral("-n"), m_name} + args, nullptr, &m_error);
}

QString NetNamespace::ipOutput(const QStringList &args)
{
    QString output;
    if (!runIp(QStringList{QStringLiteral("-n"), m_name} + args, &output, &m_error))
        return QString();
    return output;
}

QStringList NetNamespace::execArguments() const
{
    return {QStringLiteral("netns"), QStringLiteral("exec"), m_name};
}

NetNamespace::Entered::Entered(const QString &name) : m_entered(name.toStdString()) {}

bool NetNamespace::Entered::ok() const
{
    return m_entered.ok();
}

void NetNamespace::removeStale()
{
    stacktest::removeStaleNamespaces(kPrefix);
}

} // namespace e2e
