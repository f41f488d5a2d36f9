#include "views/agent/MessageRows.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include "core/platform/media/ImageFormat.h"
#include "views/ui/Hairline.h"
#include "views/agent/ProseView.h"
#include "core/platform/async/Async.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo::agent::panel {

namespace {

QFont monospace(int px, QFont::Weight weight = QFont::Normal) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

QFont bodyFont() { return AppTheme::systemFont(13); }

void setTextColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
  QLabel* l = textLabel(text, font, color);
  l->setWordWrap(true);
  return l;
}

QColor red() { return QColor(255, 69, 58); }

// A header whose children are drawn by layout and whose whole rectangle
// takes the click.
class PlainHeader : public QAbstractButton {
 public:
  explicit PlainHeader(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

// A widget that paints a rounded fill behind its children.
class RoundedFill : public QWidget {
 public:
  RoundedFill(QColor fill, double radius, QWidget* parent = nullptr) : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(paint::roundedRect(QRectF(rect()), radius_), fill_);
  }

 private:
  QColor fill_;
  double radius_;
};

}  // namespace

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setTextColor(l, color);
  return l;
}

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// ---- SymbolButton ----

SymbolButton::SymbolButton(QString symbol, int size, QFont::Weight weight, QColor color, QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(size), weight_(weight), color_(color), frame_(frame) {
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(frame);
}

void SymbolButton::setSymbol(const QString& symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void SymbolButton::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolButton::setRotation(double degrees) {
  rotation_ = degrees;
  update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (rotation_ != 0) {
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(rotation_);
    p.translate(-width() / 2.0, -height() / 2.0);
  }
  QColor c = color_;
  if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.55f);
  symbols::paint(p, symbol_, QRectF(rect()), c, size_, weight_);
}

// ---- StyledLabel ----

StyledLabel::StyledLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setOpenExternalLinks(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  connect(this, &QLabel::linkActivated, this, [](const QString& link) {
    const QUrl url(link);
    if (isOpenableLink(url)) QDesktopServices::openUrl(url);
  });
}

void StyledLabel::setStyledText(const markdown::StyledText& text) { setText(html(text)); }

void StyledLabel::setPlain(const QString& text) {
  markdown::StyledText t;
  t.text = text;
  setStyledText(t);
}

QString StyledLabel::html(const markdown::StyledText& text) {
  // Cut the text where any run starts or ends; each piece takes the
  // formats of every run that covers it.
  std::vector<int> cuts{0, int(text.text.size())};
  for (const auto& r : text.formats) {
    cuts.push_back(r.start);
    cuts.push_back(r.start + r.length);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  QString out = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int from = cuts[i], to = cuts[i + 1];
    if (to <= from) continue;
    QTextCharFormat f;
    for (const auto& r : text.formats)
      if (r.start <= from && r.start + r.length >= to) f.merge(r.format);
    QString piece = text.text.mid(from, to - from).toHtmlEscaped();
    piece.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    QStringList css;
    if (f.hasProperty(QTextFormat::FontWeight)) css << QStringLiteral("font-weight:%1").arg(f.fontWeight());
    if (f.fontItalic()) css << QStringLiteral("font-style:italic");
    if (f.fontStrikeOut()) css << QStringLiteral("text-decoration:line-through");
    if (f.fontFixedPitch()) css << QStringLiteral("font-family:monospace");
    if (f.hasProperty(QTextFormat::FontPointSize)) css << QStringLiteral("font-size:%1px").arg(f.fontPointSize());
    if (!css.isEmpty()) piece = QStringLiteral("<span style=\"%1\">%2</span>").arg(css.join(QLatin1Char(';')), piece);
    if (f.isAnchor() && !f.anchorHref().isEmpty())
      piece = QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                  .arg(f.anchorHref().toHtmlEscaped(), AppTheme::Accent::primary().name(), piece);
    out += piece;
  }
  out += QStringLiteral("</div>");
  return out;
}

// ---- ThinkingDots ----

ThinkingDots::ThinkingDots(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  timer_.setInterval(kTickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ThinkingDots::tick);
  fade_.setDuration(kFadeMs);
  fade_.setEasingCurve(QEasingCurve::InOutQuad);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    for (int i = 0; i < 3; ++i) {
      const double target = i == phase_ ? 1.0 : 0.25;
      opacity_[size_t(i)] = from_[size_t(i)] + (target - from_[size_t(i)]) * t;
    }
    update();
  });
}

