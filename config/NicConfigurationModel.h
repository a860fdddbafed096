#pragma once

#include "common/nic/NicInfo.h"

#include <QAbstractItemModel>
#include <QList>

// The machine's IPv4 adapters as one flat list for veskconfig: the display
// text is the adapter's description, and the roles below give what the
// dialog shows and stores. The list is taken once and never refreshed.
class NicConfigurationModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role
    {
        AdapterNameRole = Qt::UserRole, // what "Network adapter" holds
        HostNameRole,
        AddressRole,
        NetmaskRole,
        GatewayRole,
        DhcpServerRole,
        LeaseObtainedRole,
        LeaseExpiresRole,
    };

    // The adapters enumerateNics() lists now.
    explicit NicConfigurationModel(QObject *parent = nullptr);
    explicit NicConfigurationModel(QList<NicInfo> nics, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Unknown addresses and times read "" (a valid value); any other role
    // or an index outside the list gives an invalid value.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<NicInfo> m_nics;
};
