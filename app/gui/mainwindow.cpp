/*
 * The converter's main window: four stacked pages, a chooser plus one page each for Word or PDF
 * documents, presentations and pictures, built in a fixed creation order that sets the order of
 * the settings file's entries. Settings are loaded by FormCreate at the end of construction and
 * saved by FormClose when the window closes. Each convert button checks its request, marks the
 * window busy through TBusy and runs the conversion inside its click handler, with progress_
 * showing progress. A close asked for during a conversion requests a stop and is replayed once
 * TBusy ends. The browse buttons fill the path fields; choosing several files switches the output
 * field to a folder.
 */
#include "app/gui/mainwindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/qtpictures.h"
#include "app/core/requests.h"
#include "app/core/settings.h"
#include "app/core/utils.h"
#include "app/gui/progresswindow.h"
#include "app/gui/radiogroup.h"
#include "pdf/core/errors.h"

#if ZANDREL_HAVE_OFFICE
#include "app/gui/marksdialog.h"
#include "office/assembly.h"
#include "office/engine.h"
#include "office/guard.h"
#include "office/options.h"
#include "office/pdfinput.h"
#include "office/pictures.h"
#include "office/ppt.h"
#endif

namespace zandrel {

namespace {

// The explicit length keeps any embedded null bytes instead of ending the text at the first one; S
// is the reverse conversion, also in UTF-8.
QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string S(const QString& s)
{
    return s.toStdString();
}

// Naming and creating stay one expression, and the returned pointer keeps the widget's own type,
// so it can be stored straight into a typed member.
template <typename T>
T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = Named(new QPushButton(caption, parent), name);
    b->setAutoDefault(false);
    return b;
}

// A group box holding a path field and its "浏览" button. The field is
// created before the button so that the settings file lists it first.
QGroupBox* PathGroup(QWidget* page, const char* groupName, const QString& caption, QLineEdit*& edit,
                     const char* editName, QPushButton*& button, const char* buttonName)
{
    auto* box = Named(new QGroupBox(caption, page), groupName);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 4);
    edit = Named(new QLineEdit(box), editName);
    button = MakeButton(box, buttonName, TFrmwordtopdf::tr("浏览"));
    button->setFixedWidth(60);
    row->addWidget(edit);
    row->addWidget(button);
    return box;
}

// The quality box's caption for a slider value.
QString QualityCaption(int value)
{
    return TFrmwordtopdf::tr("导出图片pdf质量(%1%)").arg(value);
}

// The leading stretch pushes the buttons to the right edge, each 75 pixels wide. The layout has no
// parent of its own; it is owned by whichever layout takes it through addLayout.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons) {
        b->setFixedWidth(75);
        row->addWidget(b);
    }
    return row;
}

// Marks the window busy and disables a convert button for one command.
// A close asked for during the command happens once it has ended, from
// the event loop, outside the command's handler.
class TBusy {
public:
    // Each handler's TBusy sits inside its try block, so the destructor runs before the catch
    // block. An error box therefore appears with the button already enabled again and busy_ false.
    TBusy(bool& busy, const bool& closeAsked, QPushButton* button)
        : busy_(busy), closeAsked_(closeAsked), button_(button)
    {
        busy_ = true;
        button_->setEnabled(false);
    }
    ~TBusy()
    {
        busy_ = false;
        button_->setEnabled(true);
        // The queued call runs close from the event loop after the handler returns. closeEvent
        // then sees busy_ false, saves the settings and accepts.
        if (closeAsked_)
            QMetaObject::invokeMethod(button_->window(), &QWidget::close, Qt::QueuedConnection);
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    // References to the window's own flags: a TBusy must not outlive the window, and each one
    // lives only on a click handler's stack.
    bool& busy_;
    const bool& closeAsked_;
    QPushButton* button_;
};

#if ZANDREL_HAVE_OFFICE
// A PDF file by its first bytes, or by its name (one that is none is then
// reported as such, not as a document the office engine cannot read).
bool IsPdfInput(const std::string& path)
{
    // The name test runs first, so a "report.PDF" is taken without reading it. A file with another
    // name still counts when its first bytes mark it as PDF.
    return QString::fromStdString(path).endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ||
           office::IsPdfFile(path);
}

// The guard asks its questions through the window's boxes.
class TGuardBoxes : public office::TGuardDialogs {
public:
    // Adapts the window's TDialogs to the office guard's interface by forwarding each question; it
    // holds only a reference.
    explicit TGuardBoxes(TDialogs& dialogs) : dialogs_(dialogs) {}
    void ShowInformation(const std::string& text, const std::string& caption) override
    {
        dialogs_.ShowInfo(text, caption);
    }
    bool AskOkCancel(const std::string& text, const std::string& caption) override
    {
        return dialogs_.AskOkCancel(text, caption);
    }

private:
    TDialogs& dialogs_;
};
#endif

// Item positions in this layout matter: BuildOptionRows inserts its rows at index 3, just before
// each page's stretch.
QVBoxLayout* PageLayout(QWidget* page)
{
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 4, 6, 6);
    v->setSpacing(3);
    return v;
}

}  // namespace

