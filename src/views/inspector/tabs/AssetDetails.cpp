#include "views/inspector/tabs/AssetDetails.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/generation/ModelCatalog.h"
#include "engine/project/ProjectSettingsPresets.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/GenerationReferencesStrip.h"
#include "views/controls/MetadataRows.h"
#include "views/controls/TitleTabBar.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/tabs/AIEditTab.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo {

namespace {

QString typeName(ClipType type) {
  switch (type) {
    case ClipType::audio: return QStringLiteral("Audio");
    case ClipType::image: return QStringLiteral("Image");
    case ClipType::text: return QStringLiteral("Text");
    case ClipType::lottie: return QStringLiteral("Lottie");
    case ClipType::video:
    case ClipType::sequence: break;
  }
  return QStringLiteral("Video");
}

// The label an aspect-ratio id is shown with; an id that already reads as
// a ratio stays as it is.
QString aspectRatioLabel(const std::string& id) { return QString::fromStdString(ImageModelConfig::aspectRatioDisplayLabel(id)); }

// Whether the request names an item of the library as a reference.
bool hasReferenceInLibrary(const GenerationInput& input, const EditorViewModel& editor) {
  for (const auto* ids : {&input.imageURLAssetIds, &input.referenceImageAssetIds, &input.referenceVideoAssetIds,
                          &input.referenceAudioAssetIds}) {
    if (!*ids) continue;
    for (const std::string& id : **ids)
      if (editor.mediaAssetsById().contains(id)) return true;
  }
  return false;
}

class AIBadge : public QLabel {
 public:
  AIBadge() : QLabel(QStringLiteral("AI")) {
    QFont font = AppTheme::systemFont(9, AppTheme::FontWeight::bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    setFont(font);
    setContentsMargins(6, 2, 6, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 38), 0.5));
    p.drawPath(paint::roundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6));
    p.setFont(font());
    p.setPen(QPen(QBrush(AppTheme::aiGradient().over(QRectF(rect()))), 1));
    p.drawText(contentsRect(), Qt::AlignCenter, text());
  }
};

}  // namespace

// ---- PromptCopyButton ----

PromptCopyButton::PromptCopyButton(QString text, QWidget* parent)
    : SymbolButton(QStringLiteral("doc.on.doc"),
                   Look{.symbolSize = 10, .weight = AppTheme::FontWeight::medium, .color = AppTheme::Text::muted(),
                        .frame = QSize(18, 18), .hoverHighlight = false},
                   parent),
      text_(std::move(text)) {
  setCopied(false);
  connect(this, &QAbstractButton::clicked, this, &PromptCopyButton::copy);
}

void PromptCopyButton::setCopied(bool copied) {
  copied_ = copied;
  setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
  setColor(copied ? AppTheme::Text::primary() : AppTheme::Text::muted());
  setToolTip(copied ? QStringLiteral("Copied") : QStringLiteral("Copy prompt"));
}

void PromptCopyButton::copy() {
  // Replaces whatever the clipboard held with the prompt alone.
  QGuiApplication::clipboard()->setText(text_);
  setCopied(true);
  // Each click runs its own reset; a later click does not push it back.
  QTimer::singleShot(kCopiedMs, this, [this] { setCopied(false); });
}

// ---- AssetDetails ----

bool AssetDetails::offersTabs(const MediaAsset& asset, bool isMisconfigured) {
  return asset.type() != ClipType::audio && !isMisconfigured;
}

AssetDetails::AssetDetails(InspectorView& view, MediaAssetRef asset, bool withTabs, QWidget* parent)
    : InspectorPane(parent), view_(view), asset_(std::move(asset)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool aiTab = withTabs && view_.preferredAssetTab() == InspectorView::AssetTab::ai;
  if (withTabs) {
    column->addWidget(new TitleTabBar(
        {InspectorView::title(InspectorView::AssetTab::details), InspectorView::title(InspectorView::AssetTab::ai)},
        InspectorView::title(view_.preferredAssetTab()), true, [this](const QString& chosen) {
          for (auto tab : {InspectorView::AssetTab::details, InspectorView::AssetTab::ai})
            if (InspectorView::title(tab) == chosen) return view_.setPreferredAssetTab(tab);
        }));
  }
  if (aiTab) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    aiTab_ = new AIEditTab(view_.editor(), asset_, std::nullopt);
    scroll->setWidget(aiTab_);
    column->addWidget(scroll, 1);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  holder_ = new QWidget;
  auto* holderColumn = new QVBoxLayout(holder_);
  holderColumn->setContentsMargins(0, 0, 0, 0);
  holderColumn->addStretch(1);
  scroll->setWidget(holder_);
  column->addWidget(scroll, 1);
  // The item's own fields change without the session saying so.
  for (auto signal : {&MediaAsset::nameChanged, &MediaAsset::urlChanged, &MediaAsset::durationChanged,
                      &MediaAsset::sourceWidthChanged, &MediaAsset::sourceHeightChanged,
                      &MediaAsset::generationInputChanged, &MediaAsset::soundNoteChanged})
    connect(asset_.get(), signal, this, &AssetDetails::refresh);
  refresh();
}

