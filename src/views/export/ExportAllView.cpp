/*
 * Lets the user tick timelines, pick one format and a resolution, then hands the ids and the
 * folder to the shared ExportQueue. The setters store a choice and call refresh(), which brings
 * the count, the resolution row and the start button in line with it. Closing runs through the
 * editor: Cancel and a started export clear its showExportAllDialog flag, and the sheet closes on
 * the change signal. The editor is held by a QPointer and checked before use, as it may go away
 * first.
 */
#include "views/export/ExportAllView.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/platform/base/QtFileName.h"
#include "core/utilities/Timecode.h"
#include "services/batch/ExportQueue.h"
#include "session/editor/EditorViewModel.h"
#include "views/export/SheetParts.h"
#include "views/preview/PreviewContainerView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/GlassMenuPicker.h"
#include "views/ui/Symbols.h"

namespace tremvalo {
namespace {

using namespace sheet_parts;

QString q(const std::string& s) { return QString::fromStdString(s); }

// One hook for the whole process. While it is empty, chooseFolderAndStart() opens the real folder
// panel.
ExportAllView::ChooseFolder& chooseOverride() {
  static ExportAllView::ChooseFolder choose;
  return choose;
}

// The order here is the order in the format picker. A value added to the enum is not offered until
// it is listed here as well.
constexpr ExportAllView::BulkExportFormat kAllFormats[] = {
    ExportAllView::BulkExportFormat::h264, ExportAllView::BulkExportFormat::h265,
    ExportAllView::BulkExportFormat::prores, ExportAllView::BulkExportFormat::hdr,
    ExportAllView::BulkExportFormat::mp3, ExportAllView::BulkExportFormat::m4a,
    ExportAllView::BulkExportFormat::wav, ExportAllView::BulkExportFormat::ogg};

}  // namespace

std::string ExportAllView::rawValue(BulkExportFormat f) {
  switch (f) {
    case BulkExportFormat::h264: return "H.264";
    case BulkExportFormat::h265: return "H.265";
    case BulkExportFormat::prores: return "ProRes";
    case BulkExportFormat::hdr: return "HEVC 10-bit HDR";
    case BulkExportFormat::mp3: return "Аудіо · MP3";
    case BulkExportFormat::m4a: return "Аудіо · M4A";
    case BulkExportFormat::wav: return "Аудіо · WAV";
    case BulkExportFormat::ogg: return "Аудіо · OGG";
  }
  return {};
}

// The return after the switch is reached only by a value outside the enum; with no default case
// the compiler can warn when a new format is not handled.
ExportFormat ExportAllView::exportFormat(BulkExportFormat f) {
  switch (f) {
    case BulkExportFormat::h264: return ExportFormat::h264;
    case BulkExportFormat::h265: return ExportFormat::h265;
    case BulkExportFormat::prores: return ExportFormat::prores;
    case BulkExportFormat::hdr: return ExportFormat::hevcHDR;
    case BulkExportFormat::mp3: return ExportFormat::mp3;
    case BulkExportFormat::m4a: return ExportFormat::m4a;
    case BulkExportFormat::wav: return ExportFormat::wav;
    case BulkExportFormat::ogg: return ExportFormat::ogg;
  }
  return ExportFormat::h264;
}

// Asks the export format itself, so the split between audio and video is kept in one place,
// export_format::isAudio.
bool ExportAllView::isVideo(BulkExportFormat f) { return !export_format::isAudio(exportFormat(f)); }

std::map<std::string, int64_t> ExportAllView::unresolvedMediaCounts(const EditorViewModel& editor) {
  return ExportQueue::unresolvedMediaCounts(editor);
}

void ExportAllView::setChooseFolderForTesting(ChooseFolder choose) { chooseOverride() = std::move(choose); }

// Timelines without frames are left out, as there is nothing to export. The result holds copies in
// the editor's order, and is empty when the editor is gone.
std::vector<Timeline> ExportAllView::exportable() const {
  std::vector<Timeline> out;
  if (!editor_) return out;
  for (const Timeline& t : editor_->timelines())
    if (t.totalFrames() > 0) out.push_back(t);
  return out;
}

ExportAllView::ExportAllView(EditorViewModel& editor, QWidget* parent) : QDialog(parent), editor_(&editor) {
  setObjectName(QStringLiteral("ExportAllView"));
  setWindowTitle(QString::fromUtf8("Експорт всіх таймлайнів"));
  setWindowModality(Qt::WindowModal);
  styleSheetWindow(*this);
  // Each timeline that can be exported starts ticked, which matches the setChecked(true) on its
  // row below; that call comes before the connect and so does not reach setSelected().
  for (const Timeline& t : exportable()) selected_.insert(t.id);
  // Counted once, when the sheet opens. Media that goes missing or returns while it is open does
  // not change the warnings.
  unresolved_ = unresolvedMediaCounts(editor);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(header(QString::fromUtf8("Експорт всіх таймлайнів"), this));

  auto* block = new QWidget(this);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(20, 0, 20, 0);
  v->setSpacing(0);
  auto* scroll = new QScrollArea(block);
  scroll->setMaximumHeight(220);
  // The list follows the width of the scroll area, so the length at the right end of a row stays
  // in view; above 220 px the rows scroll.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(0, 6, 0, 6);
  lv->setSpacing(0);
  for (const Timeline& t : exportable()) {
    auto* row = new QWidget(list);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(6);
    auto* box = new QCheckBox(q(t.name), row);
    box->setObjectName(q("timeline." + t.id));
    box->setChecked(true);
    // Copied for the lambda, since t belongs to a temporary vector that is gone when the loop
    // ends, long before a box is toggled.
    const std::string id = t.id;
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) { setSelected(id, on); });
    h->addWidget(box);
    h->addStretch(1);
    // The map has an entry only for a timeline with unresolved content, so finding the id is
    // enough to show the warning. The number itself goes into the tooltip.
    if (auto it = unresolved_.find(t.id); it != unresolved_.end()) {
      auto* warning = label(QString::fromUtf8("⚠ вміст недоступний"), 10, QColor(255, 149, 0), row);
      warning->setToolTip(QString::fromUtf8("У таймлайні %1 посилань на недоступний вміст: файли медіа зникли або "
                                            "вкладені таймлайни порожні — ці ділянки вийдуть чорними/німими.")
                              .arg(it->second));
      h->addWidget(warning);
    }
    auto* length = label(q(formatTimecode(t.totalFrames(), t.fps)), 10, AppTheme::Text::muted(), row);
    QFont lf = length->font();
    lf.setStyleHint(QFont::Monospace);
    length->setFont(lf);
    h->addWidget(length);
    lv->addWidget(row);
  }
  lv->addStretch(1);
  scroll->setWidget(list);
  v->addWidget(scroll);
  v->addWidget(divider(block));
  std::vector<BulkExportFormat> formats(std::begin(kAllFormats), std::end(kAllFormats));
  // The picker is captured by its own handler and asked for the selection when the signal arrives,
  // as the slot takes no value from it.
  auto* format = new GlassMenuPicker<BulkExportFormat>(formats, format_, [](BulkExportFormat f) { return q(rawValue(f)); });
  connect(format, &GlassMenuPickerView::selectionChanged, this, [this, format] { setFormat(format->selection()); });
  v->addWidget(settingRow(QString::fromUtf8("Формат"), format, block));
  v->addWidget(divider(block));
  std::vector<ExportResolution> resolutions(export_resolution::allCases.begin(), export_resolution::allCases.end());
  auto* resolution = new GlassMenuPicker<ExportResolution>(
      resolutions, resolution_, [](ExportResolution r) { return q(export_resolution::rawValue(r)); });
  connect(resolution, &GlassMenuPickerView::selectionChanged, this,
          [this, resolution] { setResolution(resolution->selection()); });
  // The row and its divider are kept as members because refresh() hides both for audio formats;
  // hiding the row alone would leave two dividers in a row.
  resolutionRow_ = settingRow(QStringLiteral("Resolution"), resolution, block);
  v->addWidget(resolutionRow_);
  resolutionDivider_ = divider(block);
  v->addWidget(resolutionDivider_);
  v->addWidget(settingRow(QString::fromUtf8("Гучність виходу"), new OutputLoudnessControl(editor), block));
  v->addStretch(1);
  outer->addWidget(block, 1);

  auto* bar = new QWidget(this);
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(20, 14, 20, 14);
  count_ = label({}, 10, AppTheme::Text::muted(), bar);
  bh->addWidget(count_);
  bh->addStretch(1);
  auto* cancel = new QPushButton(QString::fromUtf8("Скасувати"), bar);
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  // Cancel does not close the sheet directly. It clears the editor's flag, and the connection to
  // showExportAllDialogChanged below does the closing, so flag and window stay in step.
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (editor_) editor_->setShowExportAllDialog(false);
  });
  start_ = new QPushButton(QString::fromUtf8("Обрати теку та експортувати"), bar);
  start_->setDefault(true);
  start_->setStyleSheet(prominentButtonStyle());
  connect(start_, &QPushButton::clicked, this, &ExportAllView::chooseFolderAndStart);
  bh->addWidget(cancel);
  bh->addWidget(start_);
  outer->addWidget(bar);
  connect(&editor, &EditorViewModel::showExportAllDialogChanged, this, [this] {
    if (editor_ && !editor_->showExportAllDialog()) close();
  });
  // Has to come last: refresh() uses count_, the resolution widgets and start_ without checking
  // them for null.
  refresh();
}

