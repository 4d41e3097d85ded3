#include <string>
#include <vector>

#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "app/gui/mainwindow.h"
#include "app/gui/radiogroup.h"
#if ZANDREL_HAVE_OFFICE
#include <QCheckBox>
#include <QSpinBox>

#include "app/gui/marksdialog.h"
#include "office/maker.h"
#include "office/options.h"
#endif
#include "fixtures.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

using namespace zandrel;
using apptest::TScriptedDialogs;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The record format written out independently of the code under test.
std::string Record(const std::string& plain)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (size_t k = 0; k < plain.size(); ++k) {
        unsigned b = static_cast<unsigned char>(plain[k]) ^ SettingsKey[k % 8];
        digits += hex[b >> 4];
        digits += hex[b & 15];
    }
    std::string r;
    r += static_cast<char>(digits.size() & 0xFF);
    r += static_cast<char>(digits.size() >> 8);
    return r + digits;
}

std::string File(const std::vector<std::string>& entries)
{
    std::string r = Record(std::string(28, '*')) + Record("Frmwordtopdf");
    for (const auto& e : entries)
        r += Record(e);
    return r + Record(std::string(18, '-')) + Record(std::string(18, '-')) + Record(std::string(21, '|'));
}

// The entries of the components added after the first pages, in the
// order they follow the older ones, with their values in a new window.
std::vector<std::string> LaterEntries()
{
    std::vector<std::string> r = {"edtpages,Text,", "edtpptpages,Text,", "chkoriginal,checked,False"};
#if ZANDREL_HAVE_OFFICE
    const std::vector<std::string> marks = {
        std::string("edtstamp,Text,") + office::ContactEmail,
        "chkstamprandom,checked,True",
        "edtstampcolour,Text,#FF0000",
        std::string("edtlinktext,Text,") + office::WebAddress,
        std::string("edtlinkurl,Text,") + office::WebAddress,
        std::string("edtfooter,Text,") + office::ContactLine,
        "chkpagenumbers,checked,True",
        std::string("edtpageline1,Text,") + office::AdvertText + office::ContactEmail,
        std::string("edtpageline2,Text,") + office::ChatIdText,
        "edtlogo,Text,",
        "cblogoposition,itemindex,3",
        "sblogoopacity,Value,50",
        "rgmarkmode,itemindex,0",
        "edttitle,Text,",
        "edtauthor,Text,",
        "edtsubject,Text,",
    };
    r.insert(r.end(), marks.begin(), marks.end());
#endif
    return r;
}

// Plain texts of a file of text records only.
std::vector<std::string> Decode(const std::string& bytes)
{
    std::vector<std::string> r;
    size_t pos = 0;
    while (pos + 2 <= bytes.size()) {
        size_t n = static_cast<unsigned char>(bytes[pos]) | (static_cast<unsigned char>(bytes[pos + 1]) << 8);
        pos += 2;
        std::string plain;
        for (size_t j = 0; 2 * j + 2 <= n; ++j)
            plain += static_cast<char>(std::stoi(bytes.substr(pos + 2 * j, 2), nullptr, 16) ^ SettingsKey[j % 8]);
        r.push_back(plain);
        pos += n;
    }
    EXPECT_EQ(pos, bytes.size());
    return r;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

TEST(SettingsText, KeyRestartsForEveryRecord)
{
    std::string d = ScrambleText("aaaaaaaaa");
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d.substr(16, 2), d.substr(0, 2));  // ninth byte uses the first key byte again
    EXPECT_EQ(ScrambleText("aaaaaaaaa"), d);
    EXPECT_EQ(Record("abc").substr(2), ScrambleText("abc"));
    for (char c : d)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)));
}

TEST(SettingsText, UnscrambleEdges)
{
    std::string d = ScrambleText("C:/a,b");
    EXPECT_EQ(UnscrambleText(d), "C:/a,b");
    std::string lower = d;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(UnscrambleText(lower), "C:/a,b");
    EXPECT_EQ(UnscrambleText(d + "7"), "C:/a,b");        // odd last digit ignored
    EXPECT_EQ(UnscrambleText(d.substr(0, 4) + "G1" + d.substr(6)), "C:");  // cut at the bad pair
    EXPECT_EQ(UnscrambleText(""), "");
}

