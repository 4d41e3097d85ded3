// TMyWord: one word-processing document opened in the office engine for the
// length of one Word command: page count, page setup per page, and each
// page's picture put into the in-process picture slot.
#pragma once

#include <QImage>

#include <string>

namespace office {

class TOfficeEngine;

// A section's page setup in points; landscape as the section says.
struct TPageSetupValues {
    float PageWidth = 0;
    float PageHeight = 0;
    float LeftMargin = 0;
    float TopMargin = 0;
    float RightMargin = 0;
    float BottomMargin = 0;
    bool Landscape = false;
};

// The picture of a whole page as the engine laid it out: margins, headers,
// footers and whatever hangs into them. Its reported size is the page in
// pixels of a 600 dpi reference device, the size a page picture copied from
// a word processor carries; the image itself is drawn at the resolution the
// page pictures are made at.
struct TPagePicture {
    QImage image;
    int referenceWidth = 0;
    int referenceHeight = 0;
    bool Empty() const { return image.isNull(); }
};

// The in-process stand-in for the clipboard: one picture, replaced by each
// CopyPagePicture and read (not cleared) by SavePagePicture. One per thread,
// so that conversions running side by side never see each other's pages.
TPagePicture& PagePictureSlot();

inline constexpr int ReferenceDpi = 600;

class TMyWord {
public:
    // Uses the program's shared engine unless another is given.
    explicit TMyWord(bool visible, TOfficeEngine* engine = nullptr);
    ~TMyWord();  // closes the document, never saving it
    TMyWord(const TMyWord&) = delete;
    TMyWord& operator=(const TMyWord&) = delete;

    // Starts the engine when it is not running, connects when needed. The
    // engine is always invisible, whatever visible says.
    void EnsureConnected(bool visible);

    // Opens the document hidden; read-only is always honoured as true since
    // the document is never changed. Refuses files that are not
    // word-processing documents with a clear error.
    void OpenDocument(const std::string& path, bool readOnly, const std::string& password = "");

    // The title the document's properties give; empty when it has none.
    std::string Title();

    // The engine draws automatic list numbers in its page pictures and the
    // document is never edited, so there is nothing to convert, to select or
    // to undo: these stay as steps of the conversion and do nothing.
    void ConvertListNumbers() {}
    void SelectDocumentEnd() {}
    void MoveDown() {}
    void Undo() {}

    int CountPages();

    // Page setup of the section that holds page (1-based).
    TPageSetupValues GetPageSetup(int page);

    // Renders page (1-based) at dpi (0: the page pictures' default) and
    // leaves the picture of the whole page in the picture slot; returns the
    // page setup of its section.
    TPageSetupValues CopyPagePicture(int page, int dpi = 0);
    // Whether the pictures' text is smoothed (the default). Pictures made
    // for layers keep it unsmoothed: each letter then comes out the same
    // at every place on the page, as the masks take it, and the masks'
    // symbols are shared far more often.
    void SetTextSmoothing(bool smooth);

    void CloseActiveDocument(bool save);

    bool HasDocument() const;
    const std::string& FilterName() const { return filterName_; }

private:
    TPageSetupValues SheetPageSetup(int page);

    struct Impl;
    Impl* impl_;
    TOfficeEngine& engine_;
    std::string filterName_;
};

// Has the engine open a document (of any kind it reads) and save it with an
// export filter ("MS Word 97", "writer_pdf_Export", ...), for preparing
// inputs and for comparisons; with a password the saved file is protected
// by it (in the formats that can be).
void StoreDocumentAs(TOfficeEngine& engine, const std::string& in, const std::string& out, const std::string& filter,
                     const std::string& pageRange = "", const std::string& password = "");

}  // namespace office
