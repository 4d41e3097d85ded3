/*
 * Builds the dialog that edits the marks and PDF properties of the Word and presentation
 * conversions, and keeps a sample page in step with its fields. ShowMarks fills the fields, and
 * ReadMarks reads them back through the same settings reader the command line uses. Every field
 * change goes through FieldChange, which marks the preview stale and redraws it only while the
 * dialog is visible; Preview and showEvent redraw a stale preview on demand. showEvent records
 * each saved field's value so that reject can put it back, while accept closes only when the marks
 * pass CheckMarks.
 */
#include "app/gui/marksdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>

#include "app/core/settings.h"
#include "app/gui/radiogroup.h"
#include "office/marks.h"
#include "office/pictures.h"

namespace zandrel {

namespace {

// Passes the size explicitly, so bytes after an embedded zero are kept.
QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The object name is the key the settings code files the widget under; returning the widget lets
// construction and naming share one line.
template <typename T>
T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

QLineEdit* TextField(QWidget* parent, const char* name)
{
    auto* e = Named(new QLineEdit(parent), name);
    e->setClearButtonEnabled(true);
    return e;
}

// A compact form whose fields widen with the dialog.
QFormLayout* Form(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    form->setContentsMargins(6, 2, 6, 4);
    form->setVerticalSpacing(3);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// A field and its button on one row of a form.
QHBoxLayout* WithButton(QWidget* field, QPushButton* button)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field, 1);
    row->addWidget(button);
    // Without this, a focused browse button would take Enter from the dialog's OK button.
    button->setAutoDefault(false);
    return row;
}

// Upper-case hex of the low 24 bits, with higher bits dropped: 0x12AB34 gives "#12AB34". The
// buffer holds the seven characters and the terminator.
std::string ColourText(std::uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return text;
}

// The preview's width in pixels; the page is A4, so its height follows.
constexpr int kPreviewWidth = 260;
// Description and pattern in the "description|pattern" form that TDialogs::OpenFileName takes.
constexpr const char* kLogoFilter = "*.png|*.png";

// The sample page of the preview: a white A4 page with grey lines of text,
// as wide as width pixels, marked as the second page of a conversion
// (stamp, page lines, footer and the logo LoadLogo read).
QImage MarksPreview(const office::TMarks& marks, const QImage& logo, int width)
{
    // Drawn as a conversion draws a page: the page lines into a page
    // picture at the page pictures' resolution (their places are pixels of
    // it), then the other marks into the picture of the whole page.
    const double pxPerPt = office::PagePictureDpi() / 72;
    // A4 is 595 by 842 points; at a pxPerPt of 2, for instance, the picture is 1190 by 1684
    // pixels.
    QImage page(static_cast<int>(595 * pxPerPt), static_cast<int>(842 * pxPerPt), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter canvas(&page);
        // The scale lets the placeholder text below be laid out in points.
        canvas.scale(pxPerPt, pxPerPt);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor(200, 200, 200));
        // Paragraphs of placeholder lines, their last line short.
        const double lengths[] = {1, 0.97, 1, 0.94, 0.55, 1, 0.98, 0.92, 1, 0.96, 0.99, 0.7};
        // Text starts 72 pt from the top and stops 90 pt above the bottom; paragraphs have 4 to 6
        // lines, 16 pt apart, with 12 pt more between paragraphs.
        double y = 72;
        for (int paragraph = 0; y < 842 - 90; ++paragraph) {
            const int lines = 4 + paragraph % 3;
            for (int k = 0; k < lines && y < 842 - 90; ++k, y += 16) {
                const double share = k == lines - 1 ? 0.45 + 0.1 * (paragraph % 4) : lengths[(paragraph * 5 + k) % 12];
                // Bars are 7 pt high, start 72 pt from the left and span at most the 451 pt
                // between one-inch margins.
                canvas.drawRect(QRectF(72, y, (595 - 144) * share, 7));
            }
            y += 12;
        }
    }
    office::DrawPageLines(page, marks, 10);
    office::DrawMarksIntoPage(page, pxPerPt, {20}, 2, logo, marks);
    // Scaled only after drawing, so the marks are drawn at full resolution and shrink with the
    // page; the height keeps the A4 proportion.
    return page.scaledToWidth(width, Qt::SmoothTransformation);
}

}  // namespace

