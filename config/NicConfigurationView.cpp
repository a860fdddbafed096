#include "config/NicConfigurationView.h"

#include "config/NicConfigurationModel.h"
#include "config/ConfigResources.h"
#include "ui_NicConfigurationView.h"

NicConfigurationView::NicConfigurationView(QWidget *parent)
    : QAbstractItemView(parent), m_ui(std::make_unique<Ui::NicConfigurationView>())
{
    ensureConfigResources();
    m_ui->setupUi(this);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // The form's widgets take the clicks and the keys; the view itself has
    // nothing a click or a key could pick.
    viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(m_ui->overideDefaultConfig, &QGroupBox::toggled, this,
            &NicConfigurationView::selectedIndexChanged);
    connect(m_ui->comboAdapter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NicConfigurationView::selectedIndexChanged);
}

NicConfigurationView::~NicConfigurationView() = default;

void NicConfigurationView::followSelection(bool on)
{
    disconnect(m_selectionConnection);
    m_selectionConnection = {};
    if (on && selectionModel()) {
        m_selectionConnection = connect(selectionModel(), &QItemSelectionModel::selectionChanged,
                                        this, &NicConfigurationView::selectIndex);
    }
}

void NicConfigurationView::setModel(QAbstractItemModel *model)
{
    followSelection(false);
    QAbstractItemView::setModel(model);
    m_ui->comboAdapter->setModel(model);
    followSelection(true);
    selectIndex();
}

void NicConfigurationView::selectIndex()
{
    const QModelIndexList selected =
        selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty()) {
        m_ui->overideDefaultConfig->setChecked(false);
        return;
    }
    m_ui->comboAdapter->setCurrentIndex(selected.first().row());
    m_ui->overideDefaultConfig->setChecked(true);
}

void NicConfigurationView::selectedIndexChanged()
{
    QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return;
    if (!m_ui->overideDefaultConfig->isChecked()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex current = model()->index(m_ui->comboAdapter->currentIndex(), 0);
    const std::pair<QLabel *, int> values[] = {
        {m_ui->labelHostname, NicConfigurationModel::HostNameRole},
        {m_ui->labelIPAddress, NicConfigurationModel::AddressRole},
        {m_ui->labelSubnetMask, NicConfigurationModel::NetmaskRole},
        {m_ui->labelDefaultGateway, NicConfigurationModel::GatewayRole},
        {m_ui->labelDHCPServer, NicConfigurationModel::DhcpServerRole},
        {m_ui->labelLeaseObtained, NicConfigurationModel::LeaseObtainedRole},
        {m_ui->labelLeaseExpires, NicConfigurationModel::LeaseExpiresRole},
    };
    for (const auto &[label, role] : values)
        label->setText(current.data(role).toString());

    // The old selection goes without unchecking the box on the way.
    followSelection(false);
    selection->clearSelection();
    followSelection(true);
    if (m_ui->overideDefaultConfig->isChecked())
        selection->setCurrentIndex(current, QItemSelectionModel::Select);
}

QSize NicConfigurationView::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractItemView::sizeHint();
}

QSize NicConfigurationView::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QAbstractItemView::minimumSizeHint();
}

// The view draws no items, so nothing has a place or a neighbour.
QRect NicConfigurationView::visualRect(const QModelIndex &) const
{
    return {};
}

void NicConfigurationView::scrollTo(const QModelIndex &, ScrollHint) {}

QModelIndex NicConfigurationView::indexAt(const QPoint &) const
{
    return {};
}

QModelIndex NicConfigurationView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return {};
}

int NicConfigurationView::horizontalOffset() const
{
    return 0;
}

int NicConfigurationView::verticalOffset() const
{
    return 0;
}

bool NicConfigurationView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void NicConfigurationView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion NicConfigurationView::visualRegionForSelection(const QItemSelection &) const
{
    return {};
}
