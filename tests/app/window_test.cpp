/*
 * Drives the main conversion window through scripted dialogs and checks its layout, captions, page
 * navigation, error reporting, translations and closing during a conversion; with office support
 * built in, it also checks the marks dialog and PDF inputs. The Window fixture builds the window
 * over a TScriptedDialogs object and a settings path inside a temporary folder. That object
 * records every message shown and answers questions, file choices and colours from queued values.
 * The language tests set the session's locale variables, load TTranslations and compare the shown
 * texts with the catalogue. The catalogue tests also scan the project's own source files for
 * message literals and calls, so each new message text needs catalogue entries in both languages.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "app/core/catalogue.h"
#include "app/core/progress.h"
#include "app/core/settings.h"
#include "app/core/utils.h"
#include "app/core/requests.h"
#include "app/gui/mainwindow.h"
#include "app/gui/progresswindow.h"
#include "app/gui/radiogroup.h"
#include "app/gui/translations.h"
#if ZANDREL_HAVE_OFFICE
#include "app/gui/marksdialog.h"
#include "office/options.h"
#endif
#include "fixtures.h"
#include "support/tools.h"

using namespace zandrel;
using apptest::TScriptedDialogs;
using testsupport::TempDir;

// Members are built in declaration order, so dir and dialogs exist before the window that is
// handed both; each test gets a fresh set.
class Window : public ::testing::Test {
protected:
    TempDir dir;
    TScriptedDialogs dialogs;
    TFrmwordtopdf w {dialogs, dir.file("zandrel.set")};

    // The viewer is turned off so a finished conversion opens nothing outside the test.
    void SetUp() override { w.SetOpenViewer(false); }
    // Finds a push button anywhere under the window by object name, or gives nullptr when none has
    // that name.
    QPushButton* Button(const char* name) { return w.findChild<QPushButton*>(name); }
};

// The window has a fixed size with no minimise or maximise box, opens on the first of its four
// pages, and starts with no conversion chosen (ItemIndex -1).
TEST_F(Window, CaptionAndShape)
{
    EXPECT_EQ(w.windowTitle(), "Zandrel V1.5");
    EXPECT_EQ(w.objectName(), "Frmwordtopdf");
    EXPECT_EQ(w.size(), QSize(442, 230));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.PageControl1->count(), 4);
    EXPECT_EQ(w.PageControl1->currentIndex(), 0);
    EXPECT_EQ(w.RadioGroup2->ItemIndex(), -1);
}

// With no translations loaded, the captions are the Chinese source texts. Each button must exist,
// carry its caption and sit on the stated page, so moving a button to another page fails here.
TEST_F(Window, ControlsByNameAndCaption)
{
    struct Case {
        const char* name;
        const char* caption;
        int page;
    } buttons[] = {
        {"btndown", "下一步", 0},    {"Button5", "帮助", 0},      {"Button6", "退出", 0},
        {"btnselword", "浏览", 1},   {"btnsavepdf", "浏览", 1},   {"Button4", "上一步", 1},
        {"btnexp", "转换", 1},       {"Button1", "帮助", 1},      {"btnexit", "退出", 1},
        {"Button8", "浏览", 2},      {"Button9", "浏览", 2},      {"Button12", "上一步", 2},
        {"btnexpppt", "转换", 2},    {"Button11", "帮助", 2},     {"Button10", "退出", 2},
        {"Button13", "浏览", 3},     {"Button15", "浏览", 3},     {"Button14", "上一步", 3},
        {"btnpicpdf", "转换", 3},    {"Button17", "帮助", 3},     {"Button18", "退出", 3},
    };
    for (const auto& c : buttons) {
        QPushButton* b = Button(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->text(), QString::fromUtf8(c.caption)) << c.name;
        EXPECT_TRUE(w.PageControl1->widget(c.page)->isAncestorOf(b)) << c.name;
    }
    // The field's direct parent must be the group box with that title, so wrapping a field in
    // another widget breaks this check.
    struct Group {
        const char* field;
        const char* caption;
    } groups[] = {
        {"edtdocFilename", "选择word文档"}, {"edtpdffileName", "选择输出的pdf"}, {"edtpptFilename", "选择PPT文件"},
        {"edtpptpdf", "选择输出的pdf"},     {"edtpic", "选择图片"},               {"edtpicpdf", "选择输出的pdf"},
        {"cbpptnum", "Pdf一页对应PPT幻灯片的数量"}, {"TrackBar1", "导出图片pdf质量(100%)"},
    };
    for (const auto& g : groups) {
        QWidget* f = w.findChild<QWidget*>(g.field);
        ASSERT_NE(f, nullptr) << g.field;
        auto* box = qobject_cast<QGroupBox*>(f->parentWidget());
        ASSERT_NE(box, nullptr) << g.field;
        EXPECT_EQ(box->title(), QString::fromUtf8(g.caption)) << g.field;
    }
    struct Radio {
        TRadioGroup* group;
        const char* title;
        std::vector<const char*> items;
        int chosen;
    } radios[] = {
        {w.RadioGroup2, "转换方式", {"word转pdf", "ppt转pdf", "图片转pdf"}, -1},
        {w.RadioGroup1, "导出方式", {"方式一", "方式二"}, 1},
        {w.rgpage, "设置PDF纸张大小", {"A4", "A3", "A2"}, 0},
    };
    // ItemIndex -1 means no item chosen, as for RadioGroup2; RadioGroup1 has its second item
    // chosen although it is hidden.
    for (const auto& r : radios) {
        EXPECT_EQ(r.group->title(), QString::fromUtf8(r.title));
        ASSERT_EQ(r.group->Count(), static_cast<int>(r.items.size()));
        for (int i = 0; i < r.group->Count(); ++i)
            EXPECT_EQ(r.group->Item(i), QString::fromUtf8(r.items[static_cast<size_t>(i)]));
        EXPECT_EQ(r.group->ItemIndex(), r.chosen);
    }
    EXPECT_TRUE(w.RadioGroup1->isHidden());
    // The slides-per-page choices are 1, 2, 3, 4, 6 and 9, with the first chosen.
    QStringList items;
    for (int i = 0; i < w.cbpptnum->count(); ++i)
        items << w.cbpptnum->itemText(i);
    EXPECT_EQ(items, QStringList({"1", "2", "3", "4", "6", "9"}));
    EXPECT_EQ(w.cbpptnum->currentIndex(), 0);
    // The quality slider runs from 1 to 100 and starts at 100, which matches the 100% in its group
    // title.
    EXPECT_EQ(w.TrackBar1->minimum(), 1);
    EXPECT_EQ(w.TrackBar1->maximum(), 100);
    EXPECT_EQ(w.TrackBar1->value(), 100);
}

// Next chooses the page from the chosen conversion: no choice stays on page 0, and item i goes to
// page i+1. From each page reached, all three Back buttons are clicked in turn, including the two
// on other pages, and each one returns to page 0.
TEST_F(Window, Navigation)
{
    struct Case {
        int chosen;
        int page;
    } cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}};
    for (const auto& c : cases) {
        w.RadioGroup2->SetItemIndex(c.chosen);
        w.btndown->click();
        EXPECT_EQ(w.PageControl1->currentIndex(), c.page) << c.chosen;
        if (c.page > 0) {
            for (const char* back : {"Button4", "Button12", "Button14"}) {
                w.PageControl1->setCurrentIndex(c.page);
                Button(back)->click();
                EXPECT_EQ(w.PageControl1->currentIndex(), 0) << back;
            }
        }
    }
    // Clicking Next with no conversion chosen just stays on the first page without a message.
    EXPECT_TRUE(dialogs.shown.empty());
}

// The group title follows every slider change, both ends of the range included.
TEST_F(Window, QualityCaption)
{
    for (int v : {75, 1, 100}) {
        w.TrackBar1->setValue(v);
        EXPECT_EQ(w.GroupBox3->title(), QString::fromUtf8("导出图片pdf质量(") + QString::number(v) + "%)");
    }
}

// Each bad input gives exactly one error box captioned with the product name, and the convert
// button is enabled again afterwards. In the second case the source is blank but not empty, so it
// fails the existence check rather than the empty check, and its spaces are kept at the front of
// the message.
TEST_F(Window, PictureRequestMessagesInTheErrorBox)
{
    // A real file lets the third case get past the source checks and reach the empty output.
    std::string src = dir.file("in.jpg");
    testsupport::WriteFile(src, "x");
    struct Case {
        std::string source, output, text;
    } cases[] = {
        {"", "", "图片文件不能为空."},
        {"  ", "o.pdf", "  图片文件不存在."},
        {src, "", "pdf文档文件不能为空."},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        w.edtpic->setText(QString::fromStdString(c.source));
        w.edtpicpdf->setText(QString::fromStdString(c.output));
        w.btnpicpdf->click();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "error");
        EXPECT_EQ(dialogs.shown[0].caption, "Zandrel");
        EXPECT_EQ(dialogs.shown[0].text, c.text);
        EXPECT_TRUE(w.btnpicpdf->isEnabled());
    }
}

// The output already exists, and the one question about it is answered No: the old contents stay,
// no error follows, and the button is enabled again.
TEST_F(Window, CancelOnExistingOutputEndsSilently)
{
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    apptest::MakeJpeg(src, 40, 30);
    testsupport::WriteFile(out, "keep me");
    w.edtpic->setText(QString::fromStdString(src));
    w.edtpicpdf->setText(QString::fromStdString(out));
    dialogs.answers = {false};
    w.btnpicpdf->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "ask");
    EXPECT_EQ(testsupport::ReadFile(out), "keep me");
    EXPECT_TRUE(w.btnpicpdf->isEnabled());
}

// Contents that are not a picture make the conversion fail with one error, leave no partial
// output, and leave the window no longer busy.
TEST_F(Window, FailedPictureLeavesNoFileAndEnablesTheButton)
{
    std::string src = dir.file("bad.jpg"), out = dir.file("out.pdf");
    testsupport::WriteFile(src, "not a picture at all");
    w.edtpic->setText(QString::fromStdString(src));
    w.edtpicpdf->setText(QString::fromStdString(out));
    w.btnpicpdf->click();
    ASSERT_EQ(dialogs.Errors().size(), 1u);
    EXPECT_FALSE(testsupport::FileExists(out));
    EXPECT_TRUE(w.btnpicpdf->isEnabled());
    EXPECT_FALSE(w.Busy());
}

// Each page has its own Help button; each one reports the missing help file and puts the file's
// path in the caption. A help file inside a folder that does not exist gives the path message
// instead.
TEST_F(Window, HelpWithoutItsFile)
{
    std::string missing = dir.file("zandrel.html");
    w.SetHelpFile(missing);
    for (const char* help : {"Button5", "Button1", "Button11", "Button17"}) {
        dialogs.shown.clear();
        Button(help)->click();
        ASSERT_EQ(dialogs.shown.size(), 1u) << help;
        EXPECT_EQ(dialogs.shown[0].kind, "error");
        EXPECT_EQ(dialogs.shown[0].text, "文件找不到！");
        EXPECT_EQ(dialogs.shown[0].caption, "打开文件" + missing);
    }
    dialogs.shown.clear();
    w.SetHelpFile(dir.file("nofolder/zandrel.html"));
    w.Button1->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "路径找不到！");
}

// Each tested result code, 0 included, maps to its own fixed text.
TEST_F(Window, ShellErrorTexts)
{
    struct Case {
        int result;
        const char* text;
    } cases[] = {{0, "操作系统内存资源不足！"}, {2, "文件找不到！"},   {3, "路径找不到！"},
                 {11, "文件执行格式错误，不能打开！"}, {27, "文件名错误！"}, {31, "文件运行错误！"}};
    for (const auto& c : cases)
        EXPECT_EQ(ShellErrorText(c.result), c.text);
}

// dialogs.files answers the file dialogs in order. Choosing a picture also fills the output with
// the same name ending in .pdf, and the output dialog adds .pdf to a name that has no extension.
// Every browse records its filter, so the first two filters are those of the picture page.
TEST_F(Window, BrowseButtonsFillTheFields)
{
    dialogs.files = {std::string("/pics/holiday.jpg"), std::string("/out/result")};
    w.Button13->click();
    EXPECT_EQ(w.edtpic->text(), "/pics/holiday.jpg");
    EXPECT_EQ(w.edtpicpdf->text(), "/pics/holiday.pdf");
    w.Button15->click();
    EXPECT_EQ(w.edtpicpdf->text(), "/out/result.pdf");
    EXPECT_EQ(dialogs.filters, (std::vector<std::string> {zandrel::kPictureFilter, "*.pdf|*.pdf"}));
    // Cancelled source dialog on an empty field.
    w.btnselword->click();
    EXPECT_EQ(w.edtdocFilename->text(), "");
    // The source dialog is cancelled once the queued files run out, and the output is still
    // derived from the empty name: ChangeFileExt("", ".pdf") gives ".pdf".
    EXPECT_EQ(w.edtpdffileName->text(), ".pdf");
    w.Button8->click();
    EXPECT_EQ(w.edtpptpdf->text(), ".pdf");
    // The classic formats first, then the others the engine reads, then
    // PDF files and spreadsheets.
    EXPECT_EQ(dialogs.filters.at(2), "*.doc|*.doc|*.docx|*.docx|*.odt|*.odt|*.rtf|*.rtf|*.pdf|*.pdf|"
                                     "*.xls;*.xlsx;*.ods|*.xls;*.xlsx;*.ods");
    EXPECT_EQ(dialogs.filters.at(3), "*.ppt|*.ppt|*.pptx|*.pptx|*.odp|*.odp");
}

// ---- the window's language ---------------------------------------------------------

namespace {

// A UTF-16 unit at or above 0x2E80, where the CJK radicals start, counts; surrogate halves and
// everything higher count too, so this is a broad test for text beyond the scripts below that
// point.
bool HasCjk(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

// Every text the window shows: its title, buttons, group titles, labels,
// hints and choices, and those of its dialogs, by the name of the control
// (or of the group holding it).
std::vector<std::pair<std::string, QString>> WindowTexts(const QWidget& w)
{
    // Each text is paired with the nearest object name up the parent chain, so an unnamed label
    // inside a named group is reported under the group's name.
    std::vector<std::pair<std::string, QString>> r = {{"title", w.windowTitle()}};
    auto owner = [](const QObject* o) {
        while (o && o->objectName().isEmpty())
            o = o->parent();
        return o ? o->objectName().toStdString() : std::string("?");
    };
    for (const QAbstractButton* b : w.findChildren<QAbstractButton*>())
        r.push_back({owner(b), b->text()});
    for (const QGroupBox* g : w.findChildren<QGroupBox*>())
        r.push_back({owner(g), g->title()});
    for (const QLabel* l : w.findChildren<QLabel*>())
        r.push_back({owner(l), l->text()});
    for (const QLineEdit* e : w.findChildren<QLineEdit*>())
        r.push_back({owner(e), e->placeholderText()});
    for (const QComboBox* c : w.findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i)
            r.push_back({owner(c), c->itemText(i)});
    // findChildren also returns hidden children, so buttons on other pages and dialogs that are
    // not open still give their texts.
    for (const QDialog* d : w.findChildren<QDialog*>())
        r.push_back({owner(d), d->windowTitle()});
    return r;
}

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

// The session's language from LANG alone.
struct SessionLang {
    // The three variables that outrank LANG are set empty, which leaves LANG alone to decide the
    // language.
    testsupport::ScopedEnv language {"LANGUAGE", ""}, all {"LC_ALL", ""}, messages {"LC_MESSAGES", ""};
    testsupport::ScopedEnv lang;
    explicit SessionLang(const char* value) : lang("LANG", value) {}
};

}  // namespace

// The cases follow gettext's order. LANGUAGE's first non-empty entry wins ("::zh_CN" gives zh_CN)
// unless the locale is C, C.UTF-8 or POSIX, which turns it off; after that come LC_ALL, then
// LC_MESSAGES, then LANG. A C or POSIX locale, or no variable set at all, gives an empty tag,
// which does not count as Chinese; zh_TW counts as Chinese just as zh_CN does.
TEST(WindowLanguage, TagFromTheSessionAsGettextReadsIt)
{
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        std::string tag;
        bool chinese;
    } cases[] = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh_CN.UTF-8", true},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8", false},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8", false},
        {nullptr, nullptr, nullptr, nullptr, "", false},
        {"", "", "", "", "", false},
        {"en:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", "en", false},
        {"zh_TW:en", nullptr, nullptr, "en_US.UTF-8", "zh_TW", true},
        {"::zh_CN", nullptr, nullptr, "fr_FR.UTF-8", "zh_CN", true},
        {"zh_CN", nullptr, nullptr, "C", "", false},        // the C locale turns LANGUAGE off
        {"zh_CN", nullptr, nullptr, "C.UTF-8", "", false},
        {nullptr, "de_DE.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "de_DE.UTF-8", false},
        {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", "zh_CN.UTF-8", true},
        {nullptr, "POSIX", nullptr, "zh_CN.UTF-8", "", false},
    };
    for (const auto& c : cases) {
        std::string tag = LanguageTagOf(c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(tag, c.tag) << (c.lang ? c.lang : "-") << " " << (c.language ? c.language : "-");
        EXPECT_EQ(IsChineseTag(tag), c.chinese) << tag;
    }
}

// For each locale, the translations are loaded before the window is built, so the window's
// captions come out translated. Each sampled name must be paired with its caption somewhere among
// the window texts, and in English no text may hold CJK at all. The help page, the retitled radio
// item and slider caption, Qt's own buttons, the non-native file dialog and the progress window
// are then checked in the same language.
TEST(WindowLanguage, CaptionsInTheSessionLanguage)
{
    struct Case {
        const char* lang;
        // name -> caption for a sample of every kind of text
        std::vector<std::pair<std::string, std::string>> captions;
        const char *ok, *cancel, *progress, *stop;
    } cases[] = {
        {"en_US.UTF-8",
         {{"btndown", "Next"}, {"Button5", "Help"}, {"Button6", "Exit"}, {"btnselword", "Browse"},
          {"Button4", "Back"}, {"btnexp", "Convert"}, {"GroupBox1", "Word document"},
          {"GroupBox2", "Output PDF file"}, {"GroupBox3", "Picture quality in the PDF (100%)"},
          {"gbpptnum", "Slides per PDF page"}, {"GroupBox6", "Picture"}, {"rgpage", "PDF paper size"},
          {"RadioGroup2", "Conversion"}, {"chkoriginal", "Keep photos as they are"}},
         "OK", "Cancel", "Progress", "Cancel"},
        {"zh_CN.UTF-8",
         {{"btndown", "下一步"}, {"Button5", "帮助"}, {"Button6", "退出"}, {"btnselword", "浏览"},
          {"Button4", "上一步"}, {"btnexp", "转换"}, {"GroupBox1", "选择word文档"},
          {"GroupBox2", "选择输出的pdf"}, {"GroupBox3", "导出图片pdf质量(100%)"},
          {"gbpptnum", "Pdf一页对应PPT幻灯片的数量"}, {"GroupBox6", "选择图片"}, {"rgpage", "设置PDF纸张大小"},
          {"RadioGroup2", "转换方式"}, {"chkoriginal", "保留原图"}},
         "确定", "取消", "进度", "取消"},
    };
    for (const auto& c : cases) {
        SessionLang session(c.lang);
        // The tag is read while session is alive, so it comes from LANG alone.
        TTranslations translations(SessionLanguageTag());
        EXPECT_EQ(translations.Loaded(), 1) << c.lang;
        TempDir dir;
        TScriptedDialogs dialogs;
        TFrmwordtopdf w(dialogs, dir.file("zandrel.set"));
        w.show();
        auto texts = WindowTexts(w);
        for (const auto& [name, caption] : c.captions) {
            bool found = false;
            for (const auto& [n, text] : texts)
                if (n == name && text == QString::fromUtf8(caption))
                    found = true;
            EXPECT_TRUE(found) << c.lang << ": " << name << " " << caption;
        }
        bool english = !translations.Chinese();
        if (english) {
            for (const auto& [name, text] : texts)
                EXPECT_FALSE(HasCjk(text)) << name << " '" << Utf8(text) << "'";
        }
        // The help page in the same language.
        std::string help = testsupport::ReadFile(std::string(ZANDREL_SOURCE_DIR) + "/app/data/" + translations.HelpPage());
        EXPECT_NE(help.find("<h1>"), std::string::npos) << translations.HelpPage();
        EXPECT_EQ(HasCjk(QString::fromStdString(help)), !english) << translations.HelpPage();
        w.RadioGroup2->SetItemIndex(2);
        EXPECT_EQ(Utf8(w.RadioGroup2->Item(1)), english ? "PowerPoint to PDF" : "ppt转pdf");
        // 42 checks that the percentage is put into the translated title, and that the title is
        // not rebuilt from the Chinese source.
        w.TrackBar1->setValue(42);
        EXPECT_EQ(Utf8(w.GroupBox3->title()), english ? "Picture quality in the PDF (42%)" : "导出图片pdf质量(42%)");

        // Qt's own buttons follow the window's language.
        QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Ok | QMessageBox::Cancel);
        box.show();
        // The '&' accelerator marks are removed before comparing.
        EXPECT_EQ(Utf8(box.button(QMessageBox::Ok)->text().remove('&')), c.ok);
        EXPECT_EQ(Utf8(box.button(QMessageBox::Cancel)->text().remove('&')), c.cancel);
        // And so do the file dialogs' own labels.
        QFileDialog files(&w);
        // The non-native dialog is forced so that Qt's own widgets, fileNameLabel among them,
        // exist and can be read.
        files.setOption(QFileDialog::DontUseNativeDialog);
        auto* label = files.findChild<QLabel*>("fileNameLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(HasCjk(label->text()), !english) << Utf8(label->text());
        // The progress window's title and stop button.
        TProgress progress(QtProgressFactory(&w), dialogs);
        // Begin is given the Chinese title, yet the view must show c.progress, so the title goes
        // through the session's translations; End(true) closes the view again.
        progress.Begin(2, "进度", true);
        auto* view = dynamic_cast<TMyProgress*>(progress.View());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Utf8(view->windowTitle()), c.progress);
        EXPECT_EQ(Utf8(view->CancelButton()->text()), c.stop);
        progress.End(true);
    }
}

// In English, whole messages are matched, including their holes. A path in front of the Chinese
// text fills the hole and reappears inside the English sentence, and a "%s" inside that path is
// kept as it is. A final period is kept only where the source had one. A known text missing its
// last mark is no catalogue message, and it passes through unchanged, like any other unknown text.
TEST(WindowLanguage, MessagesFromBelowTheWindowInEnglish)
{
    TTranslations english("en_US.UTF-8");
    ASSERT_EQ(english.Loaded(), 1);
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"你确定终止吗", "Are you sure you want to stop?"},
        {"图片文件不能为空.", "The picture file is not given."},
        {"/a/b.docx文档文件不存在.", "The document /a/b.docx does not exist."},
        {"/a/b.jpg图片文件不存在", "The picture /a/b.jpg does not exist"},
        {"/o/%s,x.pdf文件已存在是否删除", "The file /o/%s,x.pdf exists. Delete it?"},
        {"打开文件/usr/share/zandrel/zandrel.html", "Open file /usr/share/zandrel/zandrel.html"},
        {"文件找不到！", "File not found!"},
        {"正在导出Pdf", "Exporting the PDF"},
        // Texts outside the catalogue are shown as they are.
        {"Cannot open file \"x\". No such file or directory.", "Cannot open file \"x\". No such file or directory."},
        {"文件找不到", "文件找不到"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(TrMessage(c.text)), c.shown) << c.text;
    // Every message of the catalogue has its English text.
    for (const std::string& source : MessageSources()) {
        std::string sample = FormatMessage(source, "/f.x");
        QString shown = TrMessage(sample);
        EXPECT_FALSE(HasCjk(shown)) << source;
        EXPECT_NE(Utf8(shown), sample) << source;
    }
}

// In Chinese, the catalogue's own Chinese messages come back exactly as written, even with a
// period added after them.
TEST(WindowLanguage, ChineseMessagesStayAsWritten)
{
    TTranslations chinese("zh_CN.UTF-8");
    for (const std::string& source : MessageSources()) {
        std::string sample = FormatMessage(source, "/f.x") + ".";
        EXPECT_EQ(Utf8(TrMessage(sample)), sample);
    }
}

// English messages from the libraries are translated into Chinese. Parts filled by %m holes are
// translated on their own: "file too large" is a catalogue message, while the system's
// "Input/output error" is not, so it stays in English.
TEST(WindowLanguage, MessagesFromBelowTheWindowInChinese)
{
    TTranslations chinese("zh_CN.UTF-8");
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"The PDF file is damaged and cannot be read: /a b/%s.pdf.", "PDF文件已损坏,无法读取: /a b/%s.pdf."},
        {"The password does not open the PDF file: /p.pdf", "密码无法打开PDF文件: /p.pdf"},
        {"The password does not open the presentation: /p.ppt", "密码无法打开演示文稿: /p.ppt"},
        // Parts that are messages of their own are translated in turn.
        {"The office engine did not answer while opening the document and was stopped",
         "办公引擎在打开文档时没有响应,已被停止"},
        {"there are 12 pages, so page 15 cannot be converted", "共有12 页,所以第 15 页无法转换"},
        {"Cannot read JPEG file \"/x.jpg\": file too large", "无法读取JPEG文件\"/x.jpg\": 文件太大"},
        {"Cannot read JPEG file \"/x.jpg\": Input/output error", "无法读取JPEG文件\"/x.jpg\": Input/output error"},
        {"The logo /l.png is too large (9000 x 20 pixels; at most 4096 on a side)",
         "标志图片/l.png太大(9000 x 20 像素;每边最多 4096 像素)"},
        // The window's own Chinese texts, and texts outside the catalogue, as they are.
        {"/a/b.jpg图片文件不存在.", "/a/b.jpg图片文件不存在."},
        {"Something else entirely", "Something else entirely"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(TrMessage(c.text)), c.shown) << c.text;
}

// With no TTranslations object alive, TrMessage returns texts unchanged. While two are alive, the
// one built last decides, so the English set wins here.
TEST(WindowLanguage, MessagesAsWrittenWithoutTranslations)
{
    for (const char* text : {"The PDF file has no pages: /x.pdf", "/a/b.jpg图片文件不存在."})
        EXPECT_EQ(Utf8(TrMessage(text)), text);
    {
        TTranslations chinese("zh_CN.UTF-8");
        TTranslations english("en_US.UTF-8");
        EXPECT_EQ(Utf8(TrMessage("/a/b.jpg图片文件不存在")), "The picture /a/b.jpg does not exist");
    }
    // Each set of translations gives back the language before it.
    EXPECT_EQ(Utf8(TrMessage("/a/b.jpg图片文件不存在")), "/a/b.jpg图片文件不存在");
}

namespace {

// The holes of a catalogue text in order, as "sm..." for "%s" and "%m".
std::string HolesOf(std::string_view text)
{
    // Only "%s" and "%m" count as holes; any other '%' pair is skipped.
    std::string r;
    // The ++i inside the loop steps over the hole's letter, so "%s%m" gives "sm" and the letter is
    // never read as the start of the next hole.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'm'))
            r += text[++i];
    return r;
}

}  // namespace

// Each translation fills the holes its source has, in the same order; no
// two holes meet (where one ends could not be told) and no entry is all
// holes.
TEST(WindowLanguage, EveryCatalogueEntryKeepsItsHoles)
{
    // This runs for both languages, and each must have more than 25 entries, so an empty or
    // truncated catalogue fails.
    for (TLanguage language : {TLanguage::English, TLanguage::Chinese}) {
        const auto entries = CatalogueEntries(language);
        EXPECT_GT(entries.size(), 25u);
        for (const TCatalogueEntry& e : entries) {
            const std::string source = e.source, translation = e.translation;
            EXPECT_EQ(HolesOf(source), HolesOf(translation)) << source << " | " << translation;
            EXPECT_EQ(source.find("%s%"), std::string::npos) << source;
            EXPECT_EQ(source.find("%m%"), std::string::npos) << source;
            // A source with two holes must be longer than four characters, so no entry is made of
            // holes alone.
            EXPECT_GT(source.size(), 2 * HolesOf(source).size()) << source;
            EXPECT_EQ(HasCjk(QString::fromStdString(translation)), language == TLanguage::Chinese) << translation;
            // FindMessage must return this entry's own address, so a source listed twice fails on
            // one of its copies.
            EXPECT_EQ(FindMessage(source, language), &e) << source;  // no two alike
        }
    }
}

namespace {

// The end of the string or character literal that begins at i.
size_t LiteralEnd(const std::string& code, size_t i)
{
    // A backslash makes the loop skip the next character, so an escaped quote does not end the
    // literal. The result is one past the closing quote.
    const char quote = code[i];
    for (++i; i < code.size() && code[i] != quote; ++i)
        if (code[i] == '\\')
            ++i;
    return i + 1;
}

// The code without its comments; literals are kept whole.
std::string WithoutComments(const std::string& source)
{
    std::string r;
    for (size_t i = 0; i < source.size();) {
        if (source[i] == '"' || source[i] == '\'') {
            const size_t end = LiteralEnd(source, i);
            r += source.substr(i, end - i);
            i = end;
        } else if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i) + 2;
        } else {
            r += source[i++];
        }
    }
    return r;
}

// expr cut where sep stands outside brackets and literals ("::" is no ":").
std::vector<std::string> SplitOutside(const std::string& expr, char sep)
{
    // A single depth counts all three bracket kinds together, and only separators at depth 0 cut
    // the text. The result always holds at least one part, so an empty expression gives one empty
    // part.
    std::vector<std::string> parts;
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < expr.size(); ++i) {
        const char c = expr[i];
        if (c == '"' || c == '\'')
            i = LiteralEnd(expr, i) - 1;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        else if (depth == 0 && c == sep &&
                 !(sep == ':' && ((i + 1 < expr.size() && expr[i + 1] == ':') || (i > 0 && expr[i - 1] == ':')))) {
            // For ':', a colon next to another colon belongs to "::" and does not cut. So " std::x
            // : y" splits into " std::x " and " y".
            parts.push_back(expr.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(expr.substr(start));
    return parts;
}

// The arguments of the call whose "(" is at open.
std::vector<std::string> CallArguments(const std::string& code, size_t open)
{
    // The scan starts at the open parenthesis with depth 0. That first '(' raises the depth to 1,
    // and the matching ')' ends the scan; literals are jumped over so that parentheses inside
    // strings do not count. f("a", g(b, c)) gives two arguments.
    size_t close = open;
    int depth = 0;
    for (; close < code.size(); ++close) {
        if (code[close] == '"' || code[close] == '\'')
            close = LiteralEnd(code, close) - 1;
        else if (code[close] == '(')
            ++depth;
        else if (code[close] == ')' && --depth == 0)
            break;
    }
    return SplitOutside(code.substr(open + 1, close - open - 1), ',');
}

// Only spaces, tabs and newlines are trimmed; an all-blank text gives an empty one.
std::string Trimmed(const std::string& s)
{
    const size_t from = s.find_first_not_of(" \t\n"), to = s.find_last_not_of(" \t\n");
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// The text of one or more adjacent string literals; nothing when the
// operand is anything else.
std::optional<std::string> LiteralText(std::string operand)
{
    // Adjacent literals are joined as the compiler joins them, and \n and \t are decoded. Any
    // other escape keeps only the character after the backslash. An operand that is not a
    // double-quoted literal, such as a name or a call, gives nullopt.
    operand = Trimmed(operand);
    // 12 is the length of "std::string(", and 13 also counts the closing ')'.
    if (operand.starts_with("std::string(") && operand.ends_with(")"))
        operand = Trimmed(operand.substr(12, operand.size() - 13));
    std::string text;
    for (size_t i = 0; i < operand.size();) {
        if (operand[i] == ' ' || operand[i] == '\n') {
            ++i;
            continue;
        }
        if (operand[i] != '"')
            return std::nullopt;
        const size_t end = LiteralEnd(operand, i);
        for (size_t k = i + 1; k + 1 < end; ++k) {
            if (operand[k] == '\\') {
                const char e = operand[++k];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += operand[k];
            }
        }
        i = end;
    }
    return text;
}

// The messages an expression makes: its literals as they are, anything
// else a hole; each branch of a ?: a message of its own.
std::vector<std::string> MessagesOf(const std::string& expr)
{
    // For c ? "A " + x : "B", the text after the first '?' is split at its top-level ':' and each
    // branch is handled on its own, giving "A %s" and "B"; the condition is dropped. Without a
    // '?', the operands of '+' are joined, and each one that is not a literal becomes "%s".
    const std::vector<std::string> question = SplitOutside(expr, '?');
    if (question.size() > 1) {
        std::string rest = question[1];
        // Later '?' pieces are joined back, so a nested ?: inside a branch is split again by the
        // recursive call.
        for (size_t i = 2; i < question.size(); ++i)
            rest += "?" + question[i];
        std::vector<std::string> r;
        for (const std::string& branch : SplitOutside(rest, ':'))
            for (const std::string& m : MessagesOf(branch))
                r.push_back(m);
        return r;
    }
    std::string text;
    for (const std::string& operand : SplitOutside(expr, '+'))
        text += LiteralText(operand).value_or("%s");
    return {text};
}

// The English messages of a source file: what is thrown, said, translated
// or given as a usage problem, the office engine's steps (they are parts
// of its messages), and in the command line what its checks return.
std::vector<std::string> EnglishMessagesIn(const std::filesystem::path& file)
{
    // Comments are removed first, so calls that are commented out add no messages.
    const std::string code = WithoutComments(testsupport::ReadFile(file));
    // Each pattern ends at the call's '('. The number beside it picks the argument that holds the
    // message: the first for throw and Translated, the second for Say and Usage, the third for
    // EngineCall.
    const std::pair<std::regex, size_t> calls[] = {
        {std::regex(R"(\bthrow\s+[\w:]+\s*\()"), 0}, {std::regex(R"(\bSay\s*\()"), 1},
        {std::regex(R"(\bTranslated\s*\()"), 0},     {std::regex(R"(\bUsage\s*\()"), 1},
        {std::regex(R"(\bEngineCall\s*\()"), 2},
    };
    std::vector<std::string> expressions;
    for (const auto& [call, argument] : calls)
        for (std::sregex_iterator m(code.begin(), code.end(), call), end; m != end; ++m) {
            const auto args = CallArguments(code, static_cast<size_t>(m->position() + m->length() - 1));
            // Calls with no argument at the chosen index add nothing.
            if (args.size() > argument)
                expressions.push_back(args[argument]);
        }
    // Only in cli.cpp, each return expression up to its ';' is also taken when it contains a
    // literal.
    if (file.filename() == "cli.cpp") {
        const std::regex returned(R"(\breturn\s)");
        for (std::sregex_iterator m(code.begin(), code.end(), returned), end; m != end; ++m) {
            const size_t from = static_cast<size_t>(m->position() + m->length());
            size_t to = from;
            // Literals are jumped over, so a ';' inside a string does not end the expression.
            while (to < code.size() && code[to] != ';')
                to = code[to] == '"' || code[to] == '\'' ? LiteralEnd(code, to) : to + 1;
            if (const std::string e = code.substr(from, to - from); e.find('"') != std::string::npos)
                expressions.push_back(e);
        }
    }
    // Filling the holes with nothing leaves only the literal words. A message left with no letter
    // is skipped, and so is a text holding CJK, because the first half of the Chinese-sources test
    // checks those.
    std::vector<std::string> messages;
    // What has no word of its own (a name, a message made elsewhere) is
    // left out.
    for (const std::string& e : expressions)
        for (const std::string& m : MessagesOf(e))
            if (const std::string words = FormatMessage(m, ""); !HasCjk(QString::fromStdString(m)) &&
                std::any_of(words.begin(), words.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
                messages.push_back(m);
    return messages;
}

// Only .cpp and .h files directly inside each folder are listed, not those in subfolders, and each
// folder is taken relative to the source root.
std::vector<std::filesystem::path> SourcesIn(std::initializer_list<const char*> folders)
{
    std::vector<std::filesystem::path> files;
    for (const char* folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(std::string(ZANDREL_SOURCE_DIR) + "/" + folder))
            if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h")
                files.push_back(entry.path());
    return files;
}

}  // namespace

// Every message written below the window, in the command line or in the
// writer library reaches the user through the catalogue in both languages.
// The Chinese texts have their English translation (apart from those never
// shown: font names, the text stamped on Word pages); the English messages,
// read from the sources with a sample for each part that is not literal,
// their Chinese one.
TEST(WindowLanguage, EveryChineseMessageOfTheSourcesIsInTheCatalogue)
{
    // These three texts are counted as checked but need no catalogue entry.
    const std::vector<std::string> notShown = {"宋体", "幻灯片", "Zandrel 文档转换 - 联系邮箱: "};
    const std::vector<std::string> sources = MessageSources();
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    int checked = 0;
    for (const auto& file : SourcesIn({"app", "app/core", "app/gui", "app/cli", "office"})) {
        // translations.cpp lists the catalogue's own sources, so its literals are not scanned.
        if (file.filename() == "translations.cpp")
            continue;
        std::istringstream in(testsupport::ReadFile(file));
        std::string line;
        while (std::getline(in, line)) {
            // The line is cut at its first "//"; every double-quoted literal left that holds CJK
            // is then checked.
            std::string code = line.substr(0, line.find("//"));
            for (std::sregex_iterator m(code.begin(), code.end(), literal), end; m != end; ++m) {
                std::string text = (*m)[1];
                if (!HasCjk(QString::fromStdString(text)))
                    continue;
                // The window's own captions go through tr().
                std::string before = code.substr(0, static_cast<size_t>(m->position()));
                // A literal directly after "tr(" is a window caption, which the Qt translation
                // files cover.
                if (before.ends_with("tr("))
                    continue;
                ++checked;
                // Texts in notShown still raise checked, so the minimum count does not depend on
                // them.
                if (std::find(notShown.begin(), notShown.end(), text) != notShown.end())
                    continue;
                EXPECT_TRUE(std::find(sources.begin(), sources.end(), text) != sources.end())
                    << file.string() << ": \"" << text
                    << "\" has no English text: list it in app/gui/translations.cpp, run the target "
                       "update_translations and translate it in app/gui/zandrel_en.ts (or, when it never "
                       "reaches the window, add it to notShown here)";
                EXPECT_NE(FindMessage(text, TLanguage::English), nullptr) << text;
            }
        }
    }
    // The minimum counts catch a scan that matches nothing.
    EXPECT_GT(checked, 20);

    int english = 0;
    // The second pass also scans the PDF writer folders and the serve folder, and it reads calls
    // rather than literals.
    for (const auto& file : SourcesIn({"app", "app/core", "app/cli", "office", "pdf", "pdf/core", "pdf/doc",
                                       "pdf/content", "pdf/fonts", "pdf/images", "pdf/security", "pdf/emf",
                                       "app/serve"})) {
        for (const std::string& message : EnglishMessagesIn(file)) {
            ++english;
            const std::string sample = FormatMessage(message, "/f.x");
            // Each English message is filled with a sample path and must come out with CJK in
            // Chinese.
            const std::string shown = TranslateMessage(sample, TLanguage::Chinese);
            EXPECT_TRUE(HasCjk(QString::fromStdString(shown)))
                << file.string() << ": \"" << message
                << "\" has no Chinese text: add it, with \"%s\" for a name or detail and \"%m\" for a part that is "
                   "a message of its own, to app/gui/zandrel_zh.ts";
            // Nor does an English text turn Chinese in English.
            EXPECT_EQ(TranslateMessage(sample, TLanguage::English), sample);
        }
    }
    // More than 250 English messages must be found, so a pattern that stops matching fails the
    // test.
    EXPECT_GT(english, 250);
}

// ---- closing during a conversion ------------------------------------------------------

class CloseDuringConversion : public Window {
protected:
    // settings is the same path the fixture gave the window, so its contents can be read after the
    // close.
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf"), settings = dir.file("zandrel.set");
    bool stopAsked = false;
    bool stillOpen = false;

    // The conversion runs inside the click. The observer closes the window at an intermediate step
    // and records two things at that moment: whether a stop was asked for, and whether the window
    // was still visible.
    void Convert()
    {
        apptest::MakeJpeg(src, 40, 30);
        w.edtpic->setText(QString::fromStdString(src));
        w.edtpicpdf->setText(QString::fromStdString(out));
        w.show();
        // The close comes while the conversion runs, as a click on the
        // window's close box does while the progress lets events through.
        w.SetIntermediateObserver([this](const std::string&) {
            w.close();
            stopAsked = CurrentProgress() && CurrentProgress()->StopRequested();
            stillOpen = w.isVisible();
        });
        w.btnpicpdf->click();
        // Events processed afterwards let the close that was held back during the conversion
        // finish.
        QCoreApplication::processEvents();
    }
};

// Answering Yes asks for a stop at once, but the window stays visible until the conversion has
// unwound. After that it is hidden and no longer busy, and the settings file holds the picture
// path. The saved text is scrambled, so the expected line goes through ScrambleText before the
// search.
TEST_F(CloseDuringConversion, AnsweredYesStopsSavesAndCloses)
{
    dialogs.answers = {true};
    Convert();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "ask");
    EXPECT_EQ(dialogs.shown[0].text, "正在转换，是否终止转换并退出？");
    EXPECT_TRUE(stopAsked);
    EXPECT_TRUE(stillOpen);  // not while the conversion is still on the stack
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Busy());
    // The settings were saved on the way out.
    std::string saved = testsupport::ReadFile(settings);
    EXPECT_NE(saved.find(ScrambleText("edtpic,Text," + src)), std::string::npos);
}

// Answering No lets the conversion finish, so the output exists and no settings are written yet.
TEST_F(CloseDuringConversion, AnsweredNoKeepsTheWindow)
{
    dialogs.answers = {false};
    Convert();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(stopAsked);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(testsupport::FileExists(out));
    EXPECT_FALSE(testsupport::FileExists(settings));
    // A later close needs no question.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(testsupport::FileExists(settings));
}

// ---- pages, marks and PDF inputs ------------------------------------------------------

#if ZANDREL_HAVE_OFFICE
namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Runs pdfinfo and reads the number after "Pages:"; gives -1 when no such line is found.
int PdfPages(const std::string& pdf)
{
    const auto r = testsupport::Run({"pdfinfo", pdf});
    std::smatch m;
    return std::regex_search(r.output, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// Whether a picture has a pixel that is not grey.
bool Coloured(const QImage& image)
{
    // A pixel counts as coloured when its largest and smallest channels differ by more than 24, so
    // greys and near-greys do not count.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 24)
                return true;
        }
    return false;
}

}  // namespace

// A PDF file on the Word page: drawn without the office engine, so these
// run anywhere the window does.
class WindowPdfInput : public Window {
protected:
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    TFrmMarks* marks = nullptr;

    void SetUp() override
    {
        Window::SetUp();
        // GTEST_SKIP in SetUp skips the test body when either tool is missing.
        if (!testsupport::HaveTool("pdfinfo") || !testsupport::HaveTool("pdftotext"))
            GTEST_SKIP() << "needs pdfinfo and pdftotext";
        // The input is a 12-page PDF set as the Word page's source, and marks is the dialog the
        // window owns.
        apptest::MakePdf(in, 12);
        w.edtdocFilename->setText(Q(in));
        w.edtpdffileName->setText(Q(out));
        marks = w.frmmarks;
        ASSERT_NE(marks, nullptr);
    }
};

// The same fields are used in both mark modes. In mode 0 the stamp and footer are written as PDF
// text that pdftotext finds; in mode 1 they are not. The range "2-3" gives two pages. The link,
// title and author reach the PDF in both modes.
TEST_F(WindowPdfInput, TheDialogsMarksAndPropertiesReachThePdf)
{
    struct Case {
        int mode;
        bool textsAsText;  // stamp and footer written as PDF text
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::remove(out.c_str());
        dialogs.shown.clear();
        marks->edtstamp->setText("Checked by Lin Wei");
        marks->edtlinktext->setText("Lin's notes");
        marks->edtlinkurl->setText("https://lin.example.net/notes");
        marks->edtfooter->setText("Call Lin on 555 0100");
        marks->edtpageline1->setText("");
        marks->edtpageline2->setText("");
        marks->edttitle->setText("Reviewed plan");
        marks->edtauthor->setText("Lin Wei");
        marks->rgmarkmode->SetItemIndex(c.mode);
        w.edtpages->setText("2-3");
        w.btnexp->click();
        // The text after << is only evaluated when the assertion fails, so shown[0] is read only
        // when the list is not empty.
        ASSERT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
        EXPECT_EQ(PdfPages(out), 2);
        // In the order written: the stamp's turned line whole.
        const std::string text = testsupport::Run({"pdftotext", "-raw", out, "-"}).output;
        EXPECT_EQ(text.find("Checked by Lin Wei") != std::string::npos, c.textsAsText) << text;
        EXPECT_EQ(text.find("Call Lin on 555 0100") != std::string::npos, c.textsAsText) << text;
        EXPECT_EQ(text.find("zandrel.example.org"), std::string::npos) << text;
        // The link is a link however the marks are drawn.
        const std::string urls = testsupport::Run({"pdfinfo", "-url", out}).output;
        EXPECT_NE(urls.find("https://lin.example.net/notes"), std::string::npos) << urls;
        EXPECT_EQ(urls.find("zandrel.example.org"), std::string::npos) << urls;
        const std::string info = testsupport::Run({"pdfinfo", out}).output;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Title:\s+Reviewed plan\n)"))) << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Author:\s+Lin Wei\n)"))) << info;
    }
    EXPECT_TRUE(w.btnexp->isEnabled());
}

// An empty box gives 10 of the 12 pages, while "all" gives 12. " 5- ", spaces included, runs from
// 5 to the end: 12 - 5 + 1 = 8 pages. "1,3,3,12" gives 3, so a repeated page counts once.
TEST_F(WindowPdfInput, ThePagesBoxChoosesThePages)
{
    struct Case {
        const char* range;
        int pages;
    } cases[] = {{"", 10}, {"all", 12}, {" 5- ", 8}, {"2-3", 2}, {"1,3,3,12", 3}};
    for (const auto& c : cases) {
        std::remove(out.c_str());
        w.edtpages->setText(c.range);
        w.btnexp->click();
        ASSERT_TRUE(dialogs.shown.empty()) << c.range << ": " << dialogs.shown[0].text;
        EXPECT_EQ(PdfPages(out), c.pages) << c.range;
    }
}

// A wrong range in either pages box is refused before the overwrite question. Exactly one error is
// shown, starting with the range prefix; the old output is untouched and the button is enabled
// again. Each box is cleared after its case, so every case tests only its own box.
TEST_F(WindowPdfInput, AWrongRangeIsReportedBeforeAnythingStarts)
{
    testsupport::WriteFile(out, "keep me");
    // The PPT page reads the same PDF so that its own range box can be tried.
    w.edtpptFilename->setText(Q(in));
    w.edtpptpdf->setText(Q(out));
    struct Case {
        QLineEdit* box;
        QPushButton* button;
        const char* range;
        const char* says;
    } cases[] = {
        {w.edtpages, w.btnexp, "0", "pages are counted from 1"},
        {w.edtpages, w.btnexp, "7-3", "ends before it begins"},
        {w.edtpages, w.btnexp, "x", "is not a page range"},
        {w.edtpptpages, w.btnexpppt, "1-2,y", "is not a page range"},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        c.box->setText(c.range);
        c.button->click();
        // No question about the existing output: nothing was begun.
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.range;
        EXPECT_EQ(dialogs.shown[0].kind, "error");
        EXPECT_EQ(dialogs.shown[0].text.rfind("页码范围: ", 0), 0u) << dialogs.shown[0].text;
        EXPECT_NE(dialogs.shown[0].text.find(c.says), std::string::npos) << dialogs.shown[0].text;
        EXPECT_EQ(testsupport::ReadFile(out), "keep me");
        EXPECT_TRUE(c.button->isEnabled());
        c.box->clear();
    }
    // A range beyond the document is known once it is open; the existing
    // file is kept all the same.
    dialogs.shown.clear();
    dialogs.answers = {true};
    w.edtpages->setText("11-13");
    w.btnexp->click();
    ASSERT_EQ(dialogs.Errors().size(), 1u);
    EXPECT_NE(dialogs.Errors()[0].find("so page 13 cannot be converted"), std::string::npos) << dialogs.Errors()[0];
    EXPECT_EQ(testsupport::ReadFile(out), "keep me");
    EXPECT_FALSE(w.Busy());
}

// The marks dialog exists from the start, hidden.
TEST_F(Window, MarksDialogFromBothPagesWithTheBuiltInMarks)
{
    TFrmMarks* marks = w.frmmarks;
    ASSERT_NE(marks, nullptr);
    EXPECT_FALSE(marks->isVisible());
    w.show();
    // The Word page has one marks button and the PPT page the other; each opens the same dialog as
    // a modal one, and reject() hides it again.
    for (QPushButton* button : {w.btnmarks, w.btnpptmarks}) {
        EXPECT_TRUE(w.PageControl1->widget(button == w.btnmarks ? 1 : 2)->isAncestorOf(button));
        button->click();
        EXPECT_TRUE(marks->isVisible());
        EXPECT_TRUE(marks->isModal());
        marks->reject();
        EXPECT_FALSE(marks->isVisible());
    }
    // The names the settings file and the command line's --marks know.
    struct Field {
        const char* name;
        const char* kind;
    } fields[] = {
        {"edtstamp", "QLineEdit"},       {"chkstamprandom", "QCheckBox"}, {"edtstampcolour", "QLineEdit"},
        {"edtlinktext", "QLineEdit"},    {"edtlinkurl", "QLineEdit"},     {"edtfooter", "QLineEdit"},
        {"chkpagenumbers", "QCheckBox"}, {"edtpageline1", "QLineEdit"},   {"edtpageline2", "QLineEdit"},
        {"edtlogo", "QLineEdit"},        {"cblogoposition", "QComboBox"}, {"sblogoopacity", "QSpinBox"},
        {"rgmarkmode", "zandrel::TRadioGroup"}, {"edttitle", "QLineEdit"}, {"edtauthor", "QLineEdit"},
        {"edtsubject", "QLineEdit"},
    };
    // Each field must be found by name from the window, inherit the listed type and sit inside the
    // marks dialog. Reading the untouched dialog must give default TMarks and empty properties.
    for (const auto& f : fields) {
        QObject* o = w.findChild<QObject*>(f.name);
        ASSERT_NE(o, nullptr) << f.name;
        EXPECT_TRUE(o->inherits(f.kind)) << f.name;
        EXPECT_TRUE(marks->isAncestorOf(qobject_cast<QWidget*>(o))) << f.name;
    }
    EXPECT_EQ(marks->cblogoposition->count(), 5);
    EXPECT_EQ(marks->rgmarkmode->Count(), 2);
    office::TMarks shown;
    office::TDocumentProperties properties;
    marks->ReadMarks(shown, properties);
    apptest::ExpectSameMarks(shown, office::TMarks());
    apptest::ExpectSameProperties(properties, {});
}

// The preview is a coloured A4-shaped page, and the label shows exactly that image. "None" clears
// the marks and keeps the mode and properties. A single mark changes the preview at once, and
// unticking random colours enables the colour field. The colour and logo buttons take their
// answers from dialogs. "Default" brings back the built-in marks and keeps the mode.
TEST_F(Window, MarksDialogButtonsAndPreview)
{
    TFrmMarks& marks = *w.frmmarks;
    w.show();
    w.btnmarks->click();
    office::TMarks shown;
    office::TDocumentProperties properties;
    EXPECT_TRUE(Coloured(marks.Preview()));
    // An A4 page.
    EXPECT_NEAR(static_cast<double>(marks.Preview().height()) / marks.Preview().width(), 842.0 / 595, 0.01);
    // Both images are converted to RGB32 first, so a difference in format alone does not fail the
    // comparison.
    EXPECT_EQ(marks.lblpreview->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              marks.Preview().convertToFormat(QImage::Format_RGB32));

    // "None" clears every mark and keeps the mode and the properties.
    marks.rgmarkmode->SetItemIndex(1);
    marks.edttitle->setText("Plan");
    marks.btnnomarks->click();
    marks.ReadMarks(shown, properties);
    EXPECT_TRUE(shown.Empty());
    EXPECT_EQ(shown.mode, office::TMarkMode::mmPicture);
    EXPECT_EQ(properties.title, "Plan");
    EXPECT_FALSE(Coloured(marks.Preview()));  // the plain sample page

    // One mark shows at once.
    const QImage plain = marks.Preview();
    marks.edtfooter->setText("Call Lin");
    EXPECT_NE(marks.Preview(), plain);
    marks.chkstamprandom->setChecked(false);
    EXPECT_TRUE(marks.edtstampcolour->isEnabled());
    marks.edtstamp->setText("DRAFT");
    EXPECT_TRUE(Coloured(marks.Preview()));

    // The colour and logo buttons ask through the window's dialogs.
    dialogs.colours = {std::string("#00ff80")};
    marks.btnstampcolour->click();
    // The chosen colour comes back in upper case.
    EXPECT_EQ(marks.edtstampcolour->text(), "#00FF80");
    const std::string logo = dir.file("logo.png");
    QImage png(60, 30, QImage::Format_ARGB32);
    png.fill(qRgba(0, 0, 200, 255));
    ASSERT_TRUE(png.save(Q(logo), "PNG"));
    dialogs.files = {logo};
    marks.btnlogo->click();
    EXPECT_EQ(marks.edtlogo->text(), Q(logo));
    EXPECT_EQ(dialogs.filters.back(), "*.png|*.png");
    marks.ReadMarks(shown, properties);
    EXPECT_EQ(shown.stamp, "DRAFT");
    EXPECT_FALSE(shown.stampRandomColours);
    // "#00FF80" is read as the number 0x00FF80.
    EXPECT_EQ(shown.stampColour, 0x00FF80u);
    EXPECT_EQ(shown.logo, logo);
    EXPECT_TRUE(marks.lblproblem->text().isEmpty()) << marks.lblproblem->text().toStdString();

    // And back to the built-in marks, the mode kept.
    marks.btndefaultmarks->click();
    marks.ReadMarks(shown, properties);
    office::TMarks expected;
    expected.mode = office::TMarkMode::mmPicture;
    apptest::ExpectSameMarks(shown, expected);
}

// A wrong field shows its problem in lblproblem as soon as it is typed. OK then gives one error
// and leaves the dialog open, while Cancel closes it, puts the field back to its value from when
// the dialog opened and clears the problem.
TEST_F(Window, MarksDialogRefusesWrongFieldsAndCancelPutsThemBack)
{
    TFrmMarks& marks = *w.frmmarks;
    const std::string notPng = dir.file("logo.png");
    testsupport::WriteFile(notPng, "not a picture");
    struct Case {
        QLineEdit* field;
        std::string value;
        int mode;
        const char* says;
    } cases[] = {
        {marks.edtlogo, notPng, 0, "is not a PNG picture"},
        {marks.edtlogo, dir.file("missing.png"), 0, "does not exist"},
        {marks.edtstampcolour, "red", 0, "is not a colour"},
    };
    w.show();
    for (const auto& c : cases) {
        // Random colours are unticked so that the colour field is used and checked.
        marks.chkstamprandom->setChecked(false);
        w.btnmarks->click();
        const QString before = c.field->text();
        dialogs.shown.clear();
        c.field->setText(Q(c.value));
        marks.rgmarkmode->SetItemIndex(c.mode);
        EXPECT_NE(marks.lblproblem->text().toStdString().find(c.says), std::string::npos)
            << marks.lblproblem->text().toStdString();
        marks.buttons->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(dialogs.Errors().size(), 1u) << c.value;
        EXPECT_NE(dialogs.Errors()[0].find(c.says), std::string::npos) << dialogs.Errors()[0];
        EXPECT_TRUE(marks.isVisible()) << c.value;  // open to put it right
        marks.buttons->button(QDialogButtonBox::Cancel)->click();
        EXPECT_FALSE(marks.isVisible());
        EXPECT_EQ(c.field->text(), before);
        EXPECT_TRUE(marks.lblproblem->text().isEmpty());
    }
    // A right-to-left stamp is fine, drawn into the pictures and as PDF
    // text (shaped and in reading order) alike.
    for (const int mode : {1, 0}) {
        // Picture mode runs first, then text mode. In both, OK must close the dialog with no
        // message and keep the text as typed.
        w.btnmarks->click();
        dialogs.shown.clear();
        marks.edtstamp->setText("שלום עולם");
        marks.rgmarkmode->SetItemIndex(mode);
        EXPECT_TRUE(marks.lblproblem->text().isEmpty()) << marks.lblproblem->text().toStdString();
        marks.buttons->button(QDialogButtonBox::Ok)->click();
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_FALSE(marks.isVisible());
        EXPECT_EQ(marks.edtstamp->text(), "שלום עולם");
    }
}
#endif

// Skips when the writer cannot embed pictures. When the box is off, the photo's bytes are not
// found in the PDF; when it is on, the whole JPEG file appears unchanged inside the output.
TEST_F(Window, KeepPhotosAsTheyAre)
{
    if (!PictureEmbeddingAvailable())
        GTEST_SKIP() << "the writer cannot embed pictures in this build";
    const std::string src = dir.file("photo.jpg"), out = dir.file("photo.pdf");
    apptest::MakeJpeg(src, 600, 400);
    // The whole source file is read so that an exact copy of it can be searched for in the output.
    const std::string photo = testsupport::ReadFile(src);
    w.edtpic->setText(QString::fromStdString(src));
    w.edtpicpdf->setText(QString::fromStdString(out));
    for (bool original : {false, true}) {
        std::remove(out.c_str());
        w.chkoriginal->setChecked(original);
        w.btnpicpdf->click();
        ASSERT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
        EXPECT_EQ(testsupport::ReadFile(out).find(photo) != std::string::npos, original);
    }
}