void ThinkingDots::showEvent(QShowEvent*) {
  fade_.stop();
  phase_ = 0;
  opacity_ = {1.0, 0.25, 0.25};
  timer_.start();
}

void ThinkingDots::hideEvent(QHideEvent*) {
  timer_.stop();
  fade_.stop();
}

void ThinkingDots::tick() {
  phase_ = (phase_ + 1) % 3;
  from_ = opacity_;
  fade_.stop();
  fade_.start();
}

void ThinkingDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(withAlpha(AppTheme::Text::tertiary(), AppTheme::Text::tertiary().alphaF() * opacity_[size_t(i)]));
    p.drawEllipse(QRectF(i * 10.0, (height() - 5) / 2.0, 5, 5));
  }
}

// ---- MarkdownText ----

MarkdownText::MarkdownText(QString text, QFont proseFont, int blockSpacing, QWidget* parent)
    : QWidget(parent), proseFont_(std::move(proseFont)), blockSpacing_(blockSpacing) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setText(text);
}

void MarkdownText::setText(const QString& text) {
  if (blocks_ && text == text_) return;
  auto blocks = markdown::cachedParse(text, text_, blocks_);
  text_ = text;
  if (blocks == blocks_) return;
  blocks_ = std::move(blocks);
  const int before = measuredWidth_ > 0 ? totalHeight() : -1;
  const size_t from = rebuild();
  if (measuredWidth_ <= 0) {
    updateGeometry();
    return;
  }
  measureFrom(from, measuredWidth_);
  if (width() == measuredWidth_) placeFrom(from);
  // A taller or shorter text moves what follows it: the row measures anew.
  if (totalHeight() != before) invalidateEnclosingLayouts(this);
}

namespace {

// A block's height at a width, as a column layout gives it.
int blockHeight(const QWidget* view, int width) {
  int h = view->hasHeightForWidth() ? view->heightForWidth(width) : -1;
  if (h < 0) h = view->sizeHint().height();
  return std::clamp(h, view->minimumHeight(), view->maximumHeight());
}

}  // namespace

void MarkdownText::measureFrom(size_t from, int width) const {
  if (width != measuredWidth_) {
    measuredWidth_ = width;
    from = 0;
  }
  heights_.resize(views_.size());
  for (size_t i = from; i < views_.size(); ++i) heights_[i] = blockHeight(views_[i], width);
}

int MarkdownText::totalHeight() const {
  int h = 0;
  for (int b : heights_) h += b;
  return heights_.empty() ? 0 : h + blockSpacing_ * int(heights_.size() - 1);
}

void MarkdownText::placeFrom(size_t from) {
  int y = 0;
  for (size_t i = 0; i < from && i < heights_.size(); ++i) y += heights_[i] + blockSpacing_;
  for (size_t i = from; i < views_.size(); ++i) {
    views_[i]->setGeometry(0, y, width(), heights_[i]);
    y += heights_[i] + blockSpacing_;
  }
}

int MarkdownText::heightForWidth(int width) const {
  width = std::max(width, 1);
  if (width != measuredWidth_ || heights_.size() != views_.size()) measureFrom(0, width);
  return totalHeight();
}

QSize MarkdownText::sizeHint() const {
  const int w = measuredWidth_ > 0 ? measuredWidth_ : 300;
  return {w, heightForWidth(w)};
}

QSize MarkdownText::minimumSizeHint() const { return {0, 0}; }

void MarkdownText::resizeEvent(QResizeEvent*) {
  if (width() != measuredWidth_ || heights_.size() != views_.size()) measureFrom(0, std::max(width(), 1));
  placeFrom(0);
}

namespace {

ProseView* proseView(const QFont& font, const markdown::StyledText& text) {
  auto* view = new ProseView;
  view->setFont(font);
  setTextColor(view, AppTheme::Text::primary());
  view->setStyledText(text);
  return view;
}

markdown::StyledText plainText(const QString& text) {
  markdown::StyledText t;
  t.text = text;
  return t;
}

QWidget* codeView(const markdown::Block& b) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  if (b.language && !b.language->isEmpty())
    v->addWidget(plainLabel(b.language->toUpper(), monospace(9, QFont::Medium), AppTheme::Text::muted()));
  auto* fill = new RoundedFill(QColor(0, 0, 0, 64), 10);
  auto* inner = new QVBoxLayout(fill);
  inner->setContentsMargins(10, 10, 10, 10);
  auto* code = proseView(monospace(11), plainText(b.code));
  code->setObjectName(QStringLiteral("CodeText"));
  inner->addWidget(code);
  v->addWidget(fill);
  return box;
}

