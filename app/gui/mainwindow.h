// TFrmwordtopdf: the four-page wizard window. Page 1 chooses the kind of
// conversion; pages 2 to 4 collect the paths and options of the Word,
// presentation and picture conversions and start them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/core/dialogs.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#if ZANDREL_HAVE_OFFICE
#include "office/options.h"
#endif

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace zandrel {

class TRadioGroup;
class TFrmMarks;

class TFrmwordtopdf : public QWidget {
    Q_OBJECT

public:
    // dialogs answers every question and shows every box; settingsPath is
    // read now and written when the window closes.
    TFrmwordtopdf(TDialogs& dialogs, std::string settingsPath, QWidget* parent = nullptr);
    ~TFrmwordtopdf() override;

    // For the help button; defaults to the installed help page.
    void SetHelpFile(const std::string& path) { helpFile_ = path; }
    const std::string& HelpFile() const { return helpFile_; }
    // Whether finished PDF files are opened in the viewer (on by default).
    void SetOpenViewer(bool on) { openViewer_ = on; }
    void SetIntermediateObserver(TIntermediateObserver o) { observer_ = std::move(o); }
    bool Busy() const { return busy_; }

    // The controls, by their names (also their objectName).
    QStackedWidget* PageControl1 = nullptr;
    TRadioGroup* RadioGroup2 = nullptr;
    QPushButton* btndown = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;

    QLineEdit* edtdocFilename = nullptr;
    QPushButton* btnselword = nullptr;
    QLineEdit* edtpdffileName = nullptr;
    QPushButton* btnsavepdf = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QComboBox* cbdpi = nullptr;
    QComboBox* cbencoding = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* btnexp = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btnexit = nullptr;
    TRadioGroup* RadioGroup1 = nullptr;

    QLineEdit* edtpptFilename = nullptr;
    QPushButton* Button8 = nullptr;
    QLineEdit* edtpptpdf = nullptr;
    QPushButton* Button9 = nullptr;
    QGroupBox* gbpptnum = nullptr;
    QComboBox* cbpptnum = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* btnexpppt = nullptr;
    QPushButton* Button11 = nullptr;
    QPushButton* Button10 = nullptr;

    QLineEdit* edtpic = nullptr;
    QPushButton* Button13 = nullptr;
    QLineEdit* edtpicpdf = nullptr;
    QPushButton* Button15 = nullptr;
    TRadioGroup* rgpage = nullptr;
    QPushButton* Button14 = nullptr;
    QPushButton* btnpicpdf = nullptr;
    QPushButton* Button17 = nullptr;
    QPushButton* Button18 = nullptr;

    // Added after the pages above: the settings file lists them after the
    // older components.
    QLineEdit* edtpages = nullptr;
    QPushButton* btnmarks = nullptr;
    QLineEdit* edtpptpages = nullptr;
    QPushButton* btnpptmarks = nullptr;
    QCheckBox* chkoriginal = nullptr;
    // The marks of the Word and presentation conversions: made with the
    // window and hidden until asked for, its fields saved with the
    // window's (none in a build without the office conversions).
    TFrmMarks* frmmarks = nullptr;

public slots:
    void btndownClick();
    void Button4Click();
    void Button1Click();
    void btnexitClick();
    void TrackBar1Change();
    void btnexpClick();
    void btnexppptClick();
    void btnpicpdfClick();
    void btnselwordClick();
    void btnsavepdfClick();
    void Button8Click();
    void Button9Click();
    void Button13Click();
    void Button15Click();
    void btnmarksClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPage1(QWidget* page);
    void BuildPage2(QWidget* page);
    void BuildPage3(QWidget* page);
    void BuildPage4(QWidget* page);
    void BuildOptionRows();
    void FormCreate();
    void FormClose();
    void ShowError(const std::exception& e);
    void BrowseSourceField(QLineEdit* source, QLineEdit* output, const char* filter);
    // The Word and presentation pages take several files from their browse
    // dialog: the source field lists them and the output field holds the
    // folder the PDFs go to (the inputs' own folder until another is
    // chosen). Typing in the source field goes back to one file.
    void BrowseSources(QLineEdit* source, QLineEdit* output, const char* filter, std::vector<std::string>& files);
    void BrowseOutputFolder(QLineEdit* output);
    // True when the source field still shows the files chosen together.
    bool ManyChosen(QLineEdit* source, const std::vector<std::string>& files) const;
    // Converts each file into the output field's folder (beside each input
    // when it is empty), asking about existing PDFs as one conversion does;
    // a file that fails is reported at the end with the others, a stop in
    // the progress window ends the run.
    void ConvertMany(const std::vector<std::string>& files, const std::string& folder, bool word,
                     const std::function<void(const std::string&, const std::string&)>& convert);
#if ZANDREL_HAVE_OFFICE
    // Runs an office conversion with the options base; when the document
    // needs a password, asks for it and runs it again until it opens or the
    // user cancels.
    void WithPassword(const office::TConversionOptions& base,
                      const std::function<void(const office::TConversionOptions&)>& convert);
    // The options the window's pages and the marks dialog give a
    // conversion; pdf::Error for a page range or mark that is wrong.
    office::TConversionOptions ConversionOptions(bool word);
    // The Word page's conversion of one file: a PDF file's pages are drawn
    // without the office engine.
    void ConvertDocument(const std::string& in, const std::string& out, bool openViewer,
                         const office::TConversionOptions& options);
#endif
    void BrowseOutputField(QLineEdit* output);

    TDialogs& dialogs_;
    std::string settingsPath_;
    std::string helpFile_;
    bool openViewer_ = true;
    // The page-picture resolutions the Word page offers; 0 is the default.
    static constexpr int kPictureResolutions[] = {0, 150, 200, 300};
    int PictureResolution() const;
    bool busy_ = false;
    std::vector<std::string> wordFiles_;
    std::vector<std::string> pptFiles_;
    bool closeAsked_ = false;  // closing waits for the running conversion
    TIntermediateObserver observer_;
    TProgress progress_;
};

// Shows the help file, or the box of the shell's failure: the result codes
// of the shell's open verb (above 32 is success).
int ShellOpenResult(const std::string& file);
std::string ShellErrorText(int result);
void OpenWithShell(const std::string& file, TDialogs& dialogs);

}  // namespace zandrel
