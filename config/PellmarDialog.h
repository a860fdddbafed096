#pragma once

#include <QDialog>

#include <memory>

class QAbstractItemModel;
class QItemSelectionModel;

namespace Ui {
class PellmarDialog;
}

// veskconfig's one dialog: the adapter page and OK / Cancel. Fixed in size:
// 345 x 418, or wider and taller where the values shown need it.
class PellmarDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PellmarDialog(QWidget *parent = nullptr);
    ~PellmarDialog() override;

    // The adapter view's model and its selection, the dialog's answer.
    void setModel(QAbstractItemModel *model);
    QItemSelectionModel *selectionModel() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitContents();

    std::unique_ptr<Ui::PellmarDialog> m_ui;
};