QString AssetDetails::detailsKey() const {
  const MediaAsset& a = *asset_;
  QStringList parts{QString::fromStdString(a.name()), a.url().toString(), QString::number(a.duration(), 'g', 17),
                    QString::number(a.sourceWidth().value_or(-1)), QString::number(a.sourceHeight().value_or(-1)),
                    fileSize(a.url()).value_or(QString()), QString::fromStdString(a.soundNote())};
  if (const auto& input = a.generationInput()) {
    parts << QString::fromStdString(input->model) << QString::fromStdString(input->prompt)
          << QString::number(input->duration) << QString::fromStdString(input->aspectRatio)
          << QString::fromStdString(input->resolution.value_or("\x01"))
          << QString::number(hasReferenceInLibrary(*input, view_.editor()));
  }
  return parts.join(QChar(0));
}

void AssetDetails::refresh() {
  if (aiTab_) aiTab_->refresh();
  if (!holder_) return;
  const QString key = detailsKey();
  if (details_ && key == shownKey_) return;
  shownKey_ = key;
  buildDetails();
}

PlainMetadataRow* AssetDetails::row(const QString& label) const {
  if (!details_) return nullptr;
  for (PlainMetadataRow* r : details_->findChildren<PlainMetadataRow*>())
    if (r->label() == label) return r;
  return nullptr;
}

PromptCopyButton* AssetDetails::copyButton() const {
  return details_ ? details_->findChild<PromptCopyButton*>() : nullptr;
}

void AssetDetails::buildDetails() {
  auto* holderColumn = static_cast<QVBoxLayout*>(holder_->layout());
  if (details_) {
    holderColumn->removeWidget(details_);
    details_->deleteLater();
  }
  const MediaAsset& a = *asset_;
  details_ = new QWidget;
  auto* column = new QVBoxLayout(details_);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(20);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  QLabel* name = inspectorLabel(QString::fromStdString(filename::shownText(a.name())), 15, AppTheme::FontWeight::semibold,
                                AppTheme::Text::primary());
  name->setWordWrap(true);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  name->setMaximumHeight(2 * name->fontMetrics().lineSpacing() + 2);
  header->addWidget(name, 0, Qt::AlignTop);
  if (a.generationInput()) header->addWidget(new AIBadge, 0, Qt::AlignTop);
  header->addStretch(1);
  column->addLayout(header);

  auto addRow = [](QVBoxLayout* into, const QString& label, const QString& value, Qt::TextElideMode mode) {
    auto* r = new PlainMetadataRow(label, mode);
    r->setValue(value);
    into->addWidget(r);
  };
  QVBoxLayout* file = metadataSection(QStringLiteral("Файл"), *column);
  addRow(file, QStringLiteral("Type"), typeName(a.type()), Qt::ElideRight);
  if (a.type() != ClipType::audio && a.sourceWidth() && a.sourceHeight())
    addRow(file, QStringLiteral("Dimensions"),
           QString::number(*a.sourceWidth()) + " \u00D7 " + QString::number(*a.sourceHeight()), Qt::ElideRight);
  if (a.type() != ClipType::image && a.duration() > 0)
    addRow(file, QStringLiteral("Duration"), formatDuration(a.duration()), Qt::ElideRight);
  if (std::optional<QString> size = fileSize(a.url())) addRow(file, QStringLiteral("Size"), *size, Qt::ElideRight);
  addRow(file, QStringLiteral("Path"), a.url().isLocalFile() ? a.url().toLocalFile() : a.url().toString(),
         Qt::ElideMiddle);
  // What the clips of this file do not play of its sound, whole.
  if (!a.soundNote().empty()) {
    QLabel* sound = inspectorLabel(QString::fromStdString(a.soundNote()), 11, QFont::Normal, AppTheme::Text::secondary());
    sound->setObjectName(QStringLiteral("soundNote"));
    sound->setWordWrap(true);
    sound->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->addWidget(sound);
  }

  if (const auto& input = a.generationInput()) {
    if (!GenerationReferencesStrip::referenceSlots(*input, view_.editor().mediaAssets()).empty()) {
      QVBoxLayout* refs = metadataSection(QStringLiteral("Референси"), *column);
      refs->addWidget(new GenerationReferencesStrip(view_.editor(), *input));
    }
    QVBoxLayout* generated = metadataSection(QStringLiteral("Generated"), *column);
    addRow(generated, QStringLiteral("Model"), QString::fromStdString(ModelRegistry::displayName(input->model)),
           Qt::ElideRight);
    if (!input->aspectRatio.empty())
      addRow(generated, QStringLiteral("Aspect Ratio"), aspectRatioLabel(input->aspectRatio), Qt::ElideRight);
    if (input->resolution)
      addRow(generated, QStringLiteral("Resolution"), QString::fromStdString(*input->resolution), Qt::ElideRight);
    if (input->duration >= 1)
      addRow(generated, QStringLiteral("Duration"), QString::number(input->duration) + "s", Qt::ElideRight);
    if (!input->prompt.empty()) {
      const QString prompt = QString::fromStdString(input->prompt);
      auto* section = new QVBoxLayout;
      section->setSpacing(8);
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      line->addWidget(sectionTitleLabel(QStringLiteral("ПРОМПТ")));
      line->addStretch(1);
      line->addWidget(new PromptCopyButton(prompt));
      section->addLayout(line);
      QLabel* text = inspectorLabel(prompt, 11, QFont::Normal, AppTheme::Text::secondary());
      text->setWordWrap(true);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      section->addWidget(text);
      column->addLayout(section);
    }
  }
  holderColumn->insertWidget(0, details_);
}

}  // namespace tremvalo