// A table in a rounded fill; a table that grows by rows (a streamed
// reply) takes them in place.
class TableView : public QWidget {
 public:
  explicit TableView(const markdown::Block& b) : header_(b.header), alignments_(b.alignments) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* fill = new RoundedFill(QColor(0, 0, 0, 38), 10);
    grid_ = new QGridLayout(fill);
    grid_->setContentsMargins(10, 10, 10, 10);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(6);
    for (size_t c = 0; c < b.header.size(); ++c) grid_->addWidget(cell(b.header[c], true), 0, int(c), align(c) | Qt::AlignTop);
    auto* divider = hairline();
    grid_->addWidget(divider, 1, 0, 1, int(b.header.size()));
    row->addWidget(fill);
    row->addStretch(1);
    setRows(b.rows);
  }

  // False when the header or the alignments changed: the table is new.
  bool update(const markdown::Block& b) {
    if (b.header != header_ || b.alignments != alignments_) return false;
    setRows(b.rows);
    return true;
  }

 private:
  Qt::Alignment align(size_t col) const {
    const auto a = col < alignments_.size() ? alignments_[col] : markdown::TableAlignment::left;
    return a == markdown::TableAlignment::center  ? Qt::AlignHCenter
           : a == markdown::TableAlignment::right ? Qt::AlignRight
                                                  : Qt::AlignLeft;
  }

  static StyledLabel* cell(const markdown::StyledText& t, bool header) {
    auto* l = new StyledLabel;
    l->setFont(AppTheme::systemFont(13, header ? QFont::DemiBold : QFont::Normal));
    setTextColor(l, AppTheme::Text::primary());
    l->setStyledText(t);
    return l;
  }

  void setRows(const std::vector<std::vector<markdown::StyledText>>& rows) {
    while (cells_.size() > rows.size()) {
      for (StyledLabel* l : cells_.back()) delete l;
      cells_.pop_back();
      rows_.pop_back();
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r == cells_.size()) {
        cells_.emplace_back();
        rows_.emplace_back();
      }
      for (size_t c = 0; c < rows[r].size(); ++c) {
        if (c < cells_[r].size()) {
          if (!(rows_[r][c] == rows[r][c])) cells_[r][c]->setStyledText(rows[r][c]);
          rows_[r][c] = rows[r][c];
          continue;
        }
        cells_[r].push_back(cell(rows[r][c], false));
        rows_[r].push_back(rows[r][c]);
        grid_->addWidget(cells_[r].back(), int(r) + 2, int(c), align(c) | Qt::AlignTop);
        cells_[r].back()->show();
      }
    }
    if (!cells_.empty() && !cells_.back().empty()) invalidateEnclosingLayouts(cells_.back().back());
  }

  std::vector<markdown::StyledText> header_;
  std::vector<markdown::TableAlignment> alignments_;
  QGridLayout* grid_;
  std::vector<std::vector<StyledLabel*>> cells_;
  std::vector<std::vector<markdown::StyledText>> rows_;
};

bool sameBlock(const markdown::Block& a, const markdown::Block& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case markdown::Block::Kind::prose: return a.prose == b.prose;
    case markdown::Block::Kind::code: return a.language == b.language && a.code == b.code;
    case markdown::Block::Kind::table:
      return a.header == b.header && a.rows == b.rows && a.alignments == b.alignments;
  }
  return false;
}

}  // namespace

