#pragma once

#include <QDialog>

#include <memory>

class QAbstractItemModel;
class QItemSelectionModel;

namespace Ui {
class PellmarDialog;
}

// veskconfig's one dialog: the adapter page and OK / Cancel. Fixed in size.
class PellmarDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PellmarDialog(QWidget *parent = nullptr);
    ~PellmarDialog() override;

    // The adapter view's model and its selection, the dialog's answer.
    void setModel(QAbstractItemModel *model);
    QItemSelectionModel *selectionModel() const;

private:
    std::unique_ptr<Ui::PellmarDialog> m_ui;
};
