#pragma once
// The bulk export sheet: exports the ticked timelines of the project into
// one folder in one format through the export queue. It renders nothing
// itself and does not wait for the queue. Main thread.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/Timeline.h"
#include "services/export/ExportOptions.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tremvalo {

class EditorViewModel;

class ExportAllView : public QDialog {
  Q_OBJECT

 public:
  enum class BulkExportFormat { h264, h265, prores, hdr, mp3, m4a, wav, ogg };
  static std::string rawValue(BulkExportFormat f);
  static ExportFormat exportFormat(BulkExportFormat f);
  static bool isVideo(BulkExportFormat f);

  // Per timeline id, the clips whose media or nested timeline cannot be
  // found; timelines without any are absent.
  static std::map<std::string, int64_t> unresolvedMediaCounts(const EditorViewModel& editor);

  explicit ExportAllView(EditorViewModel& editor, QWidget* parent = nullptr);
  ~ExportAllView() override;

  // The folder panel, replaced in tests.
  using ChooseFolder = std::function<std::optional<QString>()>;
  static void setChooseFolderForTesting(ChooseFolder choose);

  const std::set<std::string>& selected() const { return selected_; }
  void setSelected(const std::string& timelineId, bool on);
  void setFormat(BulkExportFormat f);
  void setResolution(ExportResolution r);
  const std::map<std::string, int64_t>& unresolved() const { return unresolved_; }
  QString countText() const;
  bool resolutionRowVisible() const;
  bool startEnabled() const;
  void chooseFolderAndStart();

 private:
  std::vector<Timeline> exportable() const;
  void refresh();

  QPointer<EditorViewModel> editor_;
  std::set<std::string> selected_;
  BulkExportFormat format_ = BulkExportFormat::h264;
  ExportResolution resolution_ = ExportResolution::matchTimeline;
  std::map<std::string, int64_t> unresolved_;
  QLabel* count_ = nullptr;
  QWidget* resolutionRow_ = nullptr;
  QWidget* resolutionDivider_ = nullptr;
  QPushButton* start_ = nullptr;
};

}  // namespace tremvalo