// The member initialisers depend on declaration order. helpFile_ is fixed at construction, and
// progress_ is built from a Qt progress factory and the same dialogs.
TFrmwordtopdf::TFrmwordtopdf(TDialogs& dialogs, std::string settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      settingsPath_(std::move(settingsPath)),
      helpFile_(GetDataDir() + "zandrel.html"),
      progress_(QtProgressFactory(this), dialogs)
{
    // The picture page reads every kind Qt has a reader for.
    InstallQtPictureReaders();
    setObjectName("Frmwordtopdf");
    // progress_ becomes the current progress. The destructor clears it only if it is still the
    // current one, so a replacement set later is left alone.
    SetProgress(&progress_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PageControl1 = Named(new QStackedWidget(this), "PageControl1");
    outer->addWidget(PageControl1);
    // Page indices: 0 is the chooser, 1 Word, 2 presentation, 3 pictures. btndownClick relies on
    // this order.
    const char* sheets[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"};
    QWidget* pages[4];
    for (int i = 0; i < 4; ++i) {
        pages[i] = Named(new QWidget(PageControl1), sheets[i]);
        PageControl1->addWidget(pages[i]);
    }
    // The stack lowers the pages it takes in, reversing their order among
    // its children; raising them in turn restores the design order, the
    // order in which the settings file lists their components.
    for (QWidget* page : pages)
        page->raise();
    PageControl1->setCurrentIndex(0);
    BuildPage1(pages[0]);
    BuildPage2(pages[1]);
    BuildPage3(pages[2]);
    BuildPage4(pages[3]);
    // Showing a page raises it; the settings file keeps the design order.
    KeepDesignOrder(*this);
    // The controls that came later follow all the older ones in the file.
    BuildOptionRows();
    KeepDesignOrder(*this);
    // The window cannot be resized. The move places its centre on the screen's centre; without a
    // screen it stays where Qt put it.
    setFixedSize(442, 230);
    if (QScreen* s = screen())
        move(s->geometry().center() - rect().center());
    // FormCreate runs last so that loading settings finds every control, including the rows added
    // by BuildOptionRows.
    FormCreate();
}

TFrmwordtopdf::~TFrmwordtopdf()
{
    if (CurrentProgress() == &progress_)
        SetProgress(nullptr);
}

void TFrmwordtopdf::BuildPage1(QWidget* page)
{
    auto* v = PageLayout(page);
    RadioGroup2 = Named(new TRadioGroup(tr("转换方式"), {tr("word转pdf"), tr("ppt转pdf"), tr("图片转pdf")}, 1, page),
                        "RadioGroup2");
    btndown = MakeButton(page, "btndown", tr("下一步"));
    Button5 = MakeButton(page, "Button5", tr("帮助"));
    Button6 = MakeButton(page, "Button6", tr("退出"));
    v->addWidget(RadioGroup2, 1);
    v->addLayout(ButtonRow({btndown, Button5, Button6}));
    // Help and exit on every page share Button1Click and btnexitClick.
    connect(btndown, &QPushButton::clicked, this, &TFrmwordtopdf::btndownClick);
    connect(Button5, &QPushButton::clicked, this, &TFrmwordtopdf::Button1Click);
    connect(Button6, &QPushButton::clicked, this, &TFrmwordtopdf::btnexitClick);
}

int TFrmwordtopdf::PictureResolution() const
{
    // An index outside the table, such as -1 for an empty box, gives 0, the same value as the
    // first entry that page 2 shows as "93 dpi". Index 2 gives kPictureResolutions[2].
    const int i = cbdpi->currentIndex();
    return i >= 0 && i < static_cast<int>(std::size(kPictureResolutions)) ? kPictureResolutions[i] : 0;
}

void TFrmwordtopdf::BuildPage2(QWidget* page)
{
    auto* v = PageLayout(page);
    // Creation order is the order of the settings file's entries.
    RadioGroup1 = Named(new TRadioGroup(tr("导出方式"), {tr("方式一"), tr("方式二")}, 1, page), "RadioGroup1");
    // Created, so it keeps its place in the creation order, but never laid out or shown; its index
    // is fixed at the second item.
    RadioGroup1->SetItemIndex(1);
    RadioGroup1->hide();
    // The output box is created before the document box but laid out after it: creation order sets
    // the settings order, layout order sets the screen order.
    QGroupBox* pdfBox =
        PathGroup(page, "GroupBox2", tr("选择输出的pdf"), edtpdffileName, "edtpdffileName", btnsavepdf, "btnsavepdf");
    QGroupBox* docBox =
        PathGroup(page, "GroupBox1", tr("选择word文档"), edtdocFilename, "edtdocFilename", btnselword, "btnselword");
    // The caption starts at 100 to match the slider. setValue runs before the valueChanged
    // connection, so TrackBar1Change is not called for it.
    GroupBox3 = Named(new QGroupBox(QualityCaption(100), page), "GroupBox3");
    auto* qrow = new QHBoxLayout(GroupBox3);
    qrow->setContentsMargins(6, 0, 6, 2);
    TrackBar1 = Named(new QSlider(Qt::Horizontal, GroupBox3), "TrackBar1");
    // The lower bound of 1 means the quality handed to conversions is never 0.
    TrackBar1->setRange(1, 100);
    TrackBar1->setValue(100);
    qrow->addWidget(TrackBar1);
    // The page pictures' resolution: the first entry is the classic one,
    // finer ones print sharper and make larger files.
    cbdpi = Named(new QComboBox(GroupBox3), "cbdpi");
    for (int dpi : kPictureResolutions)
        cbdpi->addItem(dpi == 0 ? QStringLiteral("93 dpi") : QString::number(dpi) + QStringLiteral(" dpi"));
    cbdpi->setCurrentIndex(0);
    qrow->addWidget(cbdpi);
    // Sharp text in layers over a small background (the slider sets the
    // background's quality), or one JPEG of the page at the slider's.
    cbencoding = Named(new QComboBox(GroupBox3), "cbencoding");
    // ConversionOptions maps index 1 to JPEG pages and any other index to layered pages.
    cbencoding->addItems({tr("文字清晰"), QStringLiteral("JPEG")});
    cbencoding->setCurrentIndex(0);
    qrow->addWidget(cbencoding);
    Button4 = MakeButton(page, "Button4", tr("上一步"));
    btnexp = MakeButton(page, "btnexp", tr("转换"));
    Button1 = MakeButton(page, "Button1", tr("帮助"));
    btnexit = MakeButton(page, "btnexit", tr("退出"));
    v->addWidget(docBox);
    v->addWidget(pdfBox);
    v->addWidget(GroupBox3);
    v->addStretch();
    v->addLayout(ButtonRow({Button4, btnexp, Button1, btnexit}));
    connect(btnselword, &QPushButton::clicked, this, &TFrmwordtopdf::btnselwordClick);
    connect(btnsavepdf, &QPushButton::clicked, this, &TFrmwordtopdf::btnsavepdfClick);
    connect(TrackBar1, &QSlider::valueChanged, this, &TFrmwordtopdf::TrackBar1Change);
    connect(Button4, &QPushButton::clicked, this, &TFrmwordtopdf::Button4Click);
    connect(btnexp, &QPushButton::clicked, this, &TFrmwordtopdf::btnexpClick);
    connect(Button1, &QPushButton::clicked, this, &TFrmwordtopdf::Button1Click);
    connect(btnexit, &QPushButton::clicked, this, &TFrmwordtopdf::btnexitClick);
}

void TFrmwordtopdf::BuildPage3(QWidget* page)
{
    auto* v = PageLayout(page);
    QGroupBox* pptBox =
        PathGroup(page, "GroupBox4", tr("选择PPT文件"), edtpptFilename, "edtpptFilename", Button8, "Button8");
    QGroupBox* pdfBox = PathGroup(page, "GroupBox5", tr("选择输出的pdf"), edtpptpdf, "edtpptpdf", Button9, "Button9");
    gbpptnum = Named(new QGroupBox(tr("Pdf一页对应PPT幻灯片的数量"), page), "gbpptnum");
    auto* crow = new QHBoxLayout(gbpptnum);
    crow->setContentsMargins(6, 2, 6, 4);
    cbpptnum = Named(new QComboBox(gbpptnum), "cbpptnum");
    // The chosen text goes to office::SlidesPerPage, so these entries must be texts it accepts.
    cbpptnum->addItems({"1", "2", "3", "4", "6", "9"});
    cbpptnum->setCurrentIndex(0);
    cbpptnum->setFixedWidth(80);
    crow->addWidget(cbpptnum);
    crow->addStretch();
    Button12 = MakeButton(page, "Button12", tr("上一步"));
    btnexpppt = MakeButton(page, "btnexpppt", tr("转换"));
    Button11 = MakeButton(page, "Button11", tr("帮助"));
    Button10 = MakeButton(page, "Button10", tr("退出"));
    v->addWidget(pptBox);
    v->addWidget(pdfBox);
    v->addWidget(gbpptnum);
    v->addStretch();
    v->addLayout(ButtonRow({Button12, btnexpppt, Button11, Button10}));
    connect(Button8, &QPushButton::clicked, this, &TFrmwordtopdf::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TFrmwordtopdf::Button9Click);
    // The back button on each conversion page shares Button4Click, which returns to the chooser.
    connect(Button12, &QPushButton::clicked, this, &TFrmwordtopdf::Button4Click);
    connect(btnexpppt, &QPushButton::clicked, this, &TFrmwordtopdf::btnexppptClick);
    connect(Button11, &QPushButton::clicked, this, &TFrmwordtopdf::Button1Click);
    connect(Button10, &QPushButton::clicked, this, &TFrmwordtopdf::btnexitClick);
}

void TFrmwordtopdf::BuildPage4(QWidget* page)
{
    auto* v = PageLayout(page);
    QGroupBox* picBox = PathGroup(page, "GroupBox6", tr("选择图片"), edtpic, "edtpic", Button13, "Button13");
    QGroupBox* pdfBox = PathGroup(page, "GroupBox7", tr("选择输出的pdf"), edtpicpdf, "edtpicpdf", Button15, "Button15");
    // ItemIndex is passed to ConvertPicture as the paper size: 0 is A4, 1 A3, 2 A2.
    rgpage = Named(new TRadioGroup(tr("设置PDF纸张大小"), {"A4", "A3", "A2"}, 3, page), "rgpage");
    rgpage->SetItemIndex(0);
    Button14 = MakeButton(page, "Button14", tr("上一步"));
    btnpicpdf = MakeButton(page, "btnpicpdf", tr("转换"));
    Button17 = MakeButton(page, "Button17", tr("帮助"));
    Button18 = MakeButton(page, "Button18", tr("退出"));
    v->addWidget(picBox);
    v->addWidget(pdfBox);
    v->addWidget(rgpage);
    v->addStretch();
    v->addLayout(ButtonRow({Button14, btnpicpdf, Button17, Button18}));
    connect(Button13, &QPushButton::clicked, this, &TFrmwordtopdf::Button13Click);
    connect(Button15, &QPushButton::clicked, this, &TFrmwordtopdf::Button15Click);
    connect(Button14, &QPushButton::clicked, this, &TFrmwordtopdf::Button4Click);
    connect(btnpicpdf, &QPushButton::clicked, this, &TFrmwordtopdf::btnpicpdfClick);
    connect(Button17, &QPushButton::clicked, this, &TFrmwordtopdf::Button1Click);
    connect(Button18, &QPushButton::clicked, this, &TFrmwordtopdf::btnexitClick);
}

void TFrmwordtopdf::BuildOptionRows()
{
    // Below the options of each page, above its buttons.
    auto insertRow = [this](int page, QLayout* row) {
        // On pages 1 to 3 the items are the two path boxes, the options box and the stretch, so
        // index 3 puts the row after the options and before the stretch. Rows inserted later on
        // the same page go above the earlier ones.
        static_cast<QVBoxLayout*>(PageControl1->widget(page)->layout())->insertLayout(3, row);
    };
    // The marks button exists only in office builds; otherwise marks stays unset and both of its
    // parameters go unused.
    auto rangeRow = [&](int page, const QString& label, const QString& hint, QLineEdit*& pages,
                        const char* pagesName, QPushButton*& marks, const char* marksName) {
        QWidget* sheet = PageControl1->widget(page);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(6, 0, 0, 0);
        row->addWidget(new QLabel(label, sheet));
        pages = Named(new QLineEdit(sheet), pagesName);
        pages->setPlaceholderText(hint);
        pages->setClearButtonEnabled(true);
        row->addWidget(pages, 1);
#if ZANDREL_HAVE_OFFICE
        marks = MakeButton(sheet, marksName, tr("标记..."));
        row->addWidget(marks);
        // The Word and presentation marks buttons open the same frmmarks dialog, so both pages
        // share one set of marks, which ConversionOptions reads.
        connect(marks, &QPushButton::clicked, this, &TFrmwordtopdf::btnmarksClick);
#else
        (void)marks;
        (void)marksName;
#endif
        insertRow(page, row);
    };
    rangeRow(1, tr("页码"), tr("默认前10页; 如 1-3,7  5-  all"), edtpages, "edtpages", btnmarks, "btnmarks");
    rangeRow(2, tr("幻灯片"), tr("默认前10张; 如 1-3,7  5-  all"), edtpptpages, "edtpptpages", btnpptmarks,
             "btnpptmarks");
    chkoriginal = Named(new QCheckBox(tr("保留原图"), PageControl1->widget(3)), "chkoriginal");
    chkoriginal->setToolTip(tr("JPEG照片原样放入PDF,不缩小不重新压缩"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(6, 0, 0, 0);
    row->addWidget(chkoriginal);
    insertRow(3, row);
#if ZANDREL_HAVE_OFFICE
    // Created last, after the other rows, and kept hidden until btnmarksClick opens it.
    frmmarks = new TFrmMarks(dialogs_, this);
    frmmarks->hide();
#endif
}

void TFrmwordtopdf::ShowError(const std::exception& e)
{
    ShowErrorBox(dialogs_, e.what());
}

void TFrmwordtopdf::FormCreate()
{
    setWindowTitle(Q(MainCaption()));
    // TKtAppGetSet reads the file within this statement. On failure the error is shown and the
    // page switch is skipped; after a successful load the window is returned to the chooser page.
    try {
        TKtAppGetSet load(settingsPath_, {this});
    } catch (const std::exception& e) {
        ShowError(e);
        return;
    }
    PageControl1->setCurrentIndex(0);
}

void TFrmwordtopdf::FormClose()
{
    try {
        // On failure the error box appears during closing, and closeEvent still accepts the close.
        TKtAppSaveSet save(settingsPath_, {this});
    } catch (const std::exception& e) {
        // The old file stays as it was; the window closes all the same.
        ShowError(e);
    }
}

void TFrmwordtopdf::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // A conversion is running inside a handler below us on the stack:
        // it is asked to stop, and the window closes when it has.
        event->ignore();
        // A second close while the stop is pending is ignored without asking again.
        if (closeAsked_)
            return;
        TProgressView* view = progress_.View();
        // The progress view is lowered so the question box is not hidden behind it.
        if (view)
            view->SetTopmost(false);
        if (dialogs_.AskOkCancel(S(tr("正在转换，是否终止转换并退出？")), kAppTitle)) {
            closeAsked_ = true;
            progress_.RequestStop();
        } else if (view && progress_.View() == view) {
            view->SetTopmost(true);
        }
        return;
    }
    FormClose();
    event->accept();
}

void TFrmwordtopdf::btndownClick()
{
    // RadioGroup2's index 0, 1 or 2 selects page 1, 2 or 3; an index of -1 would show the chooser
    // again.
    PageControl1->setCurrentIndex(RadioGroup2->ItemIndex() + 1);
}

void TFrmwordtopdf::Button4Click()
{
    PageControl1->setCurrentIndex(0);
}

void TFrmwordtopdf::Button1Click()
{
    OpenWithShell(helpFile_, dialogs_);
}

void TFrmwordtopdf::btnexitClick()
{
    close();
}

void TFrmwordtopdf::TrackBar1Change()
{
    // Called on each slider change: a value of 75 gives the caption with "(75%)".
    GroupBox3->setTitle(QualityCaption(TrackBar1->value()));
}

#if ZANDREL_HAVE_OFFICE
// The first attempt always runs with an empty password. Each TPasswordNeeded asks again, so a
// wrong password leads to another question. Cancelling ends quietly with no error, and any other
// exception reaches the caller.
void TFrmwordtopdf::WithPassword(const office::TConversionOptions& base,
                                 const std::function<void(const office::TConversionOptions&)>& convert)
{
    // The password lives only as long as the conversion that needs it.
    office::TConversionOptions options = base;
    options.password.clear();
    for (;;) {
        try {
            convert(options);
            return;
        } catch (const office::TPasswordNeeded&) {
            std::optional<std::string> password = dialogs_.AskPassword("文档受密码保护,请输入密码", "密码");
            if (!password)
                return;
            options.password = *password;
        }
    }
}

// The dpi applies only to Word (word true); presentations get 0. A bad range text is rethrown with
// the page-range prefix, and empty text leaves pages at its default. Used for both pages, so it
// needs frmmarks to exist.
office::TConversionOptions TFrmwordtopdf::ConversionOptions(bool word)
{
    office::TConversionOptions options;
    // The resolution setting is the Word page's.
    options.dpi = word ? PictureResolution() : 0;
    // The slider's value, as the request check will copy it.
    options.quality = TrackBar1->value();
    options.encoding = cbencoding->currentIndex() == 1 ? office::TPageEncoding::peJpeg
                                                       : office::TPageEncoding::peLayered;
    const QString pages = (word ? edtpages : edtpptpages)->text().trimmed();
    if (!pages.isEmpty()) {
        try {
            options.pages = office::ParsePageRange(S(pages));
        } catch (const std::exception& e) {
            throw pdf::Error(FormatMessage("页码范围: %s", e.what()));
        }
    }
    frmmarks->ReadMarks(options.marks, options.properties);
    return options;
}

void TFrmwordtopdf::ConvertDocument(const std::string& in, const std::string& out, bool openViewer,
                                    const office::TConversionOptions& options)
{
    // PDF inputs are drawn by the PDF path and all others go to the Word engine; both report
    // through progress_.
    if (IsPdfInput(in))
        office::ConvertPdfDocument(in, out, progress_, openViewer, options);
    else
        office::ConvertWordDocument(in, out, progress_, openViewer, nullptr, options);
}
#endif

#if ZANDREL_HAVE_OFFICE
// Each output goes into the folder under the input's name with ".pdf". Trailing slashes are
// trimmed, but a lone "/" is kept. With an empty folder the input's own folder is used: "out//"
// with "/a/x.docx" gives "out/x.pdf", while "" with "x.docx" gives "./x.pdf". Failures are
// gathered into one box at the end.
void TFrmwordtopdf::ConvertMany(const std::vector<std::string>& files, const std::string& folder, bool word,
                                const std::function<void(const std::string&, const std::string&)>& convert)
{
    std::string failures;
    for (const auto& in : files) {
        std::string dir = folder;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir.empty()) {
            const size_t slash = in.rfind('/');
            dir = slash == std::string::npos ? "." : in.substr(0, slash);
        }
        const std::string out = dir + "/" + ChangeFileExt(ExtractFileName(in), ".pdf");
        try {
            std::optional<TRequest> request = word ? CheckWordRequest(in, out, TrackBar1->value(), dialogs_)
                                                   : CheckPptRequest(in, out, TrackBar1->value(), dialogs_);
            if (!request)
                continue;  // the user kept the existing file
            convert(request->source, request->output);
        } catch (const std::exception& e) {
            failures += "\n" + in + ": " + e.what();
        }
        // Checked after every file, including skipped ones, so a stop or close ends the batch
        // before the next file starts.
        if (progress_.StopRequested() || closeAsked_)
            break;
    }
    if (!failures.empty())
        ShowErrorBox(dialogs_, FormatMessage("转换失败的文件:%s", failures));
}
#endif

void TFrmwordtopdf::btnexpClick()
{
    // The event loop runs during a conversion, so a second click can arrive; it is ignored while
    // busy_ is set.
    if (busy_)
        return;
#if ZANDREL_HAVE_OFFICE
    try {
        // A wrong page range or mark is reported before anything starts.
        const office::TConversionOptions base = ConversionOptions(true);
        // Batch mode applies only while the field still shows exactly the joined list from the
        // last multiple choice; otherwise the field text is one path.
        const bool many = ManyChosen(edtdocFilename, wordFiles_);
        const std::vector<std::string> inputs = many ? wordFiles_ : std::vector {S(edtdocFilename->text())};
        // PDF files are drawn without the office engine: no question about
        // a running office program for them.
        if (!std::all_of(inputs.begin(), inputs.end(), IsPdfInput)) {
            TGuardBoxes boxes(dialogs_);
            if (!office::RunWordGuard(boxes, kAppTitle))
                return;
        }
        if (many) {
            // In batch mode no viewer is opened and each file's request is checked inside
            // ConvertMany.
            TBusy busy(busy_, closeAsked_, btnexp);
            ConvertMany(wordFiles_, S(edtpdffileName->text()), true, [&](const std::string& in, const std::string& out) {
                WithPassword(base, [&](const office::TConversionOptions& options) {
                    ConvertDocument(in, out, false, options);
                });
            });
            return;
        }
        // An empty result means the user declined, so nothing starts and the window is never
        // marked busy.
        std::optional<TRequest> request =
            CheckWordRequest(inputs[0], S(edtpdffileName->text()), TrackBar1->value(), dialogs_);
        if (!request)
            return;
        TBusy busy(busy_, closeAsked_, btnexp);
        // The working folder is private to the conversion and removed by it.
        WithPassword(base, [&](const office::TConversionOptions& options) {
            ConvertDocument(request->source, request->output, openViewer_, options);
        });
    } catch (const std::exception& e) {
        ShowError(e);
    }
#else
    ShowError(std::runtime_error("本版本尚不能进行word转pdf"));
#endif
}

void TFrmwordtopdf::btnexppptClick()
{
    if (busy_)
        return;
#if ZANDREL_HAVE_OFFICE
    try {
        // Parsed before the options so that a bad slide count is reported before anything starts.
        const int perPage = office::SlidesPerPage(S(cbpptnum->currentText()));
        const office::TConversionOptions base = ConversionOptions(false);
        if (ManyChosen(edtpptFilename, pptFiles_)) {
            TBusy busy(busy_, closeAsked_, btnexpppt);
            ConvertMany(pptFiles_, S(edtpptpdf->text()), false, [&](const std::string& in, const std::string& out) {
                WithPassword(base, [&](const office::TConversionOptions& options) {
                    office::ConvertPresentation(in, out, perPage, progress_, false, nullptr, options);
                });
            });
            return;
        }
        std::optional<TRequest> request =
            CheckPptRequest(S(edtpptFilename->text()), S(edtpptpdf->text()), TrackBar1->value(), dialogs_);
        if (!request)
            return;
        TBusy busy(busy_, closeAsked_, btnexpppt);
        WithPassword(base, [&](const office::TConversionOptions& options) {
            office::ConvertPresentation(request->source, request->output, perPage, progress_, openViewer_, nullptr,
                                        options);
        });
    } catch (const std::exception& e) {
        ShowError(e);
    }
#else
    ShowError(std::runtime_error("本版本尚不能进行ppt转pdf"));
#endif
}

void TFrmwordtopdf::btnpicpdfClick()
{
    if (busy_)
        return;
    try {
        // Pictures are converted one at a time; the quality comes from the slider on the Word
        // page.
        std::optional<TRequest> request =
            CheckPictureRequest(S(edtpic->text()), S(edtpicpdf->text()), TrackBar1->value(), dialogs_);
        if (!request)
            return;
        TBusy busy(busy_, closeAsked_, btnpicpdf);
        ConvertPicture(request->source, request->output, rgpage->ItemIndex(), openViewer_, observer_,
                       chkoriginal->isChecked());
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

// Copies both fields, lets BrowseSource change them and writes back both, even if the user
// cancelled.
void TFrmwordtopdf::BrowseSourceField(QLineEdit* source, QLineEdit* output, const char* filter)
{
    std::string s = S(source->text()), o = S(output->text());
    BrowseSource(s, o, filter, dialogs_);
    source->setText(Q(s));
    output->setText(Q(o));
}

// With fewer than two files the window leaves batch mode. A cancel keeps the current source but
// rewrites the output as its ".pdf" name, so "a/b.docx" gives "a/b.pdf". With two or more, the
// source shows the list joined by "; ", and the output becomes the first file's folder with its
// slash, or empty if the path has no slash.
void TFrmwordtopdf::BrowseSources(QLineEdit* source, QLineEdit* output, const char* filter,
                                  std::vector<std::string>& files)
{
    std::vector<std::string> chosen = dialogs_.OpenFileNames(filter, S(source->text()));
    if (chosen.size() < 2) {
        files.clear();
        std::string s = chosen.empty() ? S(source->text()) : chosen[0];
        source->setText(Q(s));
        output->setText(Q(ChangeFileExt(s, ".pdf")));
        return;
    }
    files = chosen;
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : "; ") + f;
    source->setText(Q(list));
    const size_t slash = files[0].rfind('/');
    output->setText(Q(slash == std::string::npos ? std::string() : files[0].substr(0, slash + 1)));
}

// Rebuilds the same "; "-joined list as BrowseSources. Editing the field by hand, or choosing a
// single file, makes this false.
bool TFrmwordtopdf::ManyChosen(QLineEdit* source, const std::vector<std::string>& files) const
{
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : "; ") + f;
    return files.size() > 1 && S(source->text()) == list;
}

void TFrmwordtopdf::BrowseOutputFolder(QLineEdit* output)
{
    std::optional<std::string> dir = dialogs_.ChooseFolder(S(output->text()));
    // The trailing slash is added only when missing, so "out" and "out/" both give "out/".
    if (dir)
        output->setText(Q(*dir + (dir->ends_with('/') ? "" : "/")));
}

void TFrmwordtopdf::BrowseOutputField(QLineEdit* output)
{
    std::string o = S(output->text());
    BrowseSaveFile(o, kPdfFilter, ".pdf", dialogs_);
    output->setText(Q(o));
}

void TFrmwordtopdf::btnselwordClick()
{
    BrowseSources(edtdocFilename, edtpdffileName, kWordFilter, wordFiles_);
}

void TFrmwordtopdf::btnsavepdfClick()
{
    // The output button picks a folder in batch mode and a PDF file otherwise.
    if (ManyChosen(edtdocFilename, wordFiles_))
        BrowseOutputFolder(edtpdffileName);
    else
        BrowseOutputField(edtpdffileName);
}

void TFrmwordtopdf::Button8Click()
{
    BrowseSources(edtpptFilename, edtpptpdf, kPptFilter, pptFiles_);
}

void TFrmwordtopdf::Button9Click()
{
    if (ManyChosen(edtpptFilename, pptFiles_))
        BrowseOutputFolder(edtpptpdf);
    else
        BrowseOutputField(edtpptpdf);
}

void TFrmwordtopdf::Button13Click()
{
    BrowseSourceField(edtpic, edtpicpdf, kPictureFilter);
}

void TFrmwordtopdf::Button15Click()
{
    BrowseOutputField(edtpicpdf);
}

void TFrmwordtopdf::btnmarksClick()
{
#if ZANDREL_HAVE_OFFICE
    // Window-modal: the window waits, the event loop runs on.
    frmmarks->open();
#endif
}

// ---- the shell's open verb -------------------------------------------------------

int ShellOpenResult(const std::string& file)
{
    // With no slash, rfind's npos plus one is 0, so the folder is empty and the folder check is
    // skipped. "/x/y.html" gives "/x/".
    std::string folder = file.substr(0, file.rfind('/') + 1);
    if (!folder.empty() && !DirectoryExists(folder))
        return 3;
    if (!FileExists(file))
        return 2;
    // OpenWithShell counts any result above 32 as success, so 42 is success and 31 falls to
    // ShellErrorText's default text.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file))) ? 42 : 31;
}

std::string ShellErrorText(int result)
{
    // Only 2, 3 and 31 reach this from ShellOpenResult; the other cases are never produced by it.
    switch (result) {
    case 0:
        return "操作系统内存资源不足！";
    case 2:
        return "文件找不到！";
    case 3:
        return "路径找不到！";
    case 11:
        return "文件执行格式错误，不能打开！";
    case 27:
        return "文件名错误！";
    default:
        return "文件运行错误！";
    }
}

void OpenWithShell(const std::string& file, TDialogs& dialogs)
{
    int result = ShellOpenResult(file);
    // On failure the error box's caption carries the file name through FormatMessage.
    if (result > 32)
        return;
    dialogs.ShowError(ShellErrorText(result), FormatMessage("打开文件%s", file));
}

}  // namespace zandrel
