// A titled group of radio buttons chosen by index, -1 for none; the index
// is the property the settings file saves.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QGridLayout;

namespace zandrel {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex NOTIFY ItemIndexChanged)

public:
    TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);

    int ItemIndex() const;
    // Below -1 counts as -1, beyond the last item as the last item.
    void SetItemIndex(int index);
    int Count() const;
    QString Item(int index) const;

signals:
    void ItemIndexChanged(int index);

private:
    QButtonGroup* buttons_;
};

}  // namespace zandrel
