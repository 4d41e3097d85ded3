#include <string>
#include <vector>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "app/gui/mainwindow.h"
#include "app/gui/radiogroup.h"
#include "fixtures.h"
#include "support/tools.h"

using namespace zandrel;
using apptest::TScriptedDialogs;
using testsupport::TempDir;

class Window : public ::testing::Test {
protected:
    TempDir dir;
    TScriptedDialogs dialogs;
    TFrmwordtopdf w {dialogs, dir.file("zandrel.set")};

    void SetUp() override { w.SetOpenViewer(false); }
    QPushButton* Button(const char* name) { return w.findChild<QPushButton*>(name); }
};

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
    for (const auto& r : radios) {
        EXPECT_EQ(r.group->title(), QString::fromUtf8(r.title));
        ASSERT_EQ(r.group->Count(), static_cast<int>(r.items.size()));
        for (int i = 0; i < r.group->Count(); ++i)
            EXPECT_EQ(r.group->Item(i), QString::fromUtf8(r.items[static_cast<size_t>(i)]));
        EXPECT_EQ(r.group->ItemIndex(), r.chosen);
    }
    EXPECT_TRUE(w.RadioGroup1->isHidden());
    QStringList items;
    for (int i = 0; i < w.cbpptnum->count(); ++i)
        items << w.cbpptnum->itemText(i);
    EXPECT_EQ(items, QStringList({"1", "2", "3", "4", "6", "9"}));
    EXPECT_EQ(w.cbpptnum->currentIndex(), 0);
    EXPECT_EQ(w.TrackBar1->minimum(), 1);
    EXPECT_EQ(w.TrackBar1->maximum(), 100);
    EXPECT_EQ(w.TrackBar1->value(), 100);
}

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
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Window, QualityCaption)
{
    for (int v : {75, 1, 100}) {
        w.TrackBar1->setValue(v);
        EXPECT_EQ(w.GroupBox3->title(), QString::fromUtf8("导出图片pdf质量(") + QString::number(v) + "%)");
    }
}

TEST_F(Window, PictureRequestMessagesInTheErrorBox)
{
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

TEST_F(Window, BrowseButtonsFillTheFields)
{
    dialogs.files = {std::string("/pics/holiday.jpg"), std::string("/out/result")};
    w.Button13->click();
    EXPECT_EQ(w.edtpic->text(), "/pics/holiday.jpg");
    EXPECT_EQ(w.edtpicpdf->text(), "/pics/holiday.pdf");
    w.Button15->click();
    EXPECT_EQ(w.edtpicpdf->text(), "/out/result.pdf");
    EXPECT_EQ(dialogs.filters, (std::vector<std::string> {"*.jpg|*.jpg|*.bmp|*.bmp|*.wmf|*.wmf|*.emf|*.emf",
                                                          "*.pdf|*.pdf"}));
    // Cancelled source dialog on an empty field.
    w.btnselword->click();
    EXPECT_EQ(w.edtdocFilename->text(), "");
    EXPECT_EQ(w.edtpdffileName->text(), ".pdf");
    w.Button8->click();
    EXPECT_EQ(w.edtpptpdf->text(), ".pdf");
    // The classic formats first, then the others the engine reads.
    EXPECT_EQ(dialogs.filters.at(2), "*.doc|*.doc|*.docx|*.docx|*.odt|*.odt|*.rtf|*.rtf");
    EXPECT_EQ(dialogs.filters.at(3), "*.ppt|*.ppt|*.pptx|*.pptx|*.odp|*.odp");
}
