#include "config/NicConfigurationModel.h"

#include "ConfigAdapters.h"
#include "common/WidgetApplication.h"

#include <gtest/gtest.h>

namespace {

using Model = NicConfigurationModel;

class NicConfigurationModelTest : public ::testing::Test
{
protected:
    // Lease times are read in the C locale the helper pins.
    void SetUp() override { testsupport::ensureWidgetApplication(); }

    Model model{configtest::threeAdapters()};
};

TEST_F(NicConfigurationModelTest, RolesGiveTheAdapterFieldsAsText)
{
    struct Case
    {
        int row;
        int role;
        QVariant expected;
    };
    const QString none;
    const Case cases[] = {
        {0, Qt::DisplayRole, QStringLiteral("d0")},
        {0, Model::AdapterNameRole, QStringLiteral("d0")},
        {0, Model::HostNameRole, QStringLiteral("studio-pc")},
        {0, Model::AddressRole, none},
        {0, Model::NetmaskRole, none},
        {0, Model::GatewayRole, none},
        {0, Model::DhcpServerRole, none},
        {0, Model::LeaseObtainedRole, none},
        {0, Model::LeaseExpiresRole, none},
        {1, Qt::DisplayRole, QStringLiteral("Onboard Ethernet (e0)")},
        {1, Model::AdapterNameRole, QStringLiteral("e0")},
        {1, Model::HostNameRole, QStringLiteral("studio-pc")},
        {1, Model::AddressRole, QStringLiteral("192.0.2.10")},
        {1, Model::NetmaskRole, QStringLiteral("255.255.255.0")},
        {1, Model::GatewayRole, QStringLiteral("192.0.2.1")},
        {1, Model::DhcpServerRole, QStringLiteral("192.0.2.2")},
        {1, Model::LeaseObtainedRole, QStringLiteral("Tue Dec 16 22:55:00 2025")},
        {1, Model::LeaseExpiresRole, QStringLiteral("Wed Dec 17 10:55:00 2025")},
        {2, Qt::DisplayRole, QStringLiteral("w0")},
        {2, Model::AdapterNameRole, QStringLiteral("w0")},
        {2, Model::AddressRole, QStringLiteral("198.51.100.1")},
        {2, Model::GatewayRole, QStringLiteral("198.51.100.254")},
        {2, Model::DhcpServerRole, none},
        {2, Model::LeaseObtainedRole, none},
        {2, Model::LeaseExpiresRole, none},
        // Only the roles above exist; the broadcast address is not shown.
        {1, Qt::DecorationRole, QVariant()},
        {1, Qt::EditRole, QVariant()},
        {1, Qt::ToolTipRole, QVariant()},
        {1, Model::LeaseExpiresRole + 1, QVariant()},
        {1, Qt::UserRole - 1, QVariant()},
    };
    for (const Case &c : cases) {
        const QVariant value = model.data(model.index(c.row, 0), c.role);
        SCOPED_TRACE(::testing::Message() << "row " << c.row << ", role " << c.role);
        EXPECT_EQ(value.isValid(), c.expected.isValid());
        EXPECT_EQ(value.toString(), c.expected.toString());
        if (c.expected.isValid()) {
            EXPECT_EQ(value.userType(), QMetaType::QString);
        }
    }
}

TEST_F(NicConfigurationModelTest, LeaseDayHasNoLeadingZero)
{
    NicInfo nic;
    nic.name = QStringLiteral("e1");
    nic.leaseObtained = QDateTime(QDate(2025, 12, 6), QTime(2, 5), Qt::LocalTime);
    const Model one({nic});
    EXPECT_EQ(one.data(one.index(0, 0), Model::LeaseObtainedRole).toString(),
              QStringLiteral("Sat Dec 6 02:05:00 2025"));
}

TEST_F(NicConfigurationModelTest, IsOneFlatColumn)
{
    const QModelIndex first = model.index(0, 0);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.rowCount(first), 0);
    EXPECT_EQ(model.columnCount(first), 0);
    EXPECT_FALSE(model.parent(first).isValid());
    EXPECT_FALSE(model.parent(QModelIndex()).isValid());

    // Nothing outside the list and nothing below a row.
    for (const auto &[row, column] : {std::pair{3, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        SCOPED_TRACE(::testing::Message() << "(" << row << ", " << column << ")");
        const QModelIndex outside = model.index(row, column);
        EXPECT_FALSE(outside.isValid());
        EXPECT_FALSE(model.data(outside, Model::AdapterNameRole).isValid());
    }
    EXPECT_FALSE(model.index(0, 0, first).isValid());

    // An index another model made names none of these rows.
    const Model other({NicInfo(), NicInfo(), NicInfo(), NicInfo()});
    EXPECT_FALSE(model.data(other.index(3, 0), Qt::DisplayRole).isValid());

    const Model empty(QList<NicInfo>{});
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_FALSE(empty.index(0, 0).isValid());
}

} // namespace
