/*
 * Builds the storage settings and keeps the sizes they show in step with the disk. Measuring and
 * emptying run on pool threads, and coroutines bring the results back to the pane. follow() turns
 * the size fields and the clearing mark into label texts, enabled buttons and the hidden model
 * row, so code that changes one of those fields has to call it. The actions end in refresh(),
 * which measures all three sizes anew. The coroutines hold the pane through a QPointer and test it
 * after an await, since the pane may be destroyed in the meantime.
 */
#include "views/settings/StoragePane.h"

#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "core/platform/async/Async.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/search/models/VisualModelLoader.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"
#include "views/settings/StorageFolders.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

constexpr int64_t kGiB = int64_t(1) << 30;

struct Ceiling {
  const char* label;
  int gigabytes;
};
// The combo box is filled in this order and chooseCeiling() uses the box's index on this array, so
// the two must stay aligned. The unlimited choice carries 0 and is stored as 0 bytes.
constexpr Ceiling kCeilings[] = {{"4 ГБ", 4}, {"8 ГБ", 8}, {"20 ГБ", 20}, {"Без ліміту", 0}};

// One whole measurement, passed from the worker as a value so that the pane's fields are not
// written off the main thread.
struct Sizes {
  int64_t cache = 0;
  int64_t index = 0;
  int64_t model = 0;
};

// Blocks while it walks the trees one after another. It uses neither the pane nor a widget, so it
// may run on a pool thread and finish after the pane is gone.
Sizes measure() {
  return {storage::totalBytes(storage::cacheFolders()), storage::treeBytes(searchindex::embeddingDirectory()),
          storage::treeBytes(VisualModelLoader::modelsDirectory())};
}

// With home /home/u, the path /home/u/.cache/x becomes ~/.cache/x. A home of "/" is left alone, or
// /var would read "~var".
QString homeAbbreviated(const QString& path) {
  const QString home = QDir::homePath();
  if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home)) return QLatin1Char('~') + path.mid(home.size());
  return path;
}

CapsuleButton* smallButton(const QString& text) {
  return new CapsuleButton(text, {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small});
}

}  // namespace

// Steps of 1000 with one decimal: 1500000 bytes read as 1.5 MB, with the decimal sign and unit
// names of the default locale.
QString fileSizeText(int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Steps of 1024 without decimals: 17179869184 bytes read as 16 GB, the way memory sizes are
// usually quoted.
QString memorySizeText(int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeTraditionalFormat);
}

