#include "config/PellmarDialog.h"

#include "config/ConfigResources.h"
#include "ui_PellmarDialog.h"

#include <QEvent>
#include <QLayout>

namespace {

const QSize kFormSize(345, 418);

} // namespace

PellmarDialog::PellmarDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PellmarDialog>())
{
    ensureConfigResources();
    m_ui->setupUi(this);
    m_ui->nicConfigView->installEventFilter(this);
    fitContents();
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

bool PellmarDialog::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitContents();
    return handled;
}

void PellmarDialog::showEvent(QShowEvent *event)
{
    // Values filled in before the dialog is shown never asked for a layout.
    fitContents();
    QDialog::showEvent(event);
}

bool PellmarDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A value label that got a longer text asks its view for a new layout;
    // at the form's size an address or a lease time would be cut off.
    if (watched == m_ui->nicConfigView && event->type() == QEvent::LayoutRequest)
        fitContents();
    return QDialog::eventFilter(watched, event);
}

void PellmarDialog::fitContents()
{
    layout()->activate();
    // The view is a scroll area, so what its form needs never reaches the
    // dialog's layout: the shortfall is measured on the view itself.
    QWidget *view = m_ui->nicConfigView;
    const QSize shortfall =
        (view->layout()->totalMinimumSize() - view->size()).expandedTo(QSize(0, 0));
    // The fixed-size dialog hint means nothing to X11 window managers; fixed
    // minimum and maximum sizes do. The dialog only ever grows, so that it
    // does not jump back and forth between adapters.
    const QSize wanted = kFormSize.expandedTo(minimumSizeHint()).expandedTo(size() + shortfall);
    if (minimumSize() != wanted || maximumSize() != wanted)
        setFixedSize(wanted);
}
