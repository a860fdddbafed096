#include "server/VersionInfo.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <optional>

// Defined by the resource compiler's output for version.qrc. Declared here at
// namespace scope: the block-scope declaration Q_INIT_RESOURCE makes was bound
// to the anonymous namespace below by an optimised build.
int qInitResources_version();

// The resource lives in a static library: without this reference the linker
// would drop its registration.
static void registerVersionResource()
{
    qInitResources_version();
}

namespace {

std::optional<int> numberOf(const QDomElement &root, const char *name)
{
    const QDomElement element = root.firstChildElement(QString::fromLatin1(name));
    if (element.isNull() || !element.hasAttribute(QStringLiteral("ORBEK")))
        return std::nullopt;
    const QString text = element.attribute(QStringLiteral("ORBEK"));
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

const VersionInfo &VersionInfo::instance()
{
    static const VersionInfo info = [] {
        registerVersionResource();
        return fromFile(QString::fromLatin1(kResourcePath));
    }();
    return info;
}

VersionInfo VersionInfo::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromXml(file.readAll());
}

VersionInfo VersionInfo::fromXml(const QByteArray &document)
{
    QDomDocument dom;
    if (!dom.setContent(document))
        return {};
    const QDomElement root = dom.documentElement();
    if (root.tagName() != QLatin1String("versionInfo"))
        return {};

    const auto major = numberOf(root, "MajorVersion");
    const auto minor = numberOf(root, "MinorVersion");
    const auto revision = numberOf(root, "RevisionNumber");
    const auto build = numberOf(root, "BuildNumber");
    // All or nothing: a half-read version would name a build that never was.
    if (!major || !minor || !revision || !build)
        return {};

    VersionInfo info;
    info.m_major = *major;
    info.m_minor = *minor;
    info.m_revision = *revision;
    info.m_build = *build;
    return info;
}

QString VersionInfo::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_revision).arg(m_build);
}
