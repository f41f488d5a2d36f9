/*
 * Builds the dialogs behind AppState's prompts and turns what the user picks into a file URL for
 * the callback. Packages are folders, so both file dialogs listen to directoryEntered as well as
 * fileSelected: stepping into a package counts as choosing it. packageForSelection() decides what
 * is a package. A cancelled dialog never calls back.
 */
#include "app/ProjectPanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include "project/ProjectStorage.h"

namespace tremvalo::ProjectPanels {

namespace {

const QString kPackageSuffix = QStringLiteral(".tremvalo");

// Falls back to the first visible top-level window when none is active; null leaves the dialog
// without a parent.
QWidget* frontWindow() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->isWindow()) return window;
  return nullptr;
}

QString projectsFolder() { return QFile::decodeName(QByteArray::fromStdString(Project::storageDirectory())); }

void chooseProjectToOpen(std::function<void(QUrl)> chosen) {
  auto* dialog = new QFileDialog(frontWindow(), QStringLiteral("Open Project"), projectsFolder());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's own dialog, so a package folder can be taken as the choice.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("Проєкт Tremvalo (project.json)"));
  auto deliver = [chosen, guard = QPointer<QFileDialog>(dialog)](const QString& path) {
    // Entering an ordinary folder gives no package, so the dialog stays open and browsing goes on.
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

}  // namespace

std::optional<QString> packageForSelection(const QString& path) {
  const QFileInfo info(path);
  // Both tests ask the disk, so a path that does not exist yields none. /p/Cut.tremvalo and
  // /p/Cut.tremvalo/project.json both give /p/Cut.tremvalo.
  if (info.isDir() && info.fileName().endsWith(kPackageSuffix)) return QDir::cleanPath(info.absoluteFilePath());
  if (info.isFile() && info.fileName() == QLatin1String("project.json")) {
    const QString folder = info.absolutePath();
    if (folder.endsWith(kPackageSuffix)) return QDir::cleanPath(folder);
  }
  return std::nullopt;
}

void choosePackageLocation(const QString& title, const QString& folder, const QString& name,
                           std::function<void(QUrl)> chosen) {
  auto* dialog = new QFileDialog(frontWindow(), title, folder);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's own dialog, so that entering a package can be taken as choosing
  // it; an existing package is explained by the caller, not replaced.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(QStringLiteral("Проєкт Tremvalo (*.tremvalo)"));
  dialog->selectFile(name);
  auto deliver = [chosen, guard = QPointer<QFileDialog>(dialog)](const QString& path) {
    // The dialog is closed before the callback runs; guard is null if it is already gone.
    if (guard) guard->close();
    chosen(QUrl::fromLocalFile(path));
  };
  QObject::connect(dialog, &QFileDialog::directoryEntered, dialog, [deliver](const QString& path) {
    if (const std::optional<QString> package = packageForSelection(path)) deliver(*package);
  });
  // The typed path goes on without packageForSelection(), which would refuse a new package because
  // its folder does not exist yet.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, deliver);
  dialog->open();
}

void showError(const QString& message) {
  QMessageBox::warning(frontWindow(), QStringLiteral("Tremvalo Studio"), message);
}

AppState::Prompts defaultPrompts() {
  // The braces fill Prompts by position: new project, open project, error.
  return {[](const QString& folder, const QString& name, std::function<void(QUrl)> chosen) {
            choosePackageLocation(QStringLiteral("New Project"), folder, name, std::move(chosen));
          },
          chooseProjectToOpen, showError};
}

}  // namespace tremvalo::ProjectPanels
