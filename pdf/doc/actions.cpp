/*
 * Writes the PDF objects for actions, link annotations and the outline tree through a
 * TPDFDocument, which hands out object numbers and takes each object's lines between BeginObject
 * and EndObject. Actions are owned by TPDFActions and numbered by the document. Annotations take
 * their number from their page's owner when they are built. Outline items are linked into sibling
 * chains and child lists as they are added, but get their numbers only when Write runs, which must
 * come after every item exists. Strings are encrypted under the number of the object that holds
 * them.
 */
#include "pdf/doc/actions.h"

#include <algorithm>
#include <cmath>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/document.h"

namespace pdf {

namespace {
// std::nearbyint follows the current floating-point rounding mode; under the default mode a half
// goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}
// An indirect reference with generation 0, as every object here is written; Ref(12) gives "12 0
// R".
std::string Ref(int n)
{
    return std::to_string(n) + " 0 R";
}
}  // namespace

// ---- actions -----------------------------------------------------------------

void TPDFAction::WriteNext()
{
    // Only the first link of a chain is written here; the next action writes its own /Next when
    // its Save runs, so a chain a, b, c shows /Next on a and on b.
    if (next_)
        document_->WriteLine("/Next " + Ref(next_->Number()));
}

void TPDFURLAction::SetURL(const std::string& url)
{
    // An empty address is refused before it replaces the stored one, so a failed call leaves url_
    // unchanged.
    if (url.empty())
        Raise(Msg::EmptyURL);
    url_ = url;
}

void TPDFURLAction::Save()
{
    TPDFDocument& doc = *document_;
    doc.BeginObject(number_);
    // The address is encrypted under this action's own object number and then escaped, so the
    // escaping also covers the bytes the cipher produces.
    doc.WriteLine("/S /URI /URI (" + EscapeString(doc.EncryptString(url_, number_)) + ")");
    WriteNext();
    doc.EndDictionary();
    doc.EndObject();
}

void TPDFGoToPageAction::SetDestination(int pageIndex, double top)
{
    // The check runs before either field is assigned.
    CheckNumbers("SetDestination", {top});
    pageIndex_ = pageIndex;
    top_ = top;
}

void TPDFGoToPageAction::Save()
{
    TPDFDocument& doc = *document_;
    // The page's object number and its PDF height are looked up at save time, not when the
    // destination was set; both calls raise for an index outside the pages, so the page must exist
    // when actions are written.
    const int page = doc.PageNumberAt(pageIndex_);
    const double y = doc.PagePdfY(pageIndex_, top_);
    doc.BeginObject(number_);
    doc.WriteLine("/S /GoTo /D [" + Ref(page) + " /FitH " + std::to_string(RoundEven(y)) + "]");
    WriteNext();
    doc.EndDictionary();
    doc.EndObject();
}

TPDFAction* TPDFActions::Add(std::unique_ptr<TPDFAction> action, TPDFDocument& document)
{
    // The action learns its document before being stored; the returned pointer stays valid while
    // the list holds it, since a growing vector moves only the unique_ptrs.
    action->document_ = &document;
    items_.push_back(std::move(action));
    return items_.back().get();
}

int TPDFActions::IndexOf(const TPDFAction* action) const
{
    // A search by identity; -1 marks an action this list does not hold.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == action)
            return static_cast<int>(i);
    return -1;
}

// ---- annotations ---------------------------------------------------------------

TPDFCustomAnnotation::TPDFCustomAnnotation(TPDFPage* page) : page_(page)
{
    // The page is required because the object number comes from the page's owning document, so
    // each annotation is numbered from construction on.
    if (!page)
        Raise(Msg::AnnotationOwner);
    number_ = page->Owner().NewObjectNumber();
}

TPDFActionAnnotation::TPDFActionAnnotation(TPDFPage* page) : TPDFCustomAnnotation(page) {}

void TPDFActionAnnotation::SetRect(int left, int top, int right, int bottom)
{
    // Corners are put in order first: (100, 50, 20, 10) becomes left 20, right 100, top 10, bottom
    // 50 in device units; each is then converted by the page and rounded on its own.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    Left = RoundEven(page_->ToPdfX(left));
    Top = RoundEven(page_->ToPdfY(top));
    Bottom = RoundEven(page_->ToPdfY(bottom));
    Right = RoundEven(page_->ToPdfX(right));
}

void TPDFActionAnnotation::SetAction(TPDFAction* action)
{
    // Registering numbers the action now, so its reference can be written when this annotation
    // saves; it raises for an action this document does not hold.
    page_->Owner().RegisterAction(action);
    action_ = action;
}

void TPDFActionAnnotation::Save()
{
    TPDFDocument& doc = page_->Owner();
    doc.BeginObject(number_);
    doc.WriteLine("/Type /Annot");
    doc.WriteLine("/Subtype /Link");
    doc.WriteLine("/Border " + Border);
    // Only the low seven bits reach the file: Flags 0x85 writes /F 5.
    doc.WriteLine("/F " + std::to_string(Flags & kAnnotationFlagMask));
    // Components are scaled from 0-255 to 0-1, so the default yellow (255, 255, 0) gives 1, 1 and
    // 0.
    doc.WriteLine("/C [" + FormatReal(Red / 255.0L) + " " + FormatReal(Green / 255.0L) + " " +
                  FormatReal(Blue / 255.0L) + " ]");
    // A PDF rectangle lists its lower-left corner, then its upper-right, hence left, bottom,
    // right, top.
    doc.WriteLine("/Rect [" + std::to_string(Left) + " " + std::to_string(Bottom) + " " + std::to_string(Right) +
                  " " + std::to_string(Top) + "]");
    if (action_)
        doc.WriteLine("/A " + Ref(action_->Number()));
    doc.EndDictionary();
    doc.EndObject();
}

// ---- outlines ------------------------------------------------------------------

TPDFOutlineItem* TPDFOutlines::Add(TPDFOutlineItem* parent, const std::string& title)
{
    // The new item goes after the last existing sibling: for a parent, the last of its children;
    // for the top level, the most recently created item without a parent, found by scanning
    // backwards.
    auto item = std::make_unique<TPDFOutlineItem>();
    item->Title = title;
    item->parent_ = parent;
    TPDFOutlineItem* last = nullptr;
    if (parent) {
        if (!parent->children_.empty())
            last = parent->children_.back();
    } else {
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if (!(*it)->parent_) {
                last = it->get();
                break;
            }
    }
    if (last) {
        last->next_ = item.get();
        item->prev_ = last;
    }
    if (parent)
        parent->children_.push_back(item.get());
    items_.push_back(std::move(item));
    return items_.back().get();
}

void TPDFOutlines::Remove(TPDFOutlineItem* item)
{
    // Children go first, from the last, so each recursive call unlinks a child while this item's
    // list is intact; the erase below then destroys the item, and pointers to it or its children
    // dangle.
    while (!item->children_.empty())
        Remove(item->children_.back());
    // Neighbours are joined around the item: removing b from a, b, c leaves a's next as c and c's
    // prev as a.
    if (item->prev_)
        item->prev_->next_ = item->next_;
    if (item->next_)
        item->next_->prev_ = item->prev_;
    if (item->parent_) {
        auto& c = item->parent_->children_;
        c.erase(std::remove(c.begin(), c.end(), item), c.end());
    }
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; }),
                 items_.end());
}