TFrmMarks::TFrmMarks(TDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs)
{
    setObjectName("FrmMarks");
    setWindowTitle(tr("标记与文档属性"));
    auto* columns = new QHBoxLayout(this);
    auto* fieldsColumn = new QWidget(this);
    // Keeps the text fields wide enough beside the preview column.
    fieldsColumn->setMinimumWidth(400);
    auto* fields = new QVBoxLayout(fieldsColumn);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    columns->addWidget(fieldsColumn, 1);

    // Creation order is the order of the settings file's entries.
    auto* stampBox = new QGroupBox(tr("水印"), fieldsColumn);
    QFormLayout* stamp = Form(stampBox);
    edtstamp = TextField(stampBox, "edtstamp");
    chkstamprandom = Named(new QCheckBox(tr("随机颜色"), stampBox), "chkstamprandom");
    // Free text, read as a colour by ReadMarks; a value that is no colour shows as a problem under
    // the preview.
    edtstampcolour = Named(new QLineEdit(stampBox), "edtstampcolour");
    edtstampcolour->setPlaceholderText("#RRGGBB");
    edtstampcolour->setMaximumWidth(90);
    btnstampcolour = Named(new QPushButton(tr("颜色..."), stampBox), "btnstampcolour");
    stamp->addRow(tr("文字"), edtstamp);
    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(chkstamprandom);
    colourRow->addWidget(edtstampcolour);
    colourRow->addWidget(btnstampcolour);
    btnstampcolour->setAutoDefault(false);
    colourRow->addStretch();
    stamp->addRow(tr("颜色"), colourRow);

    auto* footerBox = new QGroupBox(tr("页脚(第2页起)"), fieldsColumn);
    QFormLayout* footer = Form(footerBox);
    edtlinktext = TextField(footerBox, "edtlinktext");
    edtlinkurl = TextField(footerBox, "edtlinkurl");
    edtlinkurl->setPlaceholderText(tr("与链接文字相同"));
    edtfooter = TextField(footerBox, "edtfooter");
    chkpagenumbers = Named(new QCheckBox(tr("页码"), footerBox), "chkpagenumbers");
    footer->addRow(tr("链接文字"), edtlinktext);
    footer->addRow(tr("链接地址"), edtlinkurl);
    footer->addRow(tr("联系方式"), edtfooter);
    footer->addRow(QString(), chkpagenumbers);

    auto* linesBox = new QGroupBox(tr("Word和PDF页面上的斜线文字"), fieldsColumn);
    QFormLayout* lines = Form(linesBox);
    edtpageline1 = TextField(linesBox, "edtpageline1");
    edtpageline2 = TextField(linesBox, "edtpageline2");
    lines->addRow(tr("第一行"), edtpageline1);
    lines->addRow(tr("第二行"), edtpageline2);

    auto* logoBox = new QGroupBox(tr("图标(PNG图片)"), fieldsColumn);
    QFormLayout* logo = Form(logoBox);
    edtlogo = TextField(logoBox, "edtlogo");
    btnlogo = Named(new QPushButton(tr("浏览"), logoBox), "btnlogo");
    cblogoposition = Named(new QComboBox(logoBox), "cblogoposition");
    // In the order of office::TLogoPosition: the index is what is saved.
    cblogoposition->addItems({tr("左上"), tr("右上"), tr("左下"), tr("右下"), tr("居中")});
    sblogoopacity = Named(new QSpinBox(logoBox), "sblogoopacity");
    // Opacity in percent, so 0 to 100.
    sblogoopacity->setRange(0, 100);
    sblogoopacity->setSuffix("%");
    logo->addRow(tr("文件"), WithButton(edtlogo, btnlogo));
    auto* placeRow = new QHBoxLayout;
    placeRow->addWidget(cblogoposition);
    placeRow->addSpacing(12);
    placeRow->addWidget(new QLabel(tr("不透明度"), logoBox));
    placeRow->addWidget(sblogoopacity);
    placeRow->addStretch();
    logo->addRow(tr("位置"), placeRow);

    // In the order of office::TMarkMode.
    rgmarkmode = Named(new TRadioGroup(tr("标记方式"), {tr("PDF文字,在页面图片之上"), tr("画入页面图片,不能删除")}, 1,
                                       fieldsColumn),
                       "rgmarkmode");

    auto* propertiesBox = new QGroupBox(tr("PDF文档属性"), fieldsColumn);
    QFormLayout* properties = Form(propertiesBox);
    edttitle = TextField(propertiesBox, "edttitle");
    edttitle->setPlaceholderText(tr("文档自己的标题或文件名"));
    edtauthor = TextField(propertiesBox, "edtauthor");
    edtsubject = TextField(propertiesBox, "edtsubject");
    properties->addRow(tr("标题"), edttitle);
    properties->addRow(tr("作者"), edtauthor);
    properties->addRow(tr("主题"), edtsubject);

    // Only the stacking on screen follows this list; the order the fields were created in, above,
    // sets the settings entries.
    for (QWidget* box : std::initializer_list<QWidget*> {stampBox, footerBox, linesBox, logoBox, rgmarkmode,
                                                         propertiesBox})
        fields->addWidget(box);
    fields->addStretch();

    auto* side = new QVBoxLayout;
    columns->addLayout(side);
    side->addWidget(new QLabel(tr("预览(第2页)"), this));
    lblpreview = new QLabel(this);
    lblpreview->setFrameShape(QFrame::Box);
    lblpreview->setAlignment(Qt::AlignCenter);
    side->addWidget(lblpreview);
    lblproblem = new QLabel(this);
    lblproblem->setWordWrap(true);
    // Wraps the problem text at the preview's width plus room for its frame.
    lblproblem->setMaximumWidth(kPreviewWidth + 2);
    lblproblem->setStyleSheet("color: #c00000");
    side->addWidget(lblproblem);
    side->addStretch();
    btnnomarks = Named(new QPushButton(tr("无标记"), this), "btnnomarks");
    btndefaultmarks = Named(new QPushButton(tr("默认标记"), this), "btndefaultmarks");
    for (QPushButton* b : {btnnomarks, btndefaultmarks}) {
        b->setAutoDefault(false);
        side->addWidget(b);
    }
    // OK and Cancel reach the accept and reject overrides below, not QDialog's directly.
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    side->addWidget(buttons);

    // Filled before any signal is connected; the dialog is hidden, so this only marks the preview
    // stale.
    ShowMarks(office::TMarks());

    connect(buttons, &QDialogButtonBox::accepted, this, &TFrmMarks::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFrmMarks::reject);
    connect(btnstampcolour, &QPushButton::clicked, this, &TFrmMarks::btnstampcolourClick);
    connect(btnlogo, &QPushButton::clicked, this, &TFrmMarks::btnlogoClick);
    connect(btnnomarks, &QPushButton::clicked, this, &TFrmMarks::btnnomarksClick);
    connect(btndefaultmarks, &QPushButton::clicked, this, &TFrmMarks::btndefaultmarksClick);
    // findChildren searches recursively, so the line edits inside every group box are included.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, &TFrmMarks::FieldChange);
    for (QCheckBox* c : {chkstamprandom, chkpagenumbers})
        connect(c, &QCheckBox::toggled, this, &TFrmMarks::FieldChange);
    connect(cblogoposition, &QComboBox::currentIndexChanged, this, &TFrmMarks::FieldChange);
    connect(sblogoopacity, &QSpinBox::valueChanged, this, &TFrmMarks::FieldChange);
    connect(rgmarkmode, &TRadioGroup::ItemIndexChanged, this, &TFrmMarks::FieldChange);
    FieldChange();
}