size_t MarkdownText::rebuild() {
  // A streamed reply grows at its end: blocks that did not change keep
  // their views, prose and code take their new text in place (laying out
  // only the lines that changed), a table its rows; the rest is rebuilt.
  size_t first = blocks_->size();
  for (size_t i = 0; i < blocks_->size(); ++i) {
    const markdown::Block& b = (*blocks_)[i];
    if (i < shown_.size() && sameBlock(shown_[i], b)) continue;
    first = std::min(first, i);
    QWidget* old = i < views_.size() ? views_[i] : nullptr;
    const bool sameKind = old && shown_[i].kind == b.kind;
    if (sameKind && b.kind == markdown::Block::Kind::prose) {
      static_cast<ProseView*>(old)->setStyledText(b.prose);
    } else if (sameKind && b.kind == markdown::Block::Kind::code && shown_[i].language == b.language) {
      old->findChild<ProseView*>(QStringLiteral("CodeText"))->setStyledText(plainText(b.code));
    } else if (sameKind && b.kind == markdown::Block::Kind::table && static_cast<TableView*>(old)->update(b)) {
      // The rows were taken in place.
    } else {
      QWidget* view = nullptr;
      if (b.kind == markdown::Block::Kind::prose)
        view = proseView(proseFont_, b.prose);
      else if (b.kind == markdown::Block::Kind::code)
        view = codeView(b);
      else
        view = new TableView(b);
      view->setParent(this);
      if (old) {
        delete old;
        views_[i] = view;
      } else {
        views_.push_back(view);
      }
      view->show();
    }
    if (i < shown_.size())
      shown_[i] = b;
    else
      shown_.push_back(b);
  }
  if (views_.size() > blocks_->size()) first = std::min(first, blocks_->size());
  while (views_.size() > blocks_->size()) {
    delete views_.back();
    views_.pop_back();
    shown_.pop_back();
  }
  heights_.resize(std::min(heights_.size(), views_.size()));
  return std::min(first, heights_.size());
}

// ---- ToolResultImageView ----

ToolResultImageView::ToolResultImageView(std::string base64, QWidget* parent)
    : QWidget(parent), base64_(std::move(base64)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize ToolResultImageView::sizeHint() const {
  if (!image_) return QFontMetrics(monospace(10)).size(0, QStringLiteral("(image payload)"));
  return {width(), heightForWidth(width())};
}

int ToolResultImageView::heightForWidth(int w) const {
  if (!image_) return sizeHint().height();
  if (image_->width() <= 0 || image_->height() <= 0) return 0;
  const double scale = std::min(double(kMaxHeight) / image_->height(), double(std::max(w, 1)) / image_->width());
  return int(std::ceil(image_->height() * std::min(scale, double(kMaxHeight) / image_->height())));
}

void ToolResultImageView::showEvent(QShowEvent*) { startDecode(); }

void ToolResultImageView::startDecode() {
  if (started_ || image_) return;
  started_ = true;
  QPointer<ToolResultImageView> self(this);
  auto future = async::runDetached([payload = base64_]() -> std::optional<QByteArray> {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(payload),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
  });
  future.then(this, [self](std::optional<QByteArray> bytes) {
    if (!self || !bytes) return;
    QImage image = images::decode(*bytes);
    if (image.isNull()) return;
    self->image_ = std::move(image);
    self->updateGeometry();
    self->update();
    emit self->decoded();
  });
}

void ToolResultImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_) {
    p.setFont(monospace(10));
    p.setPen(AppTheme::Text::muted());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("(image payload)"));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(paint::roundedRect(QRectF(rect()), 6));
  const QSize fitted = image_->size().scaled(QSize(width(), std::min(height(), kMaxHeight)), Qt::KeepAspectRatio);
  p.drawImage(QRect(QPoint(0, 0), fitted), *image_);
}

// ---- ToolRunRow ----

ToolRunRow::ToolRunRow(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  header_ = new PlainHeader;
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  column_->addWidget(header_, 0, Qt::AlignLeft);
  connect(header_, &QAbstractButton::clicked, this, &ToolRunRow::toggle);
}

ToolRunRow::Status ToolRunRow::status() const {
  if (!result_) return Status::running;
  return result_->isError ? Status::failed : Status::done;
}

