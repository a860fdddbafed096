#include "config/PellmarDialog.h"

#include "config/ConfigResources.h"
#include "ui_PellmarDialog.h"

PellmarDialog::PellmarDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PellmarDialog>())
{
    ensureConfigResources();
    m_ui->setupUi(this);
    // The fixed-size dialog hint means nothing to X11 window managers; fixed
    // minimum and maximum sizes do.
    setFixedSize(345, 418);
}

PellmarDialog::~PellmarDialog() = default;

void PellmarDialog::setModel(QAbstractItemModel *model)
{
    m_ui->nicConfigView->setModel(model);
}

QItemSelectionModel *PellmarDialog::selectionModel() const
{
    return m_ui->nicConfigView->selectionModel();
}
