// TFrmMarks: the marks and document properties of the Word and presentation
// conversions. Its fields are named as the settings file and the command
// line's --marks read them, so that the file saved by the window gives the
// command line the same marks.
#pragma once

#include <utility>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QVariant>

#include "app/core/dialogs.h"
#include "office/options.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zandrel {

class TRadioGroup;

class TFrmMarks : public QDialog {
    Q_OBJECT

public:
    // dialogs shows the error box and the file and colour dialogs.
    explicit TFrmMarks(TDialogs& dialogs, QWidget* parent = nullptr);

    // The marks and properties the fields give; pdf::Error for a field
    // that holds no value of its kind (a colour that is none).
    void ReadMarks(office::TMarks& marks, office::TDocumentProperties& properties) const;
    // Puts marks in the fields (the properties stay as they are).
    void ShowMarks(const office::TMarks& marks);

    // The sample page with the fields' marks, as the preview shows it
    // (drawn now when the fields changed while the dialog was hidden).
    QImage Preview();

    // The fields, by their names (also their objectName).
    QLineEdit* edtstamp = nullptr;
    QCheckBox* chkstamprandom = nullptr;
    QLineEdit* edtstampcolour = nullptr;
    QPushButton* btnstampcolour = nullptr;
    QLineEdit* edtlinktext = nullptr;
    QLineEdit* edtlinkurl = nullptr;
    QLineEdit* edtfooter = nullptr;
    QCheckBox* chkpagenumbers = nullptr;
    QLineEdit* edtpageline1 = nullptr;
    QLineEdit* edtpageline2 = nullptr;
    QLineEdit* edtlogo = nullptr;
    QPushButton* btnlogo = nullptr;
    QComboBox* cblogoposition = nullptr;
    QSpinBox* sblogoopacity = nullptr;
    TRadioGroup* rgmarkmode = nullptr;
    QLineEdit* edttitle = nullptr;
    QLineEdit* edtauthor = nullptr;
    QLineEdit* edtsubject = nullptr;
    QLabel* lblpreview = nullptr;
    QLabel* lblproblem = nullptr;
    QPushButton* btnnomarks = nullptr;
    QPushButton* btndefaultmarks = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    void accept() override;
    void reject() override;
    void btnstampcolourClick();
    void btnlogoClick();
    void btnnomarksClick();
    void btndefaultmarksClick();
    void FieldChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The chosen mode with the marks of "none" or the defaults.
    void ShowMarksKeepingMode(office::TMarks marks);
    // Draws the preview and says what is wrong with the fields, if anything.
    void Refresh();

    TDialogs& dialogs_;
    // The fields' values when the dialog was shown, even those that are
    // no values of their kind: Cancel puts them back.
    std::vector<std::pair<QObject*, QVariant>> shown_;
    QImage preview_;
    bool stale_ = true;     // the preview and problem shown are not the fields'
    bool filling_ = false;  // setting many fields at once: one refresh at the end
    // The logo of the preview, read again only when its file or opacity
    // changes, and what is wrong with it.
    std::string logoPath_;
    int logoOpacity_ = -1;
    QImage logo_;
    QString logoProblem_;
};

}  // namespace zandrel