void ToolRunRow::update(const std::string& name, const std::string& inputJSON,
                        const std::optional<ToolRunResult>& result) {
  const bool headerChanged = name != name_ || result.has_value() != result_.has_value() ||
                             (result && result_ && result->isError != result_->isError) ||
                             !header_->layout()->count();
  const bool detailChanged = inputJSON != inputJSON_ || result != result_;
  name_ = name;
  inputJSON_ = inputJSON;
  result_ = result;
  if (headerChanged) {
    auto* h = static_cast<QHBoxLayout*>(header_->layout());
    while (QLayoutItem* item = h->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!result_) {
      auto* spin = new QProgressBar;
      spin->setRange(0, 0);
      spin->setTextVisible(false);
      spin->setFixedSize(10, 10);
      spin->setObjectName(QStringLiteral("ToolRunProgress"));
      h->addWidget(spin);
    } else {
      const bool failed = result_->isError;
      auto* mark = new SymbolButton(failed ? QStringLiteral("xmark.circle.fill") : QStringLiteral("checkmark.circle.fill"),
                                    10, QFont::Normal, failed ? withAlpha(red(), 0.8) : AppTheme::Text::tertiary(),
                                    QSize(12, 12));
      mark->setAttribute(Qt::WA_TransparentForMouseEvents);
      mark->setObjectName(QStringLiteral("ToolRunMark"));
      h->addWidget(mark);
    }
    auto* label = plainLabel(QString::fromStdString(name_), monospace(11, QFont::Medium),
                             withAlpha(AppTheme::Text::tertiary(), AppTheme::Text::tertiary().alphaF() * (result_ ? 1 : 0.7)));
    label->setWordWrap(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(label);
    auto* chevron = new SymbolButton(QStringLiteral("chevron.right"), 8, QFont::DemiBold, AppTheme::Text::tertiary(),
                                     QSize(10, 10));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setObjectName(QStringLiteral("ToolRunChevron"));
    chevron->setRotation(expanded_ ? 90 : 0);
    h->addWidget(chevron);
    for (int i = 0; i < h->count(); ++i) h->itemAt(i)->widget()->show();
    header_->updateGeometry();
  }
  if (expanded_ && detailChanged) rebuildDetail();
}

void ToolRunRow::toggle() {
  expanded_ = !expanded_;
  if (auto* chevron = header_->findChild<SymbolButton*>(QStringLiteral("ToolRunChevron")))
    chevron->setRotation(expanded_ ? 90 : 0);
  if (expanded_) {
    rebuildDetail();
  } else if (detail_) {
    // Out of the layout now, so the closed height is measured without it.
    column_->removeWidget(detail_);
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
  }
  updateGeometry();
  emit expandedChanged();
}

void ToolRunRow::rebuildDetail() {
  if (detail_) {
    column_->removeWidget(detail_);
    detail_->deleteLater();
  }
  detail_ = new RoundedFill(QColor(255, 255, 255, 10), 10);
  detail_->setObjectName(QStringLiteral("ToolRunDetail"));
  auto* v = new QVBoxLayout(detail_);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(10);
  auto section = [&](const QString& caption, const QColor& captionColor) {
    auto* box = new QWidget;
    auto* s = new QVBoxLayout(box);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(4);
    s->addWidget(plainLabel(caption, AppTheme::systemFont(9), captionColor));
    v->addWidget(box);
    return s;
  };
  auto text = [](const QString& t) {
    auto* l = plainLabel(t, monospace(10), AppTheme::Text::tertiary());
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  section(QStringLiteral("args"), AppTheme::Text::muted())->addWidget(text(prettyPrinted(inputJSON_)));
  if (result_) {
    QVBoxLayout* s = result_->isError ? section(QStringLiteral("error"), withAlpha(red(), 0.8))
                                      : section(QStringLiteral("result"), AppTheme::Text::muted());
    for (const ToolResult::Block& b : result_->content) {
      if (b.kind == ToolResult::Block::Kind::text)
        s->addWidget(text(QString::fromStdString(b.text)));
      else
        s->addWidget(new ToolResultImageView(b.base64));
    }
  }
  column_->addWidget(detail_);
  // Shown now rather than on the next turn, so the row is measured with it.
  detail_->show();
}

QStringList ToolRunRow::detailTexts() const {
  QStringList out;
  if (!detail_) return out;
  for (QLabel* l : detail_->findChildren<QLabel*>()) out << l->text();
  for (ToolResultImageView* i : detail_->findChildren<ToolResultImageView*>())
    if (!i->hasImage()) out << QStringLiteral("(image payload)");
  return out;
}

// ---- ReasoningRow ----

ReasoningRow::ReasoningRow(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  header_ = new PlainHeader;
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  auto* brain = new SymbolButton(QStringLiteral("brain"), 10, QFont::Normal, AppTheme::Text::muted(), QSize(12, 12));
  brain->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(brain);
  auto* title = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::muted());
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("ReasoningTitle"));
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(title);
  auto* chevron = new SymbolButton(QStringLiteral("chevron.right"), 9, QFont::Normal, AppTheme::Text::muted(),
                                   QSize(10, 10));
  chevron->setObjectName(QStringLiteral("ReasoningChevron"));
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(chevron);
  v->addWidget(header_, 0, Qt::AlignLeft);
  body_ = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
  body_->setContentsMargins(14, 0, 0, 0);
  body_->hide();
  v->addWidget(body_);
  connect(header_, &QAbstractButton::clicked, this, &ReasoningRow::toggle);
}

