/*
 * Saves and restores, for a set of Qt windows, the one value each named component offers, plus the
 * font and text colour of tagged buttons, as length-prefixed scrambled text records.
 * TKtWriteStream gathers all output in memory, and Commit writes it to a temporary file beside the
 * target and renames that file over the target. The save and load classes walk the same layout for
 * each window: window mark, window name, property entries, block mark, button fonts, block mark,
 * and after the last window the end mark. TKtReadStream holds the whole file and hands out records
 * from a moving position; TKtGetSet writes the values back through Qt meta-properties, while
 * TEntryReader collects one window's entries without any widgets.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QFont>
#include <QMetaProperty>
#include <QObject>
#include <QPalette>
#include <QVariant>

#include "app/core/utils.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"

namespace zandrel {

namespace {

// Far above anything the program writes; keeps a stray file from being read
// into memory whole.
constexpr size_t kMaxSettingsFile = 16u << 20;
// The size is five 4-byte fields (height, width, escapement, orientation, weight), four flag
// bytes, four zero bytes and a 32-byte face: 20 + 4 + 4 + 32 = 60. ReadFontRecord finds the flags
// at 20 to 22 and the face at 28 by this layout.
constexpr int kFontRecordSize = 60;
// Bit buttons whose font is saved carry this tag.
constexpr int kFontTag = 89;

// Lengths are compared first, then each byte is compared after ASCII case folding, so "ItemIndex"
// matches "itemindex". Every name and key lookup in the file goes through this.
bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    // substr clamps to the length of s, so a string shorter than the prefix compares unequal
    // instead of throwing.
    return s.substr(0, prefix.size()) == prefix;
}

std::string Name(const QObject& o)
{
    return o.objectName().toStdString();
}

QObject* FindByName(const std::vector<QObject*>& list, std::string_view name)
{
    // The first match in list order wins, so of two components whose names differ only in case,
    // the one earlier in design order is chosen.
    for (QObject* o : list)
        if (IEquals(Name(*o), name))
            return o;
    return nullptr;
}

std::string UserPropertyName(const QObject& o)
{
    QMetaProperty p = o.metaObject()->userProperty();
    // A class without a USER property gives an empty name, which matches none of the checks in
    // SavedPropertyOf.
    return p.isValid() ? p.name() : "";
}

// The Qt property named by a key of the file, case ignored.
std::optional<QMetaProperty> ResolveProperty(const QObject& o, const std::string& key)
{
    const QMetaObject* mo = o.metaObject();
    std::string name = key;
    // This mirrors SavedPropertyOf: the file key "itemindex" on a combo box means Qt's
    // currentIndex. Every other key is taken as the property name itself.
    if (IEquals(key, "itemindex") && o.inherits("QComboBox"))
        name = "currentIndex";
    for (int i = 0; i < mo->propertyCount(); ++i) {
        QMetaProperty p = mo->property(i);
        if (IEquals(p.name(), name))
            return p;
    }
    return std::nullopt;
}

std::string ValueText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? "True" : "False";
    case QMetaType::QString:
        return v.toString().toStdString();
    default:
        return v.toString().toStdString();
    }
}

QVariant ParseValue(const QMetaProperty& p, const std::string& text)
{
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool ok = false;
    // Only string, int, bool and double properties can be loaded; any other type throws. For
    // example, "  42 " for an int property trims to 42, and "yes" for a bool property throws.
    switch (p.metaType().id()) {
    case QMetaType::QString:
        return s;
    case QMetaType::Int: {
        int v = s.trimmed().toInt(&ok);
        if (!ok)
            throw pdf::Error("'" + text + "' is not a valid integer value");
        return v;
    }
    case QMetaType::Bool:
        // This accepts the "True" and "False" that ValueText writes, in any letter case.
        if (IEquals(text, "true"))
            return true;
        if (IEquals(text, "false"))
            return false;
        throw pdf::Error("'" + text + "' is not a valid boolean value");
    case QMetaType::Double: {
        double v = s.trimmed().toDouble(&ok);
        if (!ok)
            throw pdf::Error("'" + text + "' is not a valid floating point value");
        return v;
    }
    default:
        throw pdf::Error("Invalid property value '" + text + "' for " + p.name());
    }
}

void PutLE(std::string& out, std::uint32_t v, int bytes)
{
    // The low byte goes first: PutLE(out, 0x1234, 2) appends 0x34 and then 0x12. Bytes above the
    // count are dropped.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetLE(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    // The loop runs from the last byte down so that p[0] ends up lowest, which undoes PutLE.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::string ReadWholeFile(const std::string& path)
{
    // Non-blocking: a pipe at this path would otherwise hold the window
    // until something wrote to it. It is refused below, as is a device.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st;
    // A pipe, device, directory or oversized file is refused before any data is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxSettingsFile) {
        close(fd);
        throw pdf::Error("\"" + path + "\" is not a settings file");
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            throw pdf::Error("Cannot read file \"" + path + "\". " + std::strerror(e));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        // The cap is checked again while reading, because the file can grow after fstat.
        if (data.size() > kMaxSettingsFile) {
            close(fd);
            throw pdf::Error("\"" + path + "\" is not a settings file");
        }
    }
    close(fd);
    return data;
}

}  // namespace

// ---- text encoding -----------------------------------------------------------

std::string ScrambleText(std::string_view text)
{
    // Each byte is XORed with the key byte at its position and written as two upper-case hex
    // digits, so the output is twice as long as the input. The key index starts at 0 on every
    // call, so it restarts with each record.
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(text.size() * 2);
    size_t k = 0;
    for (char c : text) {
        unsigned b = static_cast<unsigned char>(c) ^ SettingsKey[k];
        r += digits[b >> 4];
        r += digits[b & 15];
        k = (k + 1) % SettingsKey.size();
    }
    return r;
}

std::string UnscrambleText(std::string_view digits)
{
    std::string r;
    // Only whole digit pairs are read: five digits give two bytes.
    for (size_t j = 0; 2 * j + 2 <= digits.size(); ++j) {
        int hi = pdf::HexValue(digits[2 * j]);
        int lo = pdf::HexValue(digits[2 * j + 1]);
        if (hi < 0 || lo < 0)
            break;
        // j modulo the key size picks the same key byte that ScrambleText used for byte j, so the
        // XOR is undone.
        r += static_cast<char>((hi * 16 + lo) ^ SettingsKey[j % SettingsKey.size()]);
    }
    return r;
}

// ---- what a component saves ----------------------------------------------------

std::optional<TSavedProperty> SavedPropertyOf(const QObject& c)
{
    // The order of the checks decides what gets saved: combo box index, then a "text" user
    // property, then any property named itemindex, then "checked" on a checkable button, then
    // "value" on anything but a slider.
    if (c.inherits("QComboBox"))
        return TSavedProperty {"itemindex", "currentIndex"};
    std::string user = UserPropertyName(c);
    if (IEquals(user, "text"))
        return TSavedProperty {"Text", user};
    const QMetaObject* mo = c.metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i)
        if (IEquals(mo->property(i).name(), "itemindex"))
            return TSavedProperty {"itemindex", mo->property(i).name()};
    // A push button offers "checked" only when it can be checked at all.
    if (IEquals(user, "checked") && c.property("checkable").toBool())
        return TSavedProperty {"checked", user};
    // A slider's position is not a value to remember.
    if (IEquals(user, "value") && !c.inherits("QAbstractSlider"))
        return TSavedProperty {"Value", user};
    return std::nullopt;
}

namespace {
// The dynamic property that holds a component's place in the design.
constexpr const char* kDesignOrder = "zandrelDesignOrder";

// A part Qt makes inside a widget and names itself (the text field of a
// spin box): no component of the window, and not to be saved beside it.
bool QtOwnPart(const QObject& o)
{
    const QString name = o.objectName();
    return name.startsWith(QLatin1String("qt_")) || name.startsWith(QLatin1String("_q_"));
}
}  // namespace

void KeepDesignOrder(QObject& window)
{
    const QList<QObject*> all = window.findChildren<QObject*>();
    // Numbering continues from one past the highest place already recorded, so a later call
    // numbers only the new objects, after all the older ones, in findChildren order.
    int place = 0;
    for (const QObject* o : all)
        if (QVariant v = o->property(kDesignOrder); v.isValid())
            place = std::max(place, v.toInt() + 1);
    for (QObject* o : all)
        if (!o->property(kDesignOrder).isValid())
            o->setProperty(kDesignOrder, place++);
}

std::vector<QObject*> WindowComponents(const QObject& window)
{
    std::vector<QObject*> r;
    // Unnamed objects are left out because entries are keyed by name.
    for (QObject* o : window.findChildren<QObject*>())
        if (!o->objectName().isEmpty() && !QtOwnPart(*o))
            r.push_back(o);
    // Raising a widget (a page being shown) moves it among its siblings;
    // the recorded places undo that. Components made later follow, in
    // their present order.
    auto place = [](const QObject* o) {
        QVariant v = o->property(kDesignOrder);
        // Objects with no recorded place sort last, and stable_sort keeps their relative
        // findChildren order.
        return v.isValid() ? v.toInt() : std::numeric_limits<int>::max();
    };
    std::stable_sort(r.begin(), r.end(), [&](const QObject* a, const QObject* b) { return place(a) < place(b); });
    return r;
}

// ---- writing --------------------------------------------------------------------

TKtWriteStream::TKtWriteStream(const std::string& path) : path_(path)
{
    // npos + 1 is 0, so a bare file name gives an empty folder and nothing is created. For
    // example, "/a/b/c.set" gives "/a/b/".
    std::string dir = path.substr(0, path.rfind('/') + 1);
    if (!dir.empty() && !DirectoryExists(dir)) {
        // Make the missing folders (the first save of a new user).
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/')
                mkdir(dir.substr(0, i).c_str(), 0700);
    }
    // mkstemp replaces the six X's in the buffer with a unique name. The temp file sits in the
    // target's own folder, so the later rename stays within one file system.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0)
        throw pdf::Error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    tempPath_ = buf.data();
}

TKtWriteStream::~TKtWriteStream()
{
    // An fd_ that is still open means Commit never finished. The temp file is removed and the old
    // settings file is left untouched.
    if (fd_ >= 0) {
        close(fd_);
        unlink(tempPath_.c_str());
    }
}

void TKtWriteStream::WriteBytes(const void* data, size_t size)
{
    // Nothing reaches the disk until Commit.
    buffer_.append(static_cast<const char*>(data), size);
}

void TKtWriteStream::WriteText(std::string_view text)
{
    std::string digits = ScrambleText(text);
    // The length prefix is 16 bits, so the digits are cut to 65535. An odd cut leaves half a byte,
    // which UnscrambleText ignores.
    if (digits.size() > 65535)
        digits.resize(65535);
    std::string len;
    PutLE(len, static_cast<std::uint32_t>(digits.size()), 2);
    WriteBytes(len.data(), len.size());
    WriteBytes(digits.data(), digits.size());
}

void TKtWriteStream::WriteFontRecord(const QObject* widget)
{
    std::string rec;
    // With no widget or no font property, only a zero size is written. Both readers treat a zero
    // size as "no record follows".
    if (!widget || !widget->property("font").canConvert<QFont>()) {
        PutLE(rec, 0, 4);
        WriteBytes(rec.data(), rec.size());
        return;
    }
    PutLE(rec, kFontRecordSize, 4);
    QColor colour = widget->property("palette").value<QPalette>().color(QPalette::ButtonText);
    // The platform colour value is 0x00BBGGRR.
    PutLE(rec, static_cast<std::uint32_t>(colour.red() | (colour.green() << 8) | (colour.blue() << 16)), 4);
    QFont f = widget->property("font").value<QFont>();
    std::string lf;
    // Point sizes are converted to pixels at 96 per 72 and rounded: 10 pt gives 13.33 + 0.5, which
    // truncates to 13 px.
    int px = f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(f.pointSizeF() * 96 / 72 + 0.5);
    PutLE(lf, static_cast<std::uint32_t>(-px), 4);  // lfHeight: character height
    PutLE(lf, 0, 4);                                // lfWidth
    PutLE(lf, 0, 4);                                // lfEscapement
    PutLE(lf, 0, 4);                                // lfOrientation
    PutLE(lf, f.bold() ? 700 : 400, 4);             // lfWeight
    lf += static_cast<char>(f.italic() ? 1 : 0);
    lf += static_cast<char>(f.underline() ? 1 : 0);
    lf += static_cast<char>(f.strikeOut() ? 1 : 0);
    lf += static_cast<char>(1);  // default character set
    lf.append(4, '\0');          // precisions, quality, pitch and family
    // The face is cut to 31 bytes and padded with NULs to 32, so it always ends in a NUL.
    std::string face = f.family().toStdString().substr(0, 31);
    face.resize(32, '\0');
    lf += face;
    rec += lf;
    WriteBytes(rec.data(), rec.size());
}

void TKtWriteStream::Commit()
{
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    // write may write only part of the buffer, so the loop continues from where it stopped. A
    // write that returns zero is reported as ENOSPC.
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw pdf::Error("Cannot write file \"" + path_ + "\". " + std::strerror(n < 0 ? errno : ENOSPC));
        p += n;
        left -= static_cast<size_t>(n);
    }
    // fsync runs before the rename so that the file moved into place already holds its data. fd_
    // is set to -1 first so the destructor does not close it again.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        unlink(tempPath_.c_str());
        throw pdf::Error("Cannot write file \"" + path_ + "\". " + std::strerror(errno));
    }
    fd_ = -1;
    // Replaces the old file whatever its permission bits.
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        unlink(tempPath_.c_str());
        throw pdf::Error("Cannot create file \"" + path_ + "\". " + std::strerror(e));
    }
}

void TKtSaveSet::WritePropertyEntry(const std::string& name, const std::string& key, const std::string& value)
{
    // The value may itself contain commas, because readers split only at the first two.
    WriteText(name + "," + key + "," + value);
}

void TKtSaveSet::SaveComponent(QObject& component)
{
    std::optional<TSavedProperty> saved = SavedPropertyOf(component);
    if (!saved)
        return;
    // A component without a saved property writes nothing.
    WritePropertyEntry(Name(component), saved->key, ValueText(component.property(saved->property.c_str())));
}

std::map<std::string, std::string> SavedValues(const QObject& window)
{
    std::map<std::string, std::string> values;
    // This picks the same property as SaveComponent, so the map matches what a save writes. A
    // later component with the same name overwrites an earlier one.
    for (const QObject* o : WindowComponents(window))
        if (std::optional<TSavedProperty> saved = SavedPropertyOf(*o))
            values[Name(*o)] = ValueText(o->property(saved->property.c_str()));
    return values;
}

void TKtSaveSet::SaveButtonFonts(QObject& window)
{
    for (QObject* o : WindowComponents(window)) {
        // Only tagged buttons are saved. Each one's name record comes just before its font record.
        if (o->inherits("QAbstractButton") && o->property("tag").toInt() == kFontTag) {
            WriteText(Name(*o));
            WriteFontRecord(o);
        }
    }
}

void TKtSaveSet::SaveControl(QObject& control)
{
    std::vector<QObject*> items;
    // A control that has a parent saves only its direct, named widget children; a top-level window
    // saves all its components in design order. Button fonts are always gathered from all of the
    // control's components.
    if (control.parent()) {
        for (QObject* o : control.children())
            if (o->isWidgetType() && !o->objectName().isEmpty())
                items.push_back(o);
    } else {
        items = WindowComponents(control);
    }
    for (QObject* o : items)
        SaveComponent(*o);
    WriteText(kBlockMark);
    SaveButtonFonts(control);
    WriteText(kBlockMark);
}

TKtAppSaveSet::TKtAppSaveSet(const std::string& path, const std::vector<QObject*>& windows) : TKtSaveSet(path)
{
    // Unnamed windows are skipped because the reader finds windows by name. Commit runs only after
    // the end mark is written.
    for (QObject* w : windows) {
        if (!w || w->objectName().isEmpty())
            continue;
        WriteText(kWindowMark);
        WriteText(Name(*w));
        SaveControl(*w);
    }
    WriteText(kEndMark);
    Commit();
}

// ---- reading --------------------------------------------------------------------

TKtReadStream::TKtReadStream(const std::string& path) : data_(ReadWholeFile(path)) {}

TKtReadStream::TKtReadStream(FromBytes, std::string bytes) : data_(std::move(bytes)) {}

void TKtReadStream::ReadBytes(void* out, size_t size)
{
    // Comparing against the remaining size avoids overflow in pos_ + size, and pos_ never passes
    // the end of the data.
    if (size > data_.size() - pos_)
        throw pdf::Error("The settings file ends in the middle of a record");
    std::memcpy(out, data_.data() + pos_, size);
    pos_ += size;
}

std::string TKtReadStream::ReadText()
{
    unsigned char len[2];
    ReadBytes(len, 2);
    size_t n = GetLE(len, 2);
    if (n > data_.size() - pos_)
        throw pdf::Error("The settings file ends in the middle of a record");
    std::string_view digits(data_.data() + pos_, n);
    pos_ += n;
    return UnscrambleText(digits);
}

void TKtGetSet::ApplyPropertyEntry(QObject& window, const std::string& entry)
{
    // An entry without two commas is ignored. For example, "edtName,Text,a,b" gives name edtName,
    // key Text and value "a,b".
    size_t c1 = entry.find(',');
    if (c1 == std::string::npos)
        return;
    std::string name = entry.substr(0, c1);
    std::string rest = entry.substr(c1 + 1);
    size_t c2 = rest.find(',');
    if (c2 == std::string::npos)
        return;
    std::string key = rest.substr(0, c2);
    std::string value = rest.substr(c2 + 1);
    // The name is looked up first among the window's named components, then among its direct
    // children. An unknown name is skipped, so entries for components that no longer exist do not
    // stop loading.
    QObject* target = FindByName(WindowComponents(window), name);
    if (!target) {
        std::vector<QObject*> direct;
        for (QObject* o : window.children())
            direct.push_back(o);
        target = FindByName(direct, name);
    }
    if (!target)
        return;
    std::optional<QMetaProperty> prop = ResolveProperty(*target, key);
    // On a component that was found, an unknown or read-only key throws, which ends the load of
    // everything after it.
    if (!prop || !prop->isWritable())
        throw pdf::Error("Property " + key + " does not exist");
    if (!prop->write(target, ParseValue(*prop, value)))
        throw pdf::Error("Invalid property value '" + value + "' for " + key);
}

void TKtGetSet::ReadFontRecord(QObject* widget)
{
    unsigned char s[4];
    ReadBytes(s, 4);
    std::uint32_t size = GetLE(s, 4);
    // A zero size means nothing follows. Any size other than 0 or 60 throws.
    if (size == 0)
        return;
    if (size != static_cast<std::uint32_t>(kFontRecordSize))
        throw pdf::Error("The settings file holds a damaged font record");
    unsigned char colour[4];
    unsigned char lf[kFontRecordSize];
    // Both parts are read before the widget is checked, so the position moves past this record
    // even when the widget cannot take a font.
    ReadBytes(colour, 4);
    ReadBytes(lf, sizeof lf);
    if (!widget || !widget->property("font").canConvert<QFont>())
        return;
    std::uint32_t c = GetLE(colour, 4);
    // The offsets follow the writer's layout: height at 0, weight at 16, flags at 20 to 22, face
    // at 28.
    std::int32_t height = static_cast<std::int32_t>(GetLE(lf, 4));
    std::int32_t weight = static_cast<std::int32_t>(GetLE(lf + 16, 4));
    // The buffer holds 33 zeroed bytes, so the copied 32-byte face is always NUL-terminated.
    char face[33] = {};
    std::memcpy(face, lf + 28, 32);
    QFont f = widget->property("font").value<QFont>();
    if (face[0])
        f.setFamily(QString::fromLocal8Bit(face));
    // A zero height, or one of 1000 or more in either sign, leaves the current size. The sign is
    // dropped because the writer stores the height negated.
    if (height != 0 && height > -1000 && height < 1000)
        f.setPixelSize(height < 0 ? -height : height);
    // Weights of 600 and above count as bold; the writer writes only 400 or 700.
    f.setBold(weight >= 600);
    f.setItalic(lf[20] != 0);
    f.setUnderline(lf[21] != 0);
    f.setStrikeOut(lf[22] != 0);
    widget->setProperty("font", f);
    QPalette pal = widget->property("palette").value<QPalette>();
    // The colour bytes are unpacked in the order the writer packed them, red in the low byte.
    pal.setColor(QPalette::ButtonText, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    widget->setProperty("palette", pal);
}

void TKtGetSet::LoadButtonFonts(QObject& window)
{
    std::vector<QObject*> components = WindowComponents(window);
    std::string line = ReadText();
    // Name and font pairs run until a line starting with "---". A name not among the components
    // returns at once.
    while (!StartsWith(line, "---")) {
        QObject* o = FindByName(components, line);
        if (!o)
            return;
        ReadFontRecord(o);
        line = ReadText();
    }
}

void TKtGetSet::LoadControl(QObject& window)
{
    std::string line = ReadText();
    // Property entries run until the block mark. LoadButtonFonts then reads the second block, so
    // both must follow in this order.
    while (!StartsWith(line, "---")) {
        ApplyPropertyEntry(window, line);
        line = ReadText();
    }
    LoadButtonFonts(window);
}

void TKtGetSet::LoadAll(const std::vector<QObject*>& windows)
{
    std::string line = ReadText();
    for (;;) {
        // The end mark, or a window name that matches none of the windows, stops loading; values
        // already applied to earlier windows stay. The window mark is skipped when present. If
        // several windows match, the last one in the list is used.
        if (StartsWith(line, "|||"))
            return;
        if (StartsWith(line, "***"))
            line = ReadText();
        QObject* window = nullptr;
        for (QObject* w : windows)
            if (w && IEquals(Name(*w), line))
                window = w;
        if (!window)
            return;
        LoadControl(*window);
        // After LoadControl has read both blocks, the next record is a window mark or the end
        // mark.
        line = ReadText();
    }
}

namespace {
// Without a file the reader sees only the end mark, so nothing changes.
std::string ReadIfExists(const std::string& path)
{
    struct stat st;
    // A missing path gives a stream holding one record, the scrambled end mark, so LoadAll returns
    // at once. A path that exists goes through ReadWholeFile and its checks.
    if (lstat(path.c_str(), &st) == 0)
        return ReadWholeFile(path);
    std::string digits = ScrambleText(kEndMark);
    std::string r;
    PutLE(r, static_cast<std::uint32_t>(digits.size()), 2);
    return r + digits;
}
}  // namespace

TKtAppGetSet::TKtAppGetSet(const std::string& path, const std::vector<QObject*>& windows)
    : TKtGetSet(FromBytes {}, ReadIfExists(path))
{
    LoadAll(windows);
}

namespace {

// Unlike LoadAll, this reader throws unless a window mark starts each window. It reads every
// window through, skipping font records by their size field.
class TEntryReader : public TKtReadStream {
public:
    using TKtReadStream::TKtReadStream;

    std::map<std::string, std::string> Read(const std::string& wanted)
    {
        std::map<std::string, std::string> found;
        std::string line = ReadText();
        for (;;) {
            if (StartsWith(line, "|||"))
                return found;
            if (!StartsWith(line, "***"))
                throw pdf::Error("This is not a settings file");
            const std::string window = ReadText();
            // Windows are matched with case ignored. If the wanted window appears twice, its later
            // entries overwrite the earlier ones.
            const bool mine = IEquals(window, wanted);
            for (line = ReadText(); !StartsWith(line, "---"); line = ReadText()) {
                // The second comma is searched for after the first, and c2 stays npos when there
                // is no first comma, so the line is skipped. For example, "a,Text,x,y" gives
                // found["a"] = "x,y"; the key is dropped.
                const size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
                if (mine && c2 != std::string::npos)
                    found[line.substr(0, c1)] = line.substr(c2 + 1);
            }
            // The fonts of buttons: a name and its record each.
            for (line = ReadText(); !StartsWith(line, "---"); line = ReadText()) {
                unsigned char size[4];
                ReadBytes(size, 4);
                const std::uint32_t n = GetLE(size, 4);
                if (n != 0 && n != static_cast<std::uint32_t>(kFontRecordSize))
                    throw pdf::Error("The settings file holds a damaged font record");
                if (n != 0) {
                    // This skips 4 colour bytes plus the 60-byte record.
                    std::string skip(4 + kFontRecordSize, '\0');
                    ReadBytes(skip.data(), skip.size());
                }
            }
            line = ReadText();
        }
    }
};

}  // namespace

// Throws pdf::Error when the file cannot be read, is refused by ReadWholeFile, or does not follow
// the record layout.
std::map<std::string, std::string> ReadSettingsEntries(const std::string& path, const std::string& window)
{
    TEntryReader reader(path);
    return reader.Read(window);
}

std::map<std::string, std::string> ReadSettingsEntriesFromBytes(std::string bytes, const std::string& window)
{
    TEntryReader reader(TKtReadStream::FromBytes {}, std::move(bytes));
    return reader.Read(window);
}

void LoadSettingsFromBytes(std::string bytes, const std::vector<QObject*>& windows)
{
    // Applies the records like TKtAppGetSet but from given bytes. Errors reach the caller as
    // pdf::Error.
    TKtGetSet reader(TKtReadStream::FromBytes {}, std::move(bytes));
    reader.LoadAll(windows);
}

}  // namespace zandrel