ExportAllView::~ExportAllView() = default;

// The ids form a set, so ticking a timeline twice or clearing one that is not ticked changes
// nothing.
void ExportAllView::setSelected(const std::string& id, bool on) {
  if (on)
    selected_.insert(id);
  else
    selected_.erase(id);
  refresh();
}

void ExportAllView::setFormat(BulkExportFormat f) {
  format_ = f;
  refresh();
}

void ExportAllView::setResolution(ExportResolution r) {
  resolution_ = r;
  refresh();
}

QString ExportAllView::countText() const {
  return QString::fromUtf8("%1 з %2 таймлайнів").arg(selected_.size()).arg(exportable().size());
}

bool ExportAllView::resolutionRowVisible() const { return isVideo(format_); }
bool ExportAllView::startEnabled() const { return !selected_.empty(); }

// Hiding the resolution row keeps resolution_ as it was: switching to MP3 and back to H.264 brings
// back the earlier choice.
void ExportAllView::refresh() {
  count_->setText(countText());
  resolutionRow_->setVisible(resolutionRowVisible());
  resolutionDivider_->setVisible(resolutionRowVisible());
  start_->setEnabled(startEnabled());
}

void ExportAllView::chooseFolderAndStart() {
  if (!editor_) return;
  std::optional<QString> folder;
  // The hook stands in for the modal panel, so a test can run the whole path without a window. An
  // empty optional from it acts like a cancelled panel.
  if (chooseOverride()) {
    folder = chooseOverride()();
  } else {
    QFileDialog dialog(this, QString::fromUtf8("Експортувати сюди"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8("Експортувати сюди"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) folder = dialog.selectedFiles().front();
  }
  // The editor is checked a second time because exec() runs its own event loop, in which the
  // editor may have been destroyed.
  if (!folder || folder->isEmpty() || !editor_) return;
  std::vector<std::string> ids;
  // Walks the timelines and not the set, so the queue gets them in the editor's order, not sorted
  // by id, and a ticked timeline that was removed or emptied meanwhile drops out.
  for (const Timeline& t : exportable())
    if (selected_.count(t.id)) ids.push_back(t.id);
  ExportQueue::shared().start(*editor_, filename::bytesOf(*folder), ids, exportFormat(format_), resolution_);
  // The queue has the job by now, so the sheet closes without waiting for any file to be written.
  editor_->setShowExportAllDialog(false);
}

}  // namespace tremvalo
