#include "app/ProjectPanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

#include "project/ProjectStorage.h"

namespace tremvalo::ProjectPanels {

namespace {

const QString kPackageSuffix = QStringLiteral(".tremvalo");

QWidget* frontWindow() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->isWindow()) return window;
  return nullptr;
}

QString projectsFolder() { return QFile::decodeName(QByteArray::fromStdString(Project::storageDirectory())); }

void askProjectName(std::function<void(QString)> chosen) {
  auto* dialog = new QInputDialog(frontWindow());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("New Project"));
  dialog->setLabelText(QStringLiteral("Назва проєкту"));
  dialog->setTextValue(QString::fromLatin1(AppState::kDefaultProjectName));
  dialog->setOkButtonText(QStringLiteral("Створити"));
  dialog->setCancelButtonText(QStringLiteral("Скасувати"));
  QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [chosen](const QString& name) { chosen(name); });
  dialog->open();
}

void chooseProjectToOpen(std::function<void(QUrl)> chosen) {
  auto* dialog = new QFileDialog(frontWindow(), QStringLiteral("Open Project"), projectsFolder());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's own dialog, so a package folder can be taken as the choice.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("Проєкт Tremvalo (project.json)"));
  auto deliver = [chosen, guard = QPointer<QFileDialog>(dialog)](const QString& path) {
    const std::optional<QString> package = packageForSelection(path);
    if (!package) return false;
    if (guard) guard->close();
    chosen(QUrl::fromLocalFile(*package));
    return true;
  };
  QObject::connect(dialog, &QFileDialog::directoryEntered, dialog, deliver);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, deliver);
  dialog->open();
}

void showError(const QString& message) {
  QMessageBox::warning(frontWindow(), QStringLiteral("Tremvalo Studio"), message);
}

}  // namespace

std::optional<QString> packageForSelection(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir() && info.fileName().endsWith(kPackageSuffix)) return QDir::cleanPath(info.absoluteFilePath());
  if (info.isFile() && info.fileName() == QLatin1String("project.json")) {
    const QString folder = info.absolutePath();
    if (folder.endsWith(kPackageSuffix)) return QDir::cleanPath(folder);
  }
  return std::nullopt;
}

AppState::Prompts defaultPrompts() { return {askProjectName, chooseProjectToOpen, showError}; }

}  // namespace tremvalo::ProjectPanels
