#include "app/gui/radiogroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace zandrel {

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), buttons_(new QButtonGroup(this))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 2, 8, 2);
    grid->setVerticalSpacing(0);
    if (columns < 1)
        columns = 1;
    int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        buttons_->addButton(b, i);
        // Items run down the columns, as a radio group lays them out.
        grid->addWidget(b, i % rows, i / rows);
    }
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            emit ItemIndexChanged(ItemIndex());
    });
}

int TRadioGroup::ItemIndex() const
{
    return buttons_->checkedId();
}

int TRadioGroup::Count() const
{
    return static_cast<int>(buttons_->buttons().size());
}

QString TRadioGroup::Item(int index) const
{
    QAbstractButton* b = buttons_->button(index);
    return b ? b->text() : QString();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1)
        index = -1;
    if (index >= Count())
        index = Count() - 1;
    if (index == ItemIndex())
        return;
    if (index < 0) {
        // An exclusive group never lets its last checked button go.
        buttons_->setExclusive(false);
        if (QAbstractButton* b = buttons_->checkedButton())
            b->setChecked(false);
        buttons_->setExclusive(true);
        emit ItemIndexChanged(-1);
        return;
    }
    buttons_->button(index)->setChecked(true);
}

}  // namespace zandrel
