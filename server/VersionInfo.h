#pragma once

#include <QByteArray>
#include <QString>

// The program's version as the version resource states it. All four numbers
// stay 0 when the resource cannot be read or does not have the expected form.
class VersionInfo
{
public:
    static constexpr const char *kResourcePath = ":/res/Version.xml";

    // The shipped version, read from the resource on first use.
    static const VersionInfo &instance();

    static VersionInfo fromFile(const QString &path);
    static VersionInfo fromXml(const QByteArray &document);

    // "major.minor.revision.build"
    QString toString() const;

    int majorNumber() const { return m_major; }
    int minorNumber() const { return m_minor; }
    int revision() const { return m_revision; }
    int build() const { return m_build; }

private:
    int m_major = 0;
    int m_minor = 0;
    int m_revision = 0;
    int m_build = 0;
};