void TFrmMarks::ReadMarks(office::TMarks& marks, office::TDocumentProperties& properties) const
{
    // Read as the command line reads the settings file, so that the window
    // and `--marks` give the same marks.
    marks = office::TMarks();
    // Both start from defaults, so a setting that is absent gives its default rather than the
    // caller's earlier value.
    properties = office::TDocumentProperties();
    office::ApplyMarkSettings(SavedValues(*this), marks, properties);
}

void TFrmMarks::ShowMarks(const office::TMarks& marks)
{
    // Each setter below fires a change signal; filling_ turns those into one FieldChange at the
    // end. The property fields are left as they are.
    filling_ = true;
    edtstamp->setText(Q(marks.stamp));
    chkstamprandom->setChecked(marks.stampRandomColours);
    edtstampcolour->setText(Q(ColourText(marks.stampColour)));
    edtlinktext->setText(Q(marks.linkText));
    edtlinkurl->setText(Q(marks.linkUrl));
    edtfooter->setText(Q(marks.footer));
    chkpagenumbers->setChecked(marks.pageNumbers);
    // Only the first two page lines have fields; any further ones are gone after the next read.
    edtpageline1->setText(marks.pageLines.size() > 0 ? Q(marks.pageLines[0]) : QString());
    edtpageline2->setText(marks.pageLines.size() > 1 ? Q(marks.pageLines[1]) : QString());
    edtlogo->setText(Q(marks.logo));
    // The enum values are used as indices, which holds only while the item order matches the enum.
    cblogoposition->setCurrentIndex(static_cast<int>(marks.logoPosition));
    sblogoopacity->setValue(marks.logoOpacity);
    rgmarkmode->SetItemIndex(static_cast<int>(marks.mode));
    filling_ = false;
    FieldChange();
}

