// Actions, link annotations, outlines and named destinations.
#pragma once

#include "../core/cxx20.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

class TPDFDocument;
class TPDFPage;

// An action object. Numbered when registered with its document; written
// after all pages.
class TPDFAction {
public:
    TPDFAction() = default;
    virtual ~TPDFAction() = default;
    TPDFAction(const TPDFAction&) = delete;
    TPDFAction& operator=(const TPDFAction&) = delete;

    virtual void Save() = 0;

    TPDFDocument* Document() const { return document_; }
    int Number() const { return number_; }
    // An action run after this one (written as /Next); it must belong to the
    // same document.
    TPDFAction* Next() const { return next_; }
    void SetNext(TPDFAction* next) { next_ = next; }

protected:
    void WriteNext();

    friend class TPDFDocument;
    friend class TPDFActions;
    TPDFDocument* document_ = nullptr;
    int number_ = 0;
    TPDFAction* next_ = nullptr;
};

// Opens a web or mail address.
class TPDFURLAction : public TPDFAction {
public:
    void SetURL(const std::string& url);
    const std::string& URL() const { return url_; }
    void Save() override;

private:
    std::string url_;
};

// Shows a page of the document, its top at a given height (an addition of
// ours so that outline items can lead somewhere inside the file).
class TPDFGoToPageAction : public TPDFAction {
public:
    // pageIndex is 0-based; top is in the page's device units.
    void SetDestination(int pageIndex, double top);
    void Save() override;

private:
    int pageIndex_ = 0;
    double top_ = 0;
};

// The document's action list, in registration order; owns its actions.
class TPDFActions {
public:
    TPDFAction* Add(std::unique_ptr<TPDFAction> action, TPDFDocument& document);
    int Count() const { return static_cast<int>(items_.size()); }
    TPDFAction* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    int IndexOf(const TPDFAction* action) const;
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TPDFAction>> items_;
};

inline constexpr unsigned kAnnotationFlagMask = 0x7F;

// An annotation on a page; the page owns it.
class TPDFCustomAnnotation {
public:
    explicit TPDFCustomAnnotation(TPDFPage* page);
    virtual ~TPDFCustomAnnotation() = default;
    TPDFCustomAnnotation(const TPDFCustomAnnotation&) = delete;
    TPDFCustomAnnotation& operator=(const TPDFCustomAnnotation&) = delete;

    virtual void Save() = 0;

    TPDFPage* Page() const { return page_; }
    int Number() const { return number_; }

    // PDF user space, rounded.
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    // The seven PDF annotation flags (Invisible 1, Hidden 2, Print 4, NoZoom
    // 8, NoRotate 16, NoView 32, ReadOnly 64), written as /F as they stand;
    // a bit above them is left out.
    std::uint8_t Flags = 0;
    std::string Border = "[0 0 1]";  // the /Border value as written
    std::uint8_t Red = 255, Green = 255, Blue = 0;

protected:
    TPDFPage* page_;
    int number_ = 0;
};

// A link: a rectangle that runs an action.
class TPDFActionAnnotation : public TPDFCustomAnnotation {
public:
    explicit TPDFActionAnnotation(TPDFPage* page);

    // Rectangle in the page's device units; any corner order.
    void SetRect(int left, int top, int right, int bottom);
    void SetAction(TPDFAction* action);
    TPDFAction* Action() const { return action_; }
    void Save() override;

private:
    TPDFAction* action_ = nullptr;
};

// One outline (bookmark) item.
class TPDFOutlineItem {
public:
    std::string Title;
    int Charset = 0;           // 0: the title is UTF-8 (written as a PDF text string)
    std::uint32_t Color = 0;   // 0xRRGGBB; 0 writes no colour
    bool Bold = false;
    bool Italic = false;
    bool Expanded = false;
    TPDFAction* Action = nullptr;

    TPDFOutlineItem* Parent() const { return parent_; }
    TPDFOutlineItem* Prev() const { return prev_; }
    TPDFOutlineItem* NextSibling() const { return next_; }
    const std::vector<TPDFOutlineItem*>& Children() const { return children_; }
    int Number() const { return number_; }

private:
    friend class TPDFOutlines;
    TPDFOutlineItem* parent_ = nullptr;
    TPDFOutlineItem* prev_ = nullptr;
    TPDFOutlineItem* next_ = nullptr;
    std::vector<TPDFOutlineItem*> children_;
    int number_ = 0;
};

// Every outline item of every level, in creation order, with the root's number.
class TPDFOutlines {
public:
    // Appends an item as the last child of parent (top level when null).
    TPDFOutlineItem* Add(TPDFOutlineItem* parent, const std::string& title);
    // Removes an item with all its children.
    void Remove(TPDFOutlineItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    TPDFOutlineItem* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    void Clear();
    void Write(TPDFDocument& doc);
    int RootNumber() const { return root_; }

private:
    std::vector<std::unique_ptr<TPDFOutlineItem>> items_;
    int root_ = 0;
};

struct TNamedDestRecord {
    std::string Name;
    int PageIndex = 0;  // 0-based
    double Top = 0;     // device units on that page
    int Number = 0;
};

}  // namespace pdf
