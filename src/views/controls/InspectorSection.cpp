#include "views/controls/InspectorSection.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "views/controls/InspectorKit.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

// The whole header line is the click target, spacer included.
class DisclosureHeader : public QWidget {
 public:
  std::function<void()> onToggle;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onToggle) onToggle();
  }
};

}  // namespace

InspectorSection::InspectorSection(QString title, qreal contentSpacing, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
  build(contentSpacing);
}

InspectorSection::InspectorSection(QString title, std::function<bool()> isExpanded,
                                   std::function<void(bool)> setExpanded, qreal contentSpacing, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), isExpanded_(std::move(isExpanded)), setExpanded_(std::move(setExpanded)) {
  build(contentSpacing);
}

void InspectorSection::build(qreal contentSpacing) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (isExpanded_) {
    auto* header = new DisclosureHeader;
    header->setFocusPolicy(Qt::NoFocus);
    header->setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    SymbolButton::Look look;
    look.symbolSize = 9;
    look.weight = AppTheme::FontWeight::semibold;
    look.color = AppTheme::Text::muted();
    look.frame = QSize(14, 14);
    look.hoverHighlight = false;
    chevron_ = new SymbolButton(QStringLiteral("chevron.down"), look);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron_);
    row->addWidget(sectionTitleLabel(title_));
    row->addStretch(1);
    header->onToggle = [this] {
      if (setExpanded_) setExpanded_(!isExpanded_());
      sync();
    };
    header_ = header;
    column->addWidget(header);
  } else {
    column->addWidget(sectionTitleLabel(title_));
  }
  contentHolder_ = new QWidget;
  content_ = new QVBoxLayout(contentHolder_);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(int(contentSpacing));
  column->addWidget(contentHolder_);
  sync();
}

void InspectorSection::sync() {
  const bool open = !isExpanded_ || isExpanded_();
  if (chevron_) chevron_->setSymbol(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
  contentHolder_->setVisible(open);
}

InspectorRow::InspectorRow(QString icon, QString label, std::optional<QString> labelHelp, QWidget* trailing,
                           QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  SymbolButton::Look look;
  look.symbolSize = 11;
  look.color = AppTheme::Text::secondary();
  look.frame = QSize(16, 16);
  look.hoverHighlight = false;
  auto* symbol = new SymbolButton(std::move(icon), look);
  symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(symbol);
  row->addWidget(inspectorLabel(label, 11, AppTheme::FontWeight::medium, AppTheme::Text::primary()));
  if (labelHelp) {
    SymbolButton::Look help;
    help.symbolSize = 10;
    help.color = AppTheme::Text::tertiary();
    help.frame = QSize(18, 18);
    help.hoverHighlight = false;
    auto* mark = new SymbolButton(QStringLiteral("info.circle"), help);
    mark->setObjectName(QStringLiteral("help"));
    mark->setToolTip(*labelHelp);
    row->addWidget(mark);
  }
  row->addStretch(1);
  if (trailing) row->addWidget(trailing);
}

}  // namespace tremvalo
