/*
 * Builds the matte form and keeps it in step with the chosen aspect, isCreating_ and error_. A
 * change to these shows once refresh() has run, since that rewrites the size, the error row and
 * the button from them. create() hands the request to the session and gets the answer in a
 * callback, which either closes the sheet or shows the message and enables the button again.
 */
#include "views/media/MatteSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/models/Timeline.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/ColorField.h"
#include "views/controls/InspectorKit.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// The row and its widgets have no parent here; they get one when the caller adds the row to the
// sheet's column. The control sits at the right of a fixed 116-pixel box, so the rows line up: 280
// pixels less two margins of 16 leave 248, of which 132 remain for icon, name and gaps.
QHBoxLayout* formRow(const QString& symbol, const QString& name, QWidget* control) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* icon = new QLabel;
  icon->setFixedWidth(18);
  icon->setPixmap(symbols::icon(symbol, AppTheme::Text::secondary(), 11).pixmap(14, 14));
  row->addWidget(icon);
  row->addWidget(inspectorLabel(name, 11, AppTheme::FontWeight::medium, AppTheme::Text::primary()));
  row->addSpacing(10);
  row->addStretch(1);
  auto* box = new QWidget;
  box->setFixedWidth(116);
  auto* inner = new QHBoxLayout(box);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->addStretch(1);
  inner->addWidget(control);
  row->addWidget(box);
  return row;
}

}  // namespace

std::string MatteSheet::hex(const QColor& color) {
  // An invalid colour counts as black, and other colour specs are turned to RGB before the
  // channels are read. Alpha is dropped: the matte is passed on as fully opaque.
  const QColor srgb = color.isValid() ? color.toRgb() : QColor(Qt::black);
  return matteHex(TextStyle::RGBA{srgb.redF(), srgb.greenF(), srgb.blueF(), 1});
}

MatteSheet::MatteSheet(EditorViewModel& session, QWidget* parent) : QDialog(parent), session_(&session) {
  setObjectName(QStringLiteral("MatteSheet"));
  setWindowTitle(QStringLiteral("Create Matte"));
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(280);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);
  // The shared colour dialog may outlive the sheet.
  QPointer<MatteSheet> self(this);
  colorField_ = new ColorField(color_, [self](const QColor& c) {
    if (self) self->setColor(c);
  }, false);
  column->addLayout(formRow(QStringLiteral("paintpalette"), QStringLiteral("Color"), colorField_));
  aspectPicker_ = new QComboBox;
  for (MatteAspect a : kAllMatteAspects) aspectPicker_->addItem(QString::fromUtf8(toString(a).data(), qsizetype(toString(a).size())));
  // Connected only after the items are in: adding the first one moves the current index from -1 to
  // 0, and that signal would run refresh() while size_, errorLabel_ and createButton_ are still
  // null. The clamp turns the -1 of an empty selection into the first aspect.
  connect(aspectPicker_, &QComboBox::currentIndexChanged, this,
          [this](int i) { setAspect(kAllMatteAspects[size_t(std::clamp(i, 0, int(kAllMatteAspects.size()) - 1))]); });
  column->addLayout(formRow(QStringLiteral("aspectratio"), QStringLiteral("Aspect"), aspectPicker_));
  size_ = inspectorLabel({}, 11, AppTheme::FontWeight::medium, AppTheme::Text::tertiary());
  size_->setObjectName(QStringLiteral("MatteSize"));
  column->addLayout(formRow(QStringLiteral("ruler"), QStringLiteral("Size"), size_));
  errorLabel_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Status::error());
  errorLabel_->setWordWrap(true);
  column->addWidget(errorLabel_);
  createButton_ = new QPushButton(QStringLiteral("Create Matte"));
  createButton_->setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  createButton_->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;padding:8px;"
                                              "background:%1;color:%2;}")
                                   .arg(AppTheme::Accent::primary().name(), AppTheme::Background::base().name()));
  connect(createButton_, &QPushButton::clicked, this, &MatteSheet::create);
  column->addSpacing(4);
  column->addWidget(createButton_);
  // The pixel size is read from the active timeline, so both signals must renew it.
  connect(&session, &EditorViewModel::timelinesChanged, this, &MatteSheet::refresh);
  connect(&session, &EditorViewModel::activeTimelineIdChanged, this, &MatteSheet::refresh);
  refresh();
}

void MatteSheet::setColor(const QColor& c) {
  color_ = c;
  colorField_->setDisplayColor(c);
}

void MatteSheet::setAspect(MatteAspect a) {
  aspect_ = a;
  const int index = int(std::find(kAllMatteAspects.begin(), kAllMatteAspects.end(), a) - kAllMatteAspects.begin());
  // The test ends the round trip: setCurrentIndex() signals back into this method, which then
  // finds the index equal and goes on to refresh().
  if (aspectPicker_->currentIndex() != index) aspectPicker_->setCurrentIndex(index);
  refresh();
}

QString MatteSheet::sizeText() const {
  if (!session_) return {};
  const Timeline& t = session_->activeTimeline();
  const MattePixelSize s = pixelSize(aspect_, t.width, t.height);
  return QString::asprintf("%lld \u00D7 %lld", static_cast<long long>(s.width), static_cast<long long>(s.height));
}

void MatteSheet::refresh() {
  size_->setText(sizeText());
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  createButton_->setText(isCreating_ ? QStringLiteral("Creating…") : QStringLiteral("Create Matte"));
  createButton_->setEnabled(!isCreating_);
}

void MatteSheet::create() {
  if (!session_ || isCreating_) return;
  error_.reset();
  // Raised before the request goes out: a second call then returns at the guard, and a callback
  // that ran at once would still be the last to write the flag.
  isCreating_ = true;
  refresh();
  QPointer<MatteSheet> self(this);
  session_->createMatte(hex(color_), aspect_, session_->mediaPanelCurrentFolderId(), std::nullopt,
                        [self](EditorViewModel::MatteResult result) {
                          // The sheet (and its window) may have gone meanwhile.
                          if (!self) return;
                          self->isCreating_ = false;
                          if (result) {
                            // accept() closes the sheet and WA_DeleteOnClose then disposes of it,
                            // so nothing is refreshed afterwards.
                            self->accept();
                            return;
                          }
                          self->error_ = QString::fromStdString(result.error().message);
                          self->refresh();
                        });
}

}  // namespace tremvalo
