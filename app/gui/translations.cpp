#include "app/gui/translations.h"

#include <cstdlib>
#include <string_view>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zandrel {

namespace {

// The messages the layers below the window hand to its boxes and progress
// window. They are written there as plain text (those layers know no Qt);
// listing them here puts them in the catalogue.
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

const char* Env(const char* name)
{
    return std::getenv(name);
}

bool Set(const char* v)
{
    return v && *v;
}

QString Translate(const char* source)
{
    return QCoreApplication::translate("Messages", source);
}

QString FromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The message for text when it was made from source; empty otherwise.
QString Match(std::string_view text, const char* sourceText)
{
    std::string_view source(sourceText);
    size_t at = source.find("%s");
    if (at == std::string_view::npos)
        return text == source ? Translate(sourceText) : QString();
    std::string_view prefix = source.substr(0, at), suffix = source.substr(at + 2);
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
        return QString();
    QString name = FromUtf8(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
    // One pass over the pattern: a "%s" inside the name stays as it is.
    return Translate(sourceText).replace(QStringLiteral("%s"), name);
}

}  // namespace

std::string LanguageTagOf(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    const char* locale = Set(lcAll) ? lcAll : Set(lcMessages) ? lcMessages : Set(lang) ? lang : nullptr;
    if (!locale)
        return "";
    std::string_view l(locale);
    // The "C" locale turns LANGUAGE off, as it does for gettext.
    if (l == "C" || l == "POSIX" || l.starts_with("C."))
        return "";
    if (Set(language)) {
        std::string_view list(language);
        while (!list.empty()) {
            size_t colon = list.find(':');
            std::string_view first = list.substr(0, colon);
            if (!first.empty())
                return std::string(first);
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    return std::string(l);
}

std::string SessionLanguageTag()
{
    return LanguageTagOf(Env("LANGUAGE"), Env("LC_ALL"), Env("LC_MESSAGES"), Env("LANG"));
}

bool IsChineseTag(const std::string& tag)
{
    return tag.starts_with("zh");
}

TTranslations::TTranslations(const std::string& tag) : chinese_(IsChineseTag(tag))
{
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
}

QString TrMessage(const std::string& text)
{
    std::string_view t(text);
    for (const char* source : kMessages) {
        if (QString m = Match(t, source); !m.isEmpty())
            return m;
        // The error box's closing "." stays outside the catalogue.
        if (t.ends_with('.'))
            if (QString m = Match(t.substr(0, t.size() - 1), source); !m.isEmpty())
                return m + QLatin1Char('.');
    }
    return FromUtf8(t);
}

std::vector<std::string> MessageSources()
{
    return {std::begin(kMessages), std::end(kMessages)};
}

}  // namespace zandrel