TEST(SettingsRecords, LongTextCutTo32767Bytes)
{
    TempDir dir;
    std::string path = dir.file("s.set");
    std::string text(40000, 'x');
    text[32766] = 'y';
    {
        TKtWriteStream w(path);
        w.WriteText(text);
        w.WriteText("next");
        w.Commit();
    }
    EXPECT_EQ(ReadFile(path).substr(0, 2), std::string("\xFF\xFF"));
    TKtReadStream r(path);
    EXPECT_EQ(r.ReadText(), text.substr(0, 32767));
    EXPECT_EQ(r.ReadText(), "next");
    EXPECT_THROW(r.ReadText(), pdf::Error);  // no more records
}

class WindowSettings : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("zandrel.set");
    TScriptedDialogs dialogs;
};

TEST_F(WindowSettings, FileOfAWindowWithAWordDocument)
{
    {
        TFrmwordtopdf w(dialogs, path);
        w.RadioGroup2->SetItemIndex(0);
        w.edtpdffileName->setText("/docs/plan.pdf");
        w.edtdocFilename->setText("/docs/plan.doc");
        w.close();
    }
    std::vector<std::string> expected = {
        std::string(28, '*'),
        "Frmwordtopdf",
        "RadioGroup2,itemindex,0",
        "RadioGroup1,itemindex,1",
        "edtpdffileName,Text,/docs/plan.pdf",
        "edtdocFilename,Text,/docs/plan.doc",
        "cbdpi,itemindex,0",
        "cbencoding,itemindex,0",
        "edtpptFilename,Text,",
        "edtpptpdf,Text,",
        "cbpptnum,itemindex,0",
        "edtpic,Text,",
        "edtpicpdf,Text,",
        "rgpage,itemindex,0",
    };
    for (const std::string& later : LaterEntries())
        expected.push_back(later);
    for (const std::string& end : {std::string(18, '-'), std::string(18, '-'), std::string(21, '|')})
        expected.push_back(end);
    EXPECT_EQ(Decode(ReadFile(path)), expected);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WindowSettings, DesignOrderWhateverPagesWereShown)
{
    // Showing a page raises it above its siblings; the file keeps the
    // order of the window's design all the same.
    const std::vector<std::vector<int>> visits = {{}, {3}, {2, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
    std::vector<std::string> names = {"RadioGroup2", "RadioGroup1", "edtpdffileName", "edtdocFilename",
                                      "cbdpi",       "cbencoding",  "edtpptFilename", "edtpptpdf",
                                      "cbpptnum",    "edtpic",      "edtpicpdf",      "rgpage"};
    for (const std::string& later : LaterEntries())
        names.push_back(later.substr(0, later.find(',')));
    for (const auto& pages : visits) {
        {
            TFrmwordtopdf w(dialogs, path);
            w.show();
            for (int page : pages) {
                w.RadioGroup2->SetItemIndex(page - 1);
                w.btndown->click();
                ASSERT_EQ(w.PageControl1->currentIndex(), page);
            }
            w.close();
        }
        std::vector<std::string> records = Decode(ReadFile(path));
        ASSERT_EQ(records.size(), names.size() + 5);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(records[i + 2].substr(0, records[i + 2].find(',')), names[i]) << "after pages " << pages.size();
    }
}

TEST_F(WindowSettings, RoundTripWithCommas)
{
    const std::string paths[6] = {"/a,b/c.doc", "/a,b/c.pdf", "/p,,/q.ppt", "/p/q,.pdf", "/图片/x,y.jpg", "/o/z.pdf"};
    {
        TFrmwordtopdf w(dialogs, path);
        w.edtdocFilename->setText(Q(paths[0]));
        w.edtpdffileName->setText(Q(paths[1]));
        w.edtpptFilename->setText(Q(paths[2]));
        w.edtpptpdf->setText(Q(paths[3]));
        w.edtpic->setText(Q(paths[4]));
        w.edtpicpdf->setText(Q(paths[5]));
        w.RadioGroup2->SetItemIndex(2);
        w.cbpptnum->setCurrentIndex(4);
        w.cbdpi->setCurrentIndex(2);
        w.rgpage->SetItemIndex(2);
        w.close();
    }
    TFrmwordtopdf w(dialogs, path);
    EXPECT_EQ(w.edtdocFilename->text().toStdString(), paths[0]);
    EXPECT_EQ(w.edtpdffileName->text().toStdString(), paths[1]);
    EXPECT_EQ(w.edtpptFilename->text().toStdString(), paths[2]);
    EXPECT_EQ(w.edtpptpdf->text().toStdString(), paths[3]);
    EXPECT_EQ(w.edtpic->text().toStdString(), paths[4]);
    EXPECT_EQ(w.edtpicpdf->text().toStdString(), paths[5]);
    EXPECT_EQ(w.RadioGroup2->ItemIndex(), 2);
    EXPECT_EQ(w.cbpptnum->currentIndex(), 4);
    EXPECT_EQ(w.cbdpi->currentIndex(), 2);
    EXPECT_EQ(w.cbencoding->currentIndex(), 0);  // layered, the default
    EXPECT_EQ(w.rgpage->ItemIndex(), 2);
    EXPECT_EQ(w.PageControl1->currentIndex(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WindowSettings, ReadOnlyFileIsReplaced)
{
    WriteFile(path, File({"edtpic,Text,/old.jpg"}));
    chmod(path.c_str(), 0444);
    {
        TFrmwordtopdf w(dialogs, path);
        EXPECT_EQ(w.edtpic->text(), "/old.jpg");
        w.edtpic->setText("/new.jpg");
        w.close();
    }
    EXPECT_TRUE(dialogs.shown.empty());
    TFrmwordtopdf w(dialogs, path);
    EXPECT_EQ(w.edtpic->text(), "/new.jpg");
}

TEST_F(WindowSettings, UnknownComponentsAndEntriesAreSkipped)
{
    WriteFile(path, File({"nosuch,Text,x", "no commas", "edtpic,Text", "edtpic,Text,/kept.jpg",
                          "RadioGroup2,itemindex,1"}));
    TFrmwordtopdf w(dialogs, path);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.edtpic->text(), "/kept.jpg");
    // The restored choice leads straight to the presentation page.
    w.btndown->click();
    EXPECT_EQ(w.PageControl1->currentIndex(), 2);
}

TEST_F(WindowSettings, UnknownWindowEndsReadingQuietly)
{
    std::string other = Record(std::string(28, '*')) + Record("OtherWindow") + Record("edtpic,Text,/x.jpg");
    WriteFile(path, other);
    TFrmwordtopdf w(dialogs, path);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.edtpic->text(), "");
}

TEST_F(WindowSettings, BadFilesShowAnErrorAndKeepWhatWasRead)
{
    std::string good = File({"edtpic,Text,/first.jpg", "edtpicpdf,Text,/second.pdf"});
    // Cut inside the record of the second entry.
    std::string cut = good.substr(0, good.find(Record("edtpicpdf,Text,/second.pdf")) + 7);
    struct Case {
        std::string name, bytes;
        bool firstApplied, secondApplied;
    } cases[] = {
        {"truncated", cut, true, false},
        {"no end mark", good.substr(0, good.size() - Record(std::string(21, '|')).size()), true, true},
        {"unknown property", File({"edtpic,Text,/first.jpg", "edtpicpdf,Colour,red"}), true, false},
        {"not a number", File({"edtpic,Text,/first.jpg", "rgpage,itemindex,two"}), true, false},
        {"empty number", File({"edtpic,Text,/first.jpg", "rgpage,itemindex,"}), true, false},
        {"not ours", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        TScriptedDialogs d;
        WriteFile(path, c.bytes);
        TFrmwordtopdf w(d, path);
        ASSERT_EQ(d.Errors().size(), 1u) << c.name;
        EXPECT_EQ(d.shown[0].caption, "Zandrel");
        EXPECT_EQ(w.edtpic->text(), c.firstApplied ? "/first.jpg" : "") << c.name;
        EXPECT_EQ(w.edtpicpdf->text(), c.secondApplied ? "/second.pdf" : "") << c.name;
        EXPECT_EQ(w.PageControl1->currentIndex(), 0);
    }
}

// A pipe or a device at the settings path is refused at once, not read (a
// pipe with no writer would hold the window forever).
TEST_F(WindowSettings, PipeOrDeviceIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string device = dir.file("device.set");
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    for (const std::string& p : {path, device}) {
        TScriptedDialogs d;
        TFrmwordtopdf w(d, p);
        ASSERT_EQ(d.Errors().size(), 1u) << p;
        EXPECT_NE(d.Errors()[0].find("is not a settings file"), std::string::npos) << d.Errors()[0];
        EXPECT_EQ(w.edtpic->text(), "");
    }
}

TEST_F(WindowSettings, DamagedDigitsCutTheText)
{
    std::string rec = Record("edtpic,Text,/abc.jpg");
    rec[2 + 2 * 14] = 'Z';  // the pair of the 15th byte ('b')
    WriteFile(path, Record(std::string(28, '*')) + Record("Frmwordtopdf") + rec + Record(std::string(18, '-')) +
                        Record(std::string(18, '-')) + Record(std::string(21, '|')));
    TFrmwordtopdf w(dialogs, path);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.edtpic->text(), "/a");
}

TEST_F(WindowSettings, ButtonFontBlock)
{
    // A button marked for saving its font writes its name and a font record.
    {
        TFrmwordtopdf w(dialogs, path);
        w.btnexp->setProperty("tag", 89);
        QFont f = w.btnexp->font();
        f.setFamily("DejaVu Sans");
        f.setPixelSize(17);
        f.setBold(true);
        w.btnexp->setFont(f);
        w.close();
    }
    std::string bytes = ReadFile(path);
    std::string name = Record("btnexp");
    size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    const unsigned char* rec = reinterpret_cast<const unsigned char*>(bytes.data() + at + name.size());
    EXPECT_EQ(rec[0], 60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec) + 8 + 28), "DejaVu Sans");
    TFrmwordtopdf w(dialogs, path);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.btnexp->font().pixelSize(), 17);
    EXPECT_TRUE(w.btnexp->font().bold());
}