StoragePane::StoragePane(QWidget* parent) : QWidget(parent) {
  // The choices count whole units of 1073741824 bytes, so the limit is divided back: 8589934592
  // gives 8.
  cacheLimitGB_ = int(DiskCache::limitBytes() / kGiB);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  // The cache.
  auto* cacheRow = new QHBoxLayout;
  cacheRow->setSpacing(14);
  auto* cacheTexts = new QVBoxLayout;
  cacheTexts->setSpacing(4);
  cacheTexts->addWidget(settingsText(QStringLiteral("Кеш"), 13, AppTheme::Text::primary()));
  cacheTexts->addWidget(settingsText(
      QStringLiteral("Прев'ю, вейвформи, кадри плівки, транскрипти й оброблений звук. Чистити безпечно — перерахується "
                     "за потреби."),
      11, AppTheme::Text::tertiary(), true));
  auto* pathRow = new QHBoxLayout;
  pathRow->setContentsMargins(0, 4, 0, 0);
  pathRow->setSpacing(6);
  QLabel* path = settingsText(homeAbbreviated(QString::fromStdString(DiskCache::rootDirectory())), 10,
                              AppTheme::Text::tertiary());
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(10);
  path->setFont(mono);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathRow->addWidget(path);
  sizeLabel_ = settingsText(QString(), 10, AppTheme::Text::secondary());
  pathRow->addWidget(sizeLabel_);
  pathRow->addStretch(1);
  cacheTexts->addLayout(pathRow);
  cacheRow->addLayout(cacheTexts, 1);
  clearButton_ = smallButton(QStringLiteral("Очистити кеш"));
  connect(clearButton_, &QAbstractButton::clicked, this, &StoragePane::clear);
  cacheRow->addWidget(clearButton_, 0, Qt::AlignTop);
  layout->addLayout(cacheRow);

  // The ceiling.
  ceiling_ = new QComboBox;
  ceiling_->setFixedWidth(140);
  for (const Ceiling& choice : kCeilings) ceiling_->addItem(QString::fromUtf8(choice.label), choice.gigabytes);
  // findData() gives -1 for a limit that is not among the choices, and index -1 leaves the box
  // without a selection, which selectedCeiling() returns as an empty string.
  ceiling_->setCurrentIndex(ceiling_->findData(cacheLimitGB_));
  // activated is sent for a user's pick only, so the setCurrentIndex() calls here and in
  // chooseCeiling() do not start the handler again.
  connect(ceiling_, &QComboBox::activated, this, &StoragePane::chooseCeiling);
  layout->addWidget(settingsControlRow(QStringLiteral("Стеля кешу"),
                                       QStringLiteral("Найстаріші файли витісняються на старті, щоб кеш не з'їдав диск."),
                                       ceiling_));
  layout->addWidget(settingsDivider());

  // Media search.
  auto* search = new QVBoxLayout;
  search->setSpacing(4);
  searchRow_ = new SettingsToggleRow(QStringLiteral("Пошук медіа"),
                                     QStringLiteral("Індексує медіа при імпорті для пошуку. Працює локально."),
                                     VisualModelLoader::enabledPreference(),
                                     [](bool on) { VisualModelLoader::shared().setEnabled(on); });
  search->addWidget(searchRow_);
  auto* indexRow = new QHBoxLayout;
  indexRow->setContentsMargins(0, 4, 0, 0);
  indexRow->setSpacing(6);
  indexRow->addWidget(settingsText(QStringLiteral("Індекс"), 10, AppTheme::Text::tertiary()));
  indexSize_ = settingsText(QString(), 10, AppTheme::Text::secondary());
  indexRow->addWidget(indexSize_);
  clearIndexButton_ = smallButton(QStringLiteral("Очистити індекс"));
  connect(clearIndexButton_, &QAbstractButton::clicked, this, &StoragePane::clearIndex);
  indexRow->addWidget(clearIndexButton_);
  indexRow->addStretch(1);
  search->addLayout(indexRow);
  modelRow_ = new QWidget;
  auto* model = new QHBoxLayout(modelRow_);
  model->setContentsMargins(0, 0, 0, 0);
  model->setSpacing(6);
  model->addWidget(settingsText(QStringLiteral("Модель"), 10, AppTheme::Text::tertiary()));
  modelSize_ = settingsText(QString(), 10, AppTheme::Text::secondary());
  model->addWidget(modelSize_);
  removeModelButton_ = smallButton(QStringLiteral("Видалити модель"));
  connect(removeModelButton_, &QAbstractButton::clicked, this, &StoragePane::removeModel);
  model->addWidget(removeModelButton_);
  model->addStretch(1);
  search->addWidget(modelRow_);
  layout->addLayout(search);
  // Needs all the labels and buttons above to exist. The sizes are still 0, so both clear buttons
  // start disabled and the model row starts hidden until the first measurement.
  follow();
}

QString StoragePane::formattedSize() const {
  return isClearing_ ? QStringLiteral("Чищу…") : fileSizeText(cacheBytes_);
}

QStringList StoragePane::ceilingChoices() const {
  QStringList labels;
  for (int i = 0; i < ceiling_->count(); ++i) labels << ceiling_->itemText(i);
  return labels;
}

QString StoragePane::selectedCeiling() const { return ceiling_->currentIndex() < 0 ? QString() : ceiling_->currentText(); }

// Asks for the explicit hidden flag, so the answer is right even while the pane itself is off
// screen, where isVisible() would be false.
bool StoragePane::showsModelRow() const { return !modelRow_->isHidden(); }

