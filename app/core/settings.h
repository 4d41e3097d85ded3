// The form settings file: per window and per named component, the one
// property the component offers for saving, as scrambled text records.
//
// Record formats (no header):
//   text record: uint16 LE length L, then L digits: each plain byte XOR the
//                key byte (restarting per record), as two upper-case hex
//                digits; at most 65535 digits are kept.
//   font record: int32 S (60 or 0), then when S is 60: uint32 colour and a
//                60-byte logical font record (8-bit face name).
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace zandrel {

inline constexpr std::array<std::uint8_t, 8> SettingsKey = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x27, 0x84, 0x6B};

inline constexpr const char* kWindowMark = "****************************";  // 28
inline constexpr const char* kBlockMark = "------------------";             // 18
inline constexpr const char* kEndMark = "|||||||||||||||||||||";            // 21

std::string ScrambleText(std::string_view text);
// Stops at the first pair that is not hexadecimal; an odd last digit is
// ignored.
std::string UnscrambleText(std::string_view digits);

// The property a component saves: its key in the file and the Qt property
// behind it. Nothing for components without one.
struct TSavedProperty {
    std::string key;
    std::string property;
};
std::optional<TSavedProperty> SavedPropertyOf(const QObject& component);

// The named components of a window in design (creation) order, without
// the parts Qt names inside its widgets. A window
// whose children may change places (the pages of a stack as they are
// shown) calls KeepDesignOrder once it is built, which records the order.
// Called again, it places the components made since after the others, so
// that components added to a window follow the older ones in the file.
void KeepDesignOrder(QObject& window);
std::vector<QObject*> WindowComponents(const QObject& window);

// The values the file keeps for the named components of window, by name,
// as written there ("True"/"False", numbers, texts).
std::map<std::string, std::string> SavedValues(const QObject& window);

// ---- writing ----------------------------------------------------------------

class TKtWriteStream {
public:
    // Writes into a private file beside path; Commit puts it in place, so a
    // failed save never loses the previous file.
    explicit TKtWriteStream(const std::string& path);
    ~TKtWriteStream();
    TKtWriteStream(const TKtWriteStream&) = delete;
    TKtWriteStream& operator=(const TKtWriteStream&) = delete;

    void WriteText(std::string_view text);
    // A font record of the widget's font and text colour; nullptr writes
    // the record of an unreadable font (S = 0).
    void WriteFontRecord(const QObject* widget);
    void Commit();

protected:
    void WriteBytes(const void* data, size_t size);

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    std::string buffer_;
};

class TKtSaveSet : public TKtWriteStream {
public:
    using TKtWriteStream::TKtWriteStream;
    void SaveControl(QObject& control);
    void SaveComponent(QObject& component);
    void WritePropertyEntry(const std::string& name, const std::string& key, const std::string& value);
    void SaveButtonFonts(QObject& window);
};

class TKtAppSaveSet : public TKtSaveSet {
public:
    // Writes the whole file for the windows (each with an objectName).
    TKtAppSaveSet(const std::string& path, const std::vector<QObject*>& windows);
};

// ---- reading ----------------------------------------------------------------

class TKtReadStream {
public:
    // Reads the file whole; a file larger than a settings file can be is an
    // error.
    explicit TKtReadStream(const std::string& path);
    struct FromBytes {};
    TKtReadStream(FromBytes, std::string bytes);
    virtual ~TKtReadStream() = default;

    // Throws pdf::Error when the data ends inside the record.
    std::string ReadText();

protected:
    void ReadBytes(void* out, size_t size);

private:
    std::string data_;
    size_t pos_ = 0;
};

class TKtGetSet : public TKtReadStream {
public:
    using TKtReadStream::TKtReadStream;
    void LoadControl(QObject& window);
    void ApplyPropertyEntry(QObject& window, const std::string& entry);
    void LoadButtonFonts(QObject& window);
    void ReadFontRecord(QObject* widget);
    // Reads the records and applies them to the windows found by name.
    void LoadAll(const std::vector<QObject*>& windows);
};

class TKtAppGetSet : public TKtGetSet {
public:
    // Does nothing when no file exists at path.
    TKtAppGetSet(const std::string& path, const std::vector<QObject*>& windows);
};

// The saved values of one window's components, by component name, read
// without any window: for the command line, which takes the marks of a
// settings file. Throws pdf::Error for a file that cannot be read or is not
// a settings file.
std::map<std::string, std::string> ReadSettingsEntries(const std::string& path, const std::string& window);
std::map<std::string, std::string> ReadSettingsEntriesFromBytes(std::string bytes, const std::string& window);

// Loads settings from bytes (used by the fuzzer and tests).
void LoadSettingsFromBytes(std::string bytes, const std::vector<QObject*>& windows);

}  // namespace zandrel
