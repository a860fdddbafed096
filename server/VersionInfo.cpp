#include "server/VersionInfo.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <iterator>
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

// The version numbers, in the order the root's first four child elements
// hold them.
const char *const kNumberElements[] = {"MajorVersion", "MinorVersion", "RevisionNumber",
                                       "BuildNumber"};

std::optional<int> numberOf(const QDomElement &element, const char *name)
{
    if (element.tagName() != QLatin1String(name) || !element.hasAttribute(QStringLiteral("ORBEK")))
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

    // By position: the numbers are the root's first four child elements,
    // each named for its number; a document that starts otherwise is not a
    // version. All or nothing, as a half-read version would name a build
    // that never was.
    int numbers[std::size(kNumberElements)];
    QDomElement element = root.firstChildElement();
    for (std::size_t i = 0; i < std::size(kNumberElements); ++i) {
        const std::optional<int> number = numberOf(element, kNumberElements[i]);
        if (!number)
            return {};
        numbers[i] = *number;
        element = element.nextSiblingElement();
    }

    VersionInfo info;
    info.m_major = numbers[0];
    info.m_minor = numbers[1];
    info.m_revision = numbers[2];
    info.m_build = numbers[3];
    return info;
}

QString VersionInfo::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_revision).arg(m_build);
}