void ReasoningRow::setText(const QString& text) {
  if (text == text_ && !title().isNull()) return;
  text_ = text;
  refresh();
}

void ReasoningRow::toggle() {
  expanded_ = !expanded_;
  refresh();
  emit expandedChanged();
}

QString ReasoningRow::title() const {
  return header_->findChild<QLabel*>(QStringLiteral("ReasoningTitle"))->text();
}

QString ReasoningRow::bodyText() const { return body_->isVisibleTo(this) ? body_->text() : QString(); }

void ReasoningRow::refresh() {
  auto* title = header_->findChild<QLabel*>(QStringLiteral("ReasoningTitle"));
  const QString t = expanded_ ? QString::fromUtf8("Міркування") : reasoningTitle(text_);
  // One line, cut at its end.
  title->setText(QFontMetrics(title->font()).elidedText(t, Qt::ElideRight, 420));
  title->setToolTip({});
  header_->findChild<SymbolButton*>(QStringLiteral("ReasoningChevron"))
      ->setSymbol(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
  body_->setText(withoutBoldMarks(text_));
  body_->setVisible(expanded_);
  header_->updateGeometry();
  updateGeometry();
  invalidateEnclosingLayouts(body_);
}

// ---- CopyMessageButton ----

CopyMessageButton::CopyMessageButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setToolTip(QString::fromUtf8("Копіювати повідомлення"));
  connect(this, &QAbstractButton::clicked, this, &CopyMessageButton::copy);
}

QString CopyMessageButton::labelText() const { return copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
QString CopyMessageButton::labelSymbol() const {
  return copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QSize CopyMessageButton::sizeHint() const {
  const QFontMetrics fm(AppTheme::systemFont(10));
  return {12 + 4 + fm.horizontalAdvance(QStringLiteral("Copied")), std::max(12, fm.height())};
}

void CopyMessageButton::copy() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text_);
  copied_ = true;
  update();
  // Each click ends its own confirmation; a later click does not extend it.
  QTimer::singleShot(kConfirmMs, Qt::PreciseTimer, this, [this] {
    copied_ = false;
    update();
  });
}

void CopyMessageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = AppTheme::Text::tertiary();
  symbols::paint(p, labelSymbol(), QRectF(0, (height() - 12) / 2.0, 12, 12), c, 10);
  p.setFont(AppTheme::systemFont(10));
  p.setPen(c);
  p.drawText(QRect(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, labelText());
}

// ---- AgentMessageView ----

