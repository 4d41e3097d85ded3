// libFuzzer target: the settings reader applied to a window-like object
// tree with text, number and flag properties.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QObject>
#include <QTimer>

#include "app/core/settings.h"
#include "pdf/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QObject window;
    window.setObjectName("Frmwordtopdf");
    QTimer timer(&window);
    timer.setObjectName("edtpic");  // int "interval", bool "singleShot"
    QObject child(&window);
    child.setObjectName("rgpage");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        zandrel::LoadSettingsFromBytes(bytes, {&window});
    } catch (const pdf::Error&) {
    }
    // The command line's reading of the same file, without any window.
    try {
        zandrel::ReadSettingsEntriesFromBytes(bytes, "frmwordtopdf");
    } catch (const pdf::Error&) {
    }
    return 0;
}
