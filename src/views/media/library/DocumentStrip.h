#pragma once
// The project's text documents as a row of tiles under the media tab's
// toolbar, and the viewer a tile opens. Shown only while the project has
// documents. Main thread.
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "core/models/ProjectDocument.h"

class QHBoxLayout;
class QScrollArea;

namespace tremvalo {

class CapsuleButton;
class EditorViewModel;

// One document in a window-modal 640 × 580 dialog: its blocks, and buttons
// to copy its plain text, show it in the file manager and close.
class DocumentViewer : public QDialog {
  Q_OBJECT
 public:
  DocumentViewer(ProjectDocument document, EditorViewModel& session, QWidget* parent);
  void copyAll();
  bool copied() const { return copied_; }
  QString copyButtonText() const;

 private:
  ProjectDocument document_;
  QPointer<EditorViewModel> session_;
  CapsuleButton* copyButton_ = nullptr;
  bool copied_ = false;
};

class DocumentStrip : public QWidget {
  Q_OBJECT
 public:
  explicit DocumentStrip(EditorViewModel& session, QWidget* parent = nullptr);
  void open(const ProjectDocument& document);
  DocumentViewer* viewer() const { return viewer_; }
  // The tile's menu actions.
  static void copyText(const ProjectDocument& document);

 private:
  void rebuild();
  EditorViewModel* session_;
  QHBoxLayout* row_ = nullptr;
  QPointer<DocumentViewer> viewer_;
};

}  // namespace tremvalo
