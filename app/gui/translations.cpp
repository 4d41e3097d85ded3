#include "app/gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zandrel {

namespace {

// The Chinese messages the layers below the window hand to its boxes and
// progress window. They are written there as plain text (those layers
// know no Qt); listed here, lupdate keeps them in zandrel_en.ts.
const char* const kMessages[] = {
    // Progress and its stop question.
    QT_TRANSLATE_NOOP("Messages", "进度"),
    QT_TRANSLATE_NOOP("Messages", "你确定终止吗"),
    QT_TRANSLATE_NOOP("Messages", "终止"),
    QT_TRANSLATE_NOOP("Messages", "正在扫描"),
    QT_TRANSLATE_NOOP("Messages", "正在导出Pdf"),
    // Request checks.
    QT_TRANSLATE_NOOP("Messages", "word文档文件不能为空"),
    QT_TRANSLATE_NOOP("Messages", "ppt文档文件不能为空"),
    QT_TRANSLATE_NOOP("Messages", "%s文档文件不存在"),
    QT_TRANSLATE_NOOP("Messages", "图片文件不能为空"),
    QT_TRANSLATE_NOOP("Messages", "%s图片文件不存在"),
    QT_TRANSLATE_NOOP("Messages", "pdf文档文件不能为空"),
    QT_TRANSLATE_NOOP("Messages", "%s源文件与输出的pdf文件相同,不能覆盖"),
    QT_TRANSLATE_NOOP("Messages", "%s文件已存在是否删除"),
    QT_TRANSLATE_NOOP("Messages", "%s文档文件已存在,无法删除"),
    QT_TRANSLATE_NOOP("Messages", "%s是文件夹,不是文件"),
    QT_TRANSLATE_NOOP("Messages", "%s不是普通文件,不能替换"),
    // The Word guard.
    QT_TRANSLATE_NOOP("Messages", "word已运行,请自己保存文件，关闭word"),
    QT_TRANSLATE_NOOP("Messages", "word已运行,是否需要程序管理关闭word"),
    // The window's own error texts and the shell's failures.
    QT_TRANSLATE_NOOP("Messages", "本版本尚不能进行word转pdf"),
    QT_TRANSLATE_NOOP("Messages", "本版本尚不能进行ppt转pdf"),
    QT_TRANSLATE_NOOP("Messages", "文档受密码保护,请输入密码"),
    QT_TRANSLATE_NOOP("Messages", "密码"),
    QT_TRANSLATE_NOOP("Messages", "转换失败的文件:%s"),
    QT_TRANSLATE_NOOP("Messages", "页码范围: %s"),
    QT_TRANSLATE_NOOP("Messages", "打开文件%s"),
    QT_TRANSLATE_NOOP("Messages", "操作系统内存资源不足！"),
    QT_TRANSLATE_NOOP("Messages", "文件找不到！"),
    QT_TRANSLATE_NOOP("Messages", "路径找不到！"),
    QT_TRANSLATE_NOOP("Messages", "文件执行格式错误，不能打开！"),
    QT_TRANSLATE_NOOP("Messages", "文件名错误！"),
    QT_TRANSLATE_NOOP("Messages", "文件运行错误！"),
};

// The language of the messages, as the translations installed last say.
TLanguage gMessageLanguage = TLanguage::Source;

}  // namespace

TTranslations::TTranslations(const std::string& tag) : chinese_(IsChineseTag(tag)), previous_(gMessageLanguage)
{
    gMessageLanguage = Language();
    auto load = [this](auto&& loader) {
        auto t = std::make_unique<QTranslator>();
        if (loader(*t) && QCoreApplication::installTranslator(t.get()))
            translators_.push_back(std::move(t));
    };
    if (chinese_) {
        // Traditional characters for Taiwan and Hong Kong, simplified
        // otherwise; the window's own texts are the simplified sources.
        const bool traditional = tag.starts_with("zh_TW") || tag.starts_with("zh_HK");
        const QString name = traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
        load([&](QTranslator& t) { return t.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)); });
    } else {
        load([](QTranslator& t) { return t.load(QStringLiteral(":/i18n/zandrel_en.qm")); });
    }
}

TTranslations::~TTranslations()
{
    for (auto& t : translators_)
        QCoreApplication::removeTranslator(t.get());
    gMessageLanguage = previous_;
}

QString TrMessage(const std::string& text)
{
    return QString::fromStdString(TranslateMessage(text, gMessageLanguage));
}

std::vector<std::string> MessageSources()
{
    return {std::begin(kMessages), std::end(kMessages)};
}

}  // namespace zandrel