void TFrmMarks::FieldChange()
{
    if (filling_)
        return;
    // A random stamp colour leaves the fixed colour field and its button with nothing to do.
    edtstampcolour->setEnabled(!chkstamprandom->isChecked());
    btnstampcolour->setEnabled(!chkstamprandom->isChecked());
    // Loading the settings file sets every field while the dialog is
    // hidden: the page is drawn once, when it is seen.
    stale_ = true;
    if (isVisible())
        Refresh();
}

QImage TFrmMarks::Preview()
{
    if (stale_)
        Refresh();
    return preview_;
}

void TFrmMarks::Refresh()
{
    stale_ = false;
    office::TMarks marks;
    office::TDocumentProperties properties;
    QString problem;
    // On a read error the preview is still drawn, with whatever marks were read before the throw.
    try {
        ReadMarks(marks, properties);
    } catch (const std::exception& e) {
        problem = Q(e.what());
    }
    // The logo is read again only when its file or opacity changed.
    if (marks.logo != logoPath_ || marks.logoOpacity != logoOpacity_) {
        logoPath_ = marks.logo;
        logoOpacity_ = marks.logoOpacity;
        logoProblem_.clear();
        try {
            logo_ = office::LoadLogo(marks);
        } catch (const std::exception& e) {
            logo_ = QImage();
            logoProblem_ = Q(e.what());
        }
    }
    // A read error takes precedence over a logo error; CheckMarks runs only when neither occurred.
    if (problem.isEmpty())
        problem = logoProblem_;
    if (problem.isEmpty()) {
        // The logo's own problem was already found by LoadLogo above, so CheckMarks is given the
        // marks without it.
        office::TMarks withoutLogo = marks;
        withoutLogo.logo.clear();
        try {
            office::CheckMarks(withoutLogo);
        } catch (const std::exception& e) {
            problem = Q(e.what());
        }
    }
    lblproblem->setText(problem);
    // Drawn even when there is a problem, so the preview shows the fields as far as they could be
    // read.
    preview_ = MarksPreview(marks, logo_, kPreviewWidth);
    lblpreview->setPixmap(QPixmap::fromImage(preview_));
}

void TFrmMarks::showEvent(QShowEvent* event)
{
    // Texts from the settings file or the buttons show from their start.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setCursorPosition(0);
    // Retaken at every show: Cancel goes back to the values of this showing, including values that
    // are no value of their kind.
    shown_.clear();
    for (QObject* o : WindowComponents(*this))
        if (std::optional<TSavedProperty> saved = SavedPropertyOf(*o))
            shown_.emplace_back(o, o->property(saved->property.c_str()));
    if (stale_)
        Refresh();
    QDialog::showEvent(event);
}

void TFrmMarks::accept()
{
    // Unlike Refresh, this checks the marks with their logo.
    try {
        office::TMarks marks;
        office::TDocumentProperties properties;
        ReadMarks(marks, properties);
        office::CheckMarks(marks);
    } catch (const std::exception& e) {
        // The dialog stays open for the field to be put right.
        ShowErrorBox(dialogs_, e.what());
        return;
    }
    QDialog::accept();
}

void TFrmMarks::reject()
{
    // Only objects that had a saved property were stored, so SavedPropertyOf gives a value for
    // each; filling_ makes the whole restore cost one refresh.
    filling_ = true;
    for (const auto& [field, value] : shown_)
        field->setProperty(SavedPropertyOf(*field)->property.c_str(), value);
    filling_ = false;
    FieldChange();
    QDialog::reject();
}

void TFrmMarks::btnstampcolourClick()
{
    // Upper-cased to match the form ColourText writes.
    if (std::optional<std::string> colour = dialogs_.ChooseColour(edtstampcolour->text().toStdString()))
        edtstampcolour->setText(Q(*colour).toUpper());
}

void TFrmMarks::btnlogoClick()
{
    if (std::optional<std::string> file = dialogs_.OpenFileName(kLogoFilter, edtlogo->text().toStdString()))
        edtlogo->setText(Q(*file));
}

void TFrmMarks::ShowMarksKeepingMode(office::TMarks marks)
{
    // How the marks are drawn is no mark: it stays as chosen.
    marks.mode = rgmarkmode->ItemIndex() == 1 ? office::TMarkMode::mmPicture : office::TMarkMode::mmPdf;
    ShowMarks(marks);
}

void TFrmMarks::btnnomarksClick()
{
    // Clears every mark but keeps the chosen mode; the default-marks button below does the same
    // with the defaults.
    ShowMarksKeepingMode(office::TMarks::None());
}

void TFrmMarks::btndefaultmarksClick()
{
    ShowMarksKeepingMode(office::TMarks());
}

}  // namespace zandrel
