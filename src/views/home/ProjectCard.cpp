#include "views/home/ProjectCard.h"

#include <filesystem>
#include <system_error>

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "core/platform/base/QtFileName.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/notify/FileManager.h"
#include "session/document/ProjectPackage.h"
#include "views/home/RelativeDate.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"
#include "views/ui/PlainText.h"

namespace tremvalo {

namespace {

constexpr qreal kCaptionInset = 10;
constexpr qreal kCaptionBottom = 8;
constexpr int kPlaceholderSymbolSize = 28;

const QString kOpen = QStringLiteral("Відкрити");
const QString kReveal = QStringLiteral("Показати у файловому менеджері");
const QString kRemove = QStringLiteral("Прибрати з нещодавніх");
const QString kDelete = QStringLiteral("Видалити проєкт");

QString localPath(const std::string& fileURL) {
  const std::optional<std::string> path = fileurl::toPath(fileURL);
  QString text = filename::qtText(path.value_or(std::string()));
  while (text.size() > 1 && text.endsWith('/')) text.chop(1);
  return text;
}

void paintPictureArea(QPainter& p, const QRectF& card) {
  p.fillRect(card, AppTheme::Background::placeholder());
}

void paintCentredSymbol(QPainter& p, const QString& name, const QRectF& area, const QColor& color, int size,
                        QFont::Weight weight) {
  symbols::paint(p, name, QRectF(area.center().x() - size / 2.0, area.center().y() - size / 2.0, size, size), color,
                 size, weight);
}

// Fills `area` with the image, cropped to keep its aspect.
void paintFilled(QPainter& p, const QImage& image, const QRectF& area) {
  const QSizeF scaled = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
  const QRectF target(area.center().x() - scaled.width() / 2, area.center().y() - scaled.height() / 2, scaled.width(),
                      scaled.height());
  p.drawImage(target, image);
}

void paintCaption(QPainter& p, const QRectF& card, const QString& title, const QColor& titleColor,
                  const QString& detail) {
  const QFont titleFont = AppTheme::systemFont(12);
  const QFont detailFont = AppTheme::systemFont(10);
  const qreal titleHeight = QFontMetricsF(titleFont).height();
  const qreal detailHeight = detail.isEmpty() ? 0 : QFontMetricsF(detailFont).height() + 2;
  const qreal width = card.width() - 2 * kCaptionInset;
  const QRectF titleRect(kCaptionInset, card.bottom() - kCaptionBottom - detailHeight - titleHeight, width, titleHeight);
  p.setFont(titleFont);
  p.setPen(titleColor);
  p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, width));
  if (detail.isEmpty()) return;
  p.setFont(detailFont);
  p.setPen(QColor(255, 255, 255, 89));
  p.drawText(QRectF(kCaptionInset, titleRect.bottom() + 2, width, detailHeight - 2), Qt::AlignLeft | Qt::AlignVCenter,
             detail);
}

}  // namespace

// ---- ProjectCard ----

ProjectCard::ProjectCard(ProjectEntry entry, Action onOpen, Action onRemove, QWidget* parent)
    : HomeTile(parent), entry_(std::move(entry)), onOpen_(std::move(onOpen)), onRemove_(std::move(onRemove)) {
  connect(this, &HomeTile::clicked, this, [this] {
    if (isPresent()) open();
  });
  setToolTip(ui::plainToolTip(projectName()));
  loadThumbnail();
}

void ProjectCard::setEntry(ProjectEntry entry) {
  const bool reload = entry.lastOpenedDate != entry_.lastOpenedDate;
  entry_ = std::move(entry);
  setToolTip(ui::plainToolTip(projectName()));
  if (reload) loadThumbnail();
  update();
}

QUrl ProjectCard::packageURL() const { return QUrl::fromLocalFile(localPath(entry_.url)); }

QString ProjectCard::projectName() const { return QFileInfo(localPath(entry_.url)).completeBaseName(); }

bool ProjectCard::isPresent() const {
  const std::optional<std::string> path = fileurl::toPath(entry_.url);
  std::error_code error;
  return path && !path->empty() && std::filesystem::exists(*path, error);
}

QString ProjectCard::dateCaption(const QDateTime& now) const {
  const auto created = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(refdate::toUnix(entry_.createdDate) * 1000));
  return relativeDateText(created, now);
}

QStringList ProjectCard::menuTitles() const {
  if (isPresent()) return {kOpen, kReveal, QString(), kRemove, kDelete};
  return {kRemove, kDelete};
}

void ProjectCard::open() {
  if (onOpen_) onOpen_(packageURL());
}

void ProjectCard::reveal() { FileManager::reveal(localPath(entry_.url)); }

void ProjectCard::remove() {
  if (onRemove_) onRemove_(packageURL());
}