TEST_F(WindowSettings, FirstSaveMakesTheFolder)
{
    std::string nested = dir.file("cfg/zandrel/zandrel.set");
    {
        TFrmwordtopdf w(dialogs, nested);
        w.edtpic->setText("/p.jpg");
        w.close();
    }
    EXPECT_TRUE(testsupport::FileExists(nested));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WindowSettings, UnwritableFolderShowsErrorAndKeepsNothingBehind)
{
    TFrmwordtopdf w(dialogs, "/proc/zandrel.set");
    w.close();
    ASSERT_EQ(dialogs.Errors().size(), 1u);
}

// The command line reads a window's saved values without any window: past
// the button fonts' records, and never beyond the end of a damaged file.
TEST_F(WindowSettings, EntriesReadWithoutAWindow)
{
    {
        TFrmwordtopdf w(dialogs, path);
        w.edtdocFilename->setText("/docs/plan, final.doc");
        w.btnexp->setProperty("tag", 89);  // a font record in the file
        w.close();
    }
    std::map<std::string, std::string> entries = ReadSettingsEntries(path, "frmwordtopdf");
    EXPECT_EQ(entries["edtdocFilename"], "/docs/plan, final.doc");
    EXPECT_EQ(entries["rgpage"], "0");
    EXPECT_TRUE(ReadSettingsEntries(path, "SomeOtherWindow").empty());
    // Two windows: the second one's values are found past the first's fonts.
    const std::string bytes = ReadFile(path);
    const std::string end = Record(std::string(21, '|'));
    ASSERT_EQ(bytes.substr(bytes.size() - end.size()), end);
    const std::string twice = bytes.substr(0, bytes.size() - end.size()) + Record(std::string(28, '*')) +
                              Record("Other") + Record("field,Text,value") + Record(std::string(18, '-')) +
                              Record(std::string(18, '-')) + end;
    EXPECT_EQ(ReadSettingsEntriesFromBytes(twice, "Other")["field"], "value");
    // Cut anywhere: an error, never a value that is not in the whole file.
    int refused = 0;
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
        try {
            for (const auto& [name, value] : ReadSettingsEntriesFromBytes(bytes.substr(0, cut), "frmwordtopdf"))
                EXPECT_EQ(entries[name], value) << cut;
        } catch (const pdf::Error&) {
            ++refused;
        }
    EXPECT_EQ(refused, static_cast<int>((bytes.size() + 6) / 7));
    EXPECT_THROW(ReadSettingsEntriesFromBytes("not a settings file at all", "frmwordtopdf"), pdf::Error);
}

