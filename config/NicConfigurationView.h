#pragma once

#include <QAbstractItemView>

#include <memory>

namespace Ui {
class NicConfigurationView;
}

// The adapter page of veskconfig. An item view only for its model and its
// selection model: it draws no items of its own, the user sees the form
// (the "Override Default Config" box, the adapter combo box and the chosen
// adapter's values). Its selection, one row or none, is the dialog's answer:
// none stands for the automatic choice.
class NicConfigurationView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit NicConfigurationView(QWidget *parent = nullptr);
    ~NicConfigurationView() override;

    // Lists the model's column 0 in the combo box and follows its selection.
    void setModel(QAbstractItemModel *model) override;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // The box or the combo box changed: with the box checked the combo
    // box's adapter becomes the selection and its values are shown;
    // unchecked, nothing is selected (the values stay as they were).
    void selectedIndexChanged();
    // The selection changed: the combo box follows it and the box is
    // checked exactly when something is selected.
    void selectIndex();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    void followSelection(bool on);

    std::unique_ptr<Ui::NicConfigurationView> m_ui;
    QMetaObject::Connection m_selectionConnection;
};