void ProjectCard::confirmDelete() {
  QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("Видалити «%1»?").arg(projectName()),
                  QMessageBox::NoButton, window());
  box.setInformativeText(QStringLiteral("Проєкт буде переміщено в Смітник."));
  box.addButton(QStringLiteral("Скасувати"), QMessageBox::RejectRole);
  QPushButton* destroy = box.addButton(QStringLiteral("Видалити"), QMessageBox::DestructiveRole);
  box.exec();
  if (box.clickedButton() == destroy) ProjectRegistry::shared().deleteProject(entry_.url);
}

void ProjectCard::loadThumbnail() {
  thumbnail_.reset();
  const uint64_t load = ++thumbnailLoad_;
  const std::string file =
      filename::bytesOf(localPath(entry_.url) + '/' + QString::fromLatin1(package::kThumbnailFileName));
  auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
  connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, [this, watcher, load] {
    watcher->deleteLater();
    std::optional<QImage> image = watcher->result();
    if (load != thumbnailLoad_ || !image || image->isNull()) return;
    thumbnail_ = std::move(image);
    update();
    emit thumbnailLoaded();
  });
  watcher->setFuture(QtConcurrent::run([file] { return ImageEncoder::thumbnail(file, kThumbnailMaxPixels); }));
}

QRectF ProjectCard::deleteButtonRect() const {
  const QRectF card = cardRect();
  return QRectF(card.right() - 8 - kDeleteButtonSize, card.top() + 8, kDeleteButtonSize, kDeleteButtonSize);
}

void ProjectCard::paintCard(QPainter& p, const QRectF& card) {
  const bool present = isPresent();
  paintPictureArea(p, card);
  if (thumbnail_)
    paintFilled(p, *thumbnail_, card);
  else
    paintCentredSymbol(p, QStringLiteral("film"), card, AppTheme::Text::muted(), kPlaceholderSymbolSize,
                       AppTheme::FontWeight::light);
  if (!present) {
    p.fillRect(card, QColor(0, 0, 0, 153));
    const QFont font = AppTheme::systemFont(10, AppTheme::FontWeight::medium);
    const qreal textHeight = QFontMetricsF(font).height();
    const qreal top = card.center().y() - (22 + 4 + textHeight) / 2;
    symbols::paint(p, QStringLiteral("questionmark.folder"), QRectF(card.center().x() - 11, top, 22, 22),
                   AppTheme::Text::tertiary(), 22);
    p.setFont(font);
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QRectF(card.left(), top + 26, card.width(), textHeight), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Файл відсутній"));
  }
  paintTileShade(p, card);
  paintCaption(p, card, projectName(), present ? QColor(Qt::white) : AppTheme::Text::muted(), dateCaption());
}

void ProjectCard::paintAbove(QPainter& p, const QRectF&) {
  if (!isHovered()) return;
  const QRectF button = deleteButtonRect().translated(-cardRect().topLeft());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 60, 200));
  p.drawEllipse(button);
  p.setBrush(QColor(255, 255, 255, 30));
  p.drawEllipse(button);
  paintCentredSymbol(p, QStringLiteral("trash.fill"), button, QColor(255, 69, 58), 12, AppTheme::FontWeight::semibold);
}

void ProjectCard::mouseReleaseEvent(QMouseEvent* event) {
  if (isHovered() && event->button() == Qt::LeftButton && deleteButtonRect().contains(event->position())) {
    confirmDelete();
    return;
  }
  HomeTile::mouseReleaseEvent(event);
}

void ProjectCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  if (isPresent()) {
    connect(menu.addAction(kOpen), &QAction::triggered, this, &ProjectCard::open);
    connect(menu.addAction(kReveal), &QAction::triggered, this, &ProjectCard::reveal);
    menu.addSeparator();
  }
  connect(menu.addAction(kRemove), &QAction::triggered, this, &ProjectCard::remove);
  connect(menu.addAction(kDelete), &QAction::triggered, this, &ProjectCard::confirmDelete);
  menu.exec(event->globalPos());
}

// ---- NewProjectCard ----

NewProjectCard::NewProjectCard(std::function<void()> action, QWidget* parent) : HomeTile(parent) {
  connect(this, &HomeTile::clicked, this, [action] {
    if (action) action();
  });
}

void NewProjectCard::paintCard(QPainter& p, const QRectF& card) {
  paintPictureArea(p, card);
  paintCentredSymbol(p, QStringLiteral("plus"), card, AppTheme::Text::muted(), kPlaceholderSymbolSize,
                     AppTheme::FontWeight::light);
  paintTileShade(p, card);
  paintCaption(p, card, QStringLiteral("Без назви"), Qt::white, QString());
}

}  // namespace tremvalo
