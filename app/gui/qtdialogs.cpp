#include "app/gui/qtdialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include "app/gui/translations.h"

namespace zandrel {

namespace {
QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

QWidget* TQtDialogs::Parent() const
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : owner_;
}

QString QtFilter(const std::string& filter)
{
    QStringList parts = Q(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

bool TQtDialogs::AskOkCancel(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::Question, TrMessage(caption), TrMessage(text), QMessageBox::Ok | QMessageBox::Cancel, Parent());
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void TQtDialogs::ShowInfo(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::Information, TrMessage(caption), TrMessage(text), QMessageBox::Ok, Parent());
    box.exec();
}

void TQtDialogs::ShowError(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::Critical, TrMessage(caption), TrMessage(text), QMessageBox::Ok, Parent());
    box.exec();
}

std::optional<std::string> TQtDialogs::OpenFileName(const std::string& filter, const std::string& proposed)
{
    QString f = QFileDialog::getOpenFileName(Parent(), QString(), Q(proposed), QtFilter(filter));
    if (f.isEmpty())
        return std::nullopt;
    return f.toStdString();
}

std::optional<std::string> TQtDialogs::SaveFileName(const std::string& filter, const std::string& proposed)
{
    // The request check asks before an existing file is replaced.
    QString f = QFileDialog::getSaveFileName(Parent(), QString(), Q(proposed), QtFilter(filter), nullptr,
                                             QFileDialog::DontConfirmOverwrite);
    if (f.isEmpty())
        return std::nullopt;
    return f.toStdString();
}

std::vector<std::string> TQtDialogs::OpenFileNames(const std::string& filter, const std::string& proposed)
{
    std::vector<std::string> files;
    for (const QString& f : QFileDialog::getOpenFileNames(Parent(), QString(), Q(proposed), QtFilter(filter)))
        files.push_back(f.toStdString());
    return files;
}

std::optional<std::string> TQtDialogs::ChooseFolder(const std::string& proposed)
{
    QString d = QFileDialog::getExistingDirectory(Parent(), QString(), Q(proposed));
    if (d.isEmpty())
        return std::nullopt;
    return d.toStdString();
}

std::optional<std::string> TQtDialogs::ChooseColour(const std::string& current)
{
    const QColor colour = QColorDialog::getColor(QColor::fromString(Q(current)), Parent());
    if (!colour.isValid())
        return std::nullopt;
    return colour.name().toStdString();
}

std::optional<std::string> TQtDialogs::AskPassword(const std::string& text, const std::string& caption)
{
    bool ok = false;
    QString p = QInputDialog::getText(Parent(), TrMessage(caption), TrMessage(text), QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return p.toStdString();
}

}  // namespace zandrel