#if ZANDREL_HAVE_OFFICE
// The file the window saves gives the command line's --marks the marks the
// dialog showed.
TEST_F(WindowSettings, MarksReachTheCommandLineThroughTheFile)
{
    office::TMarks expected;
    expected.stamp = "Draft, for Lin only";
    expected.stampRandomColours = false;
    expected.stampColour = 0x2040C0;
    expected.linkText = "";
    expected.linkUrl = "https://lin.example.net/a,b";
    expected.footer = "图书馆 · 555 0100";
    expected.pageNumbers = false;
    expected.pageLines = {"", "Second line"};
    expected.logo = "/pics/logo,1.png";
    expected.logoPosition = office::TLogoPosition::lpCentre;
    expected.logoOpacity = 35;
    expected.mode = office::TMarkMode::mmPicture;
    const office::TDocumentProperties properties {"Plan 2027", "Lin Wei", "Budget"};
    {
        TFrmwordtopdf w(dialogs, path);
        TFrmMarks& m = *w.frmmarks;
        m.edtstamp->setText(Q(expected.stamp));
        m.chkstamprandom->setChecked(false);
        m.edtstampcolour->setText("#2040c0");
        m.edtlinktext->setText("");
        m.edtlinkurl->setText(Q(expected.linkUrl));
        m.edtfooter->setText(Q(expected.footer));
        m.chkpagenumbers->setChecked(false);
        m.edtpageline1->setText("");
        m.edtpageline2->setText("Second line");
        m.edtlogo->setText(Q(expected.logo));
        m.cblogoposition->setCurrentIndex(4);
        m.sblogoopacity->setValue(35);
        m.rgmarkmode->SetItemIndex(1);
        m.edttitle->setText(Q(properties.title));
        m.edtauthor->setText(Q(properties.author));
        m.edtsubject->setText(Q(properties.subject));
        office::TMarks shown;
        office::TDocumentProperties shownProperties;
        m.ReadMarks(shown, shownProperties);
        apptest::ExpectSameMarks(shown, expected);
        apptest::ExpectSameProperties(shownProperties, properties);
        w.close();
    }
    EXPECT_TRUE(dialogs.shown.empty());
    office::TMarks read;
    office::TDocumentProperties readProperties;
    office::ApplyMarkSettings(ReadSettingsEntries(path, "frmwordtopdf"), read, readProperties);
    apptest::ExpectSameMarks(read, expected);
    apptest::ExpectSameProperties(readProperties, properties);

    // And the window shows them again.
    TFrmwordtopdf w(dialogs, path);
    office::TMarks loaded;
    office::TDocumentProperties loadedProperties;
    w.frmmarks->ReadMarks(loaded, loadedProperties);
    apptest::ExpectSameMarks(loaded, expected);
    apptest::ExpectSameProperties(loadedProperties, properties);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A file written before the pages box and the marks: what it holds is
// read, the rest keeps its defaults.
TEST_F(WindowSettings, OlderFileKeepsTheNewFieldsDefaults)
{
    WriteFile(path, File({"RadioGroup2,itemindex,0", "RadioGroup1,itemindex,1", "edtpdffileName,Text,/d/a.pdf",
                          "edtdocFilename,Text,/d/a.doc", "cbdpi,itemindex,2", "edtpptFilename,Text,",
                          "edtpptpdf,Text,", "cbpptnum,itemindex,3", "edtpic,Text,/p/x.jpg",
                          "edtpicpdf,Text,/p/x.pdf", "rgpage,itemindex,1"}));
    TFrmwordtopdf w(dialogs, path);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.edtdocFilename->text(), "/d/a.doc");
    EXPECT_EQ(w.cbdpi->currentIndex(), 2);
    EXPECT_EQ(w.cbpptnum->currentIndex(), 3);
    EXPECT_EQ(w.rgpage->ItemIndex(), 1);
    EXPECT_EQ(w.edtpages->text(), "");
    EXPECT_EQ(w.edtpptpages->text(), "");
    EXPECT_FALSE(w.chkoriginal->isChecked());
    office::TMarks marks;
    office::TDocumentProperties properties;
    w.frmmarks->ReadMarks(marks, properties);
    apptest::ExpectSameMarks(marks, office::TMarks());
    apptest::ExpectSameProperties(properties, {});
}
#endif