void StoragePane::follow() {
  sizeLabel_->setText(formattedSize());
  // Disabled during a run as well as for an empty cache, so the button cannot ask for a second
  // run.
  clearButton_->setEnabled(!isClearing_ && cacheBytes_ != 0);
  indexSize_->setText(fileSizeText(indexBytes_));
  clearIndexButton_->setEnabled(indexBytes_ != 0);
  modelRow_->setHidden(modelBytes_ <= 0);
  modelSize_->setText(QStringLiteral("siglip2-base-patch16-256 · ") + fileSizeText(modelBytes_));
}

void StoragePane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show measures; later ones keep the known sizes. The mark is set before the task
  // starts, so another show during the wait adds no second walk.
  if (measuredOnce_) return;
  measuredOnce_ = true;
  async::startTask([self = QPointer<StoragePane>(this)]() -> QCoro::Task<> {
    if (self) co_await self->refresh();
  });
}

QCoro::Task<> StoragePane::refresh() {
  // Taken before the await, while the object surely exists; afterwards it tells whether the
  // members may still be touched.
  QPointer<StoragePane> self(this);
  QFuture<Sizes> measuring = QtConcurrent::run(measure);
  const Sizes sizes = co_await measuring;
  if (!self) co_return;
  // All three fields are set before follow() and the signal, so the labels and the listeners see
  // one and the same measurement.
  cacheBytes_ = sizes.cache;
  indexBytes_ = sizes.index;
  modelBytes_ = sizes.model;
  follow();
  emit refreshed();
}

// Goes through fixed steps: mark the run and show it, empty the folders on a worker, lift the
// mark, reset the open projects, measure again, then emit cleared(). A call during a run returns
// at once.
void StoragePane::clear() {
  if (isClearing_) return;
  isClearing_ = true;
  follow();
  async::startTask([self = QPointer<StoragePane>(this)]() -> QCoro::Task<> {
    // Captures nothing from the pane, so the emptying carries on if the pane is closed.
    QFuture<void> emptying = QtConcurrent::run([] {
      for (const std::string& folder : storage::cacheFolders()) storage::emptyFolder(folder);
      TranscriptCache::shared().clearMemory();
    });
    co_await emptying;
    if (self) {
      self->isClearing_ = false;
      self->follow();
    }
    // Done even when the pane is gone: the files have been emptied by now, and the open projects
    // are affected whether or not the page is still there.
    for (VideoProject* project : AppState::shared().openProjects()) project->editorViewModel().resetAnalysisSessionState();
    if (!self) co_return;
    co_await self->refresh();
    // Tested again because refresh() awaited too. Listeners get refreshed() before cleared().
    if (self) emit self->cleared();
  });
}

void StoragePane::chooseCeiling(int index) {
  // Also called directly with an index, so a value outside the table, such as -1 for no selection,
  // changes nothing.
  if (index < 0 || index >= int(std::size(kCeilings))) return;
  cacheLimitGB_ = kCeilings[index].gigabytes;
  // Stored in bytes as a 64-bit number: index 1 means 8, hence 8589934592, which a 32-bit int
  // could not hold.
  UserDefaults::standard().setInteger(QStringLiteral("cacheLimitBytes"), int64_t(cacheLimitGB_) * kGiB);
  // Brings the box along when the call came from code; after a user's pick it already shows this
  // index.
  if (ceiling_->currentIndex() != index) ceiling_->setCurrentIndex(index);
  (void)QtConcurrent::run([] { DiskCache::evict(DiskCache::rootDirectory(), DiskCache::limitBytes()); });
  async::startTask([self = QPointer<StoragePane>(this)]() -> QCoro::Task<> {
    if (self) co_await self->refresh();
  });
}

// The clearing does not depend on the pane. If the pane closes during the wait, only the new
// measurement is skipped.
void StoragePane::clearIndex() {
  async::startTask([self = QPointer<StoragePane>(this)]() -> QCoro::Task<> {
    co_await searchindex::clearIndexGlobally();
    if (self) co_await self->refresh();
  });
}

// Measures after the removal has ended; once no model bytes are left, follow() hides the whole row
// together with its button.
void StoragePane::removeModel() {
  async::startTask([self = QPointer<StoragePane>(this)]() -> QCoro::Task<> {
    co_await VisualModelLoader::shared().remove();
    if (self) co_await self->refresh();
  });
}

}  // namespace tremvalo
