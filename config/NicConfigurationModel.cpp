#include "config/NicConfigurationModel.h"

namespace {

QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

// Qt's text date form in the user's locale, as a label shows it.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(Qt::TextDate) : QString();
}

} // namespace

NicConfigurationModel::NicConfigurationModel(QObject *parent)
    : NicConfigurationModel(enumerateNics(), parent)
{
}

NicConfigurationModel::NicConfigurationModel(QList<NicInfo> nics, QObject *parent)
    : QAbstractItemModel(parent), m_nics(std::move(nics))
{
}

QModelIndex NicConfigurationModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || !hasIndex(row, column, parent))
        return {};
    return createIndex(row, column);
}

QModelIndex NicConfigurationModel::parent(const QModelIndex &) const
{
    return {};
}

int NicConfigurationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_nics.size();
}

int NicConfigurationModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant NicConfigurationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0 ||
        index.row() >= m_nics.size())
        return {};
    const NicInfo &nic = m_nics.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return nic.description;
    case AdapterNameRole:
        return nic.name;
    case HostNameRole:
        return nic.hostName;
    case AddressRole:
        return addressText(nic.address);
    case NetmaskRole:
        return addressText(nic.netmask);
    case GatewayRole:
        return addressText(nic.defaultGateway);
    case DhcpServerRole:
        return addressText(nic.dhcpServer);
    case LeaseObtainedRole:
        return timeText(nic.leaseObtained);
    case LeaseExpiresRole:
        return timeText(nic.leaseTerminates);
    default:
        return {};
    }
}