void TPDFOutlines::Clear()
{
    items_.clear();
    root_ = 0;
}

void TPDFOutlines::Write(TPDFDocument& doc)
{
    if (items_.empty())
        return;
    // Every number is taken before any dictionary is written, because an item refers ahead to its
    // next sibling and its children.
    root_ = doc.NewObjectNumber();
    for (auto& item : items_)
        item->number_ = doc.NewObjectNumber();
    for (auto& up : items_) {
        TPDFOutlineItem& item = *up;
        doc.BeginObject(item.number_);
        // With a charset the title goes as an encrypted hex string from UnicodeHexString;
        // otherwise as an escaped literal from TextString.
        if (item.Charset != 0)
            doc.WriteLine("/Title <" + doc.EncryptHexString(UnicodeHexString(item.Title, item.Charset), item.number_) +
                          ">");
        else
            doc.WriteLine("/Title (" + EscapeString(doc.EncryptString(TextString(item.Title), item.number_)) + ")");
        // Colour and style came with PDF 1.4 and stay in every later version.
        if (doc.Version() >= v14) {
            // Colour 0 writes nothing; 0x3366CC splits into 51, 102 and 204, each divided by 255.
            if (item.Color != 0)
                doc.WriteLine("/C [" + FormatReal(((item.Color >> 16) & 0xFF) / 255.0L) + " " +
                              FormatReal(((item.Color >> 8) & 0xFF) / 255.0L) + " " +
                              FormatReal((item.Color & 0xFF) / 255.0L) + " ]");
            // Italic is bit 1 and bold bit 2, so a bold italic item writes /F 3.
            int style = (item.Bold ? 2 : 0) + (item.Italic ? 1 : 0);
            if (style != 0)
                doc.WriteLine("/F " + std::to_string(style));
        }
        if (!item.children_.empty()) {
            const int n = static_cast<int>(item.children_.size());
            // The direct children are counted, negative when the item shows collapsed: three
            // children not expanded write /Count -3.
            doc.WriteLine("/Count " + std::string(item.Expanded ? "" : "-") + std::to_string(n));
            // First and last are found by their sibling links, not vector positions, so they agree
            // with the /Prev and /Next entries written for them.
            for (TPDFOutlineItem* c : item.children_)
                if (!c->prev_) {
                    doc.WriteLine("/First " + Ref(c->number_));
                    break;
                }
            for (TPDFOutlineItem* c : item.children_)
                if (!c->next_) {
                    doc.WriteLine("/Last " + Ref(c->number_));
                    break;
                }
        }
        doc.WriteLine("/Parent " + Ref(item.parent_ ? item.parent_->number_ : root_));
        if (item.next_)
            doc.WriteLine("/Next " + Ref(item.next_->number_));
        if (item.prev_)
            doc.WriteLine("/Prev " + Ref(item.prev_->number_));
        if (item.Action)
            doc.WriteLine("/A " + Ref(item.Action->Number()));
        doc.EndDictionary();
        doc.EndObject();
    }
    // The root is written after its items, under the number taken at the start.
    doc.BeginObject(root_);
    doc.WriteLine("/Type /Outlines");
    doc.WriteLine("/Count " + std::to_string(items_.size()));
    for (auto& item : items_)
        if (!item->parent_ && !item->prev_)
            doc.WriteLine("/First " + Ref(item->number_));
    for (auto& item : items_)
        if (!item->parent_ && !item->next_)
            doc.WriteLine("/Last " + Ref(item->number_));
    doc.EndDictionary();
    doc.EndObject();
}

}  // namespace pdf