AgentMessageView::AgentMessageView(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

QWidget* AgentMessageView::blockView(size_t index) const { return index < blocks_.size() ? blocks_[index] : nullptr; }

QString AgentMessageView::bubbleText() const { return text_ ? text_->text() : QString(); }

int AgentMessageView::heightForWidth(int width) const {
  if (empty_) return 0;
  // Rows of fixed-height blocks only (a closed tool run) have no height
  // for width: their size hint holds.
  const int h = column_->heightForWidth(width);
  return h >= 0 ? h : column_->sizeHint().height();
}

void AgentMessageView::update(const AgentMessage& message, const ToolResults& results) {
  if (!id_.empty() && (message.id != id_ || message.role != role_)) {
    // A row shows one message for its life.
    while (QLayoutItem* item = column_->takeAt(0)) {
      delete item->widget();
      delete item->layout();
      delete item;
    }
    text_ = nullptr;
    copy_ = nullptr;
    blocks_.clear();
    kinds_.clear();
  }
  id_ = message.id;
  role_ = message.role;
  if (role_ != AgentMessage::Role::assistant) {
    const std::optional<QString> text = panel::bubbleText(message);
    empty_ = !text.has_value();
    if (!text_) {
      if (role_ == AgentMessage::Role::user) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addSpacing(48);
        row->addStretch(1);
        auto* bubble = new RoundedFill(QColor(255, 255, 255, 20), 14);
        auto* inner = new QVBoxLayout(bubble);
        inner->setContentsMargins(14, 8, 14, 8);
        text_ = plainLabel({}, bodyFont(), AppTheme::Text::primary());
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(text_);
        row->addWidget(bubble);
        column_->addLayout(row);
      } else {
        text_ = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
        text_->setAlignment(Qt::AlignHCenter);
        column_->addWidget(text_);
      }
    }
    text_->setText(text.value_or(QString()));
    setVisible(!empty_);
    updateGeometry();
    return;
  }
  empty_ = false;
  const QString copyable = copyableText(message);
  // Views by position: a position whose kind changed gets a new view.
  for (size_t i = 0; i < message.blocks.size(); ++i) {
    const AgentContentBlock& b = message.blocks[i];
    if (i < kinds_.size() && kinds_[i] != b.kind) {
      for (size_t k = i; k < blocks_.size(); ++k) delete blocks_[k];
      blocks_.resize(i);
      kinds_.resize(i);
    }
    if (i >= blocks_.size()) {
      QWidget* view = nullptr;
      switch (b.kind) {
        case AgentContentBlock::Kind::text: view = new MarkdownText({}, bodyFont(), 10); break;
        case AgentContentBlock::Kind::reasoning: {
          auto* row = new ReasoningRow;
          connect(row, &ReasoningRow::expandedChanged, this, &AgentMessageView::expansionChanged);
          view = row;
          break;
        }
        case AgentContentBlock::Kind::toolUse: {
          auto* row = new ToolRunRow;
          connect(row, &ToolRunRow::expandedChanged, this, &AgentMessageView::expansionChanged);
          view = row;
          break;
        }
        case AgentContentBlock::Kind::toolResult: view = new QWidget; view->hide(); break;
      }
      column_->insertWidget(int(i), view);
      // Shown now (a result's placeholder stays hidden): a row on screen
      // is measured before a later show.
      if (b.kind != AgentContentBlock::Kind::toolResult) view->show();
      blocks_.push_back(view);
      kinds_.push_back(b.kind);
    }
    switch (b.kind) {
      case AgentContentBlock::Kind::text:
        static_cast<MarkdownText*>(blocks_[i])->setText(QString::fromStdString(b.text));
        break;
      case AgentContentBlock::Kind::reasoning:
        static_cast<ReasoningRow*>(blocks_[i])->setText(QString::fromStdString(b.text));
        break;
      case AgentContentBlock::Kind::toolUse: {
        const auto found = results.find(b.id);
        static_cast<ToolRunRow*>(blocks_[i])
            ->update(b.name, b.inputJSON, found == results.end() ? std::nullopt : std::optional(found->second));
        break;
      }
      case AgentContentBlock::Kind::toolResult: break;
    }
  }
  for (size_t k = message.blocks.size(); k < blocks_.size(); ++k) delete blocks_[k];
  blocks_.resize(std::min(blocks_.size(), message.blocks.size()));
  kinds_.resize(blocks_.size());
  if (!copyable.isEmpty() && !copy_) {
    copy_ = new CopyMessageButton;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(copy_);
    row->addStretch(1);
    column_->addLayout(row);
    // Invisible but in its place until the pointer comes in.
    QSizePolicy keep = copy_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    copy_->setSizePolicy(keep);
    copy_->setVisible(hovering_);
  }
  if (copy_) copy_->setCopyText(copyable);
  setVisible(true);
  updateGeometry();
}

void AgentMessageView::enterEvent(QEnterEvent*) { setHovering(true); }
void AgentMessageView::leaveEvent(QEvent*) { setHovering(false); }

void AgentMessageView::setHovering(bool hovering) {
  if (role_ != AgentMessage::Role::assistant || hovering == hovering_) return;
  hovering_ = hovering;
  if (copy_) copy_->setVisible(hovering_);
}

}  // namespace tremvalo::agent::panel
