/*
 * Formats credit amounts and ages as text, then builds from them a clock button and the popup list
 * it opens. The button holds the session weakly and passes its log entries to the list, which
 * reads them while it is being constructed and never updates itself. A log change therefore makes
 * the button refresh its tooltip and, if a list is open, replace it with a new one at the same
 * place. Ages are differences between two times counted in seconds since 2001, so the creation
 * time and the current time must both use that scale.
 */
#include "views/generation/ProjectActivity.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include "engine/generation/GenerationLogFile.h"
#include "engine/generation/ModelCatalog.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceEpoch = 978307200;

// Colours the text through the palette's WindowText role, which is the role a QLabel draws its
// text with. The label has no parent yet; the layout it is added to gives it one.
QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& colour, bool monoDigits = false) {
  auto* l = new QLabel(text);
  QFont font = AppTheme::systemFont(size, weight);
  (void)monoDigits;  // the system face already has digits of one width
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

// Paints one symbol in a fixed 14 by 14 box, so rows with different symbols still start their text
// at the same x.
class SymbolLabel : public QWidget {
 public:
  SymbolLabel(QString name, int size, QColor colour) : name_(std::move(name)), size_(size), colour_(colour) {
    setFixedSize(14, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    symbols::paint(p, name_, QRectF(rect()), colour_, size_);
  }

 private:
  QString name_;
  int size_;
  QColor colour_;
};

}  // namespace

// Picks the plural from the last digit, with the last two digits overriding it for the teens. 21
// ends in 1 and is not 11, giving "21 кредит"; 23 gives "23 кредити"; 11 and 113 fall through to
// "кредитів". Zero and negative amounts return before the remainders are taken, so n is at least 1
// below.
QString projectactivity::formatCredits(std::optional<int64_t> credits) {
  if (!credits) return QString::fromUtf8("—");
  if (*credits < 1) return QString::fromUtf8("0 кредитів");
  const int64_t n = *credits;
  const int64_t last = n % 10, lastTwo = n % 100;
  const char* word = "кредитів";
  if (last == 1 && lastTwo != 11)
    word = "кредит";
  else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
    word = "кредити";
  return QString::number(n) + ' ' + QString::fromUtf8(word);
}

// Dividing by 1000.0 keeps the milliseconds as a fraction; subtracting the epoch moves Unix time
// onto the 2001 scale.
double projectactivity::nowSince2001() {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch;
}

// Uses the largest unit that fits the age and drops the remainder. Created 5400 seconds before
// now, delta is -5400, the hour branch gives -1.5 and truncation leaves -1, one hour ago. A time
// later than now keeps its positive sign and reads as the future.
QString projectactivity::relativeTime(std::optional<double> createdAt, double now) {
  // NaN would fail each threshold test below and reach the formatter as a count of seconds, so
  // non-finite dates get the dash as well.
  if (!createdAt || !std::isfinite(*createdAt)) return QString::fromUtf8("—");
  // One formatter for every list: abbreviated units, the current locale.
  static const std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
    // Runs on the first call that has a valid date, and the result is kept for the process, so the
    // locale is the default at that moment. A failed build is kept too, as null, and later calls
    // then return the dash.
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getDefault(), nullptr, UDAT_STYLE_SHORT,
                                                              UDISPCTX_CAPITALIZATION_NONE, status);
    return U_SUCCESS(status) ? std::move(f) : nullptr;
  }();
  if (!formatter) return QString::fromUtf8("—");
  const double delta = *createdAt - now;  // negative: in the past
  const double magnitude = std::fabs(delta);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  double value = delta;
  // The tests run from the largest unit down, and the first match wins. Months count as 30 days
  // and years as 365, so 364 days gives 12 months rather than a year.
  if (magnitude >= 365 * 86400.0) {
    unit = UDAT_REL_UNIT_YEAR;
    value = delta / (365 * 86400.0);
  } else if (magnitude >= 30 * 86400.0) {
    unit = UDAT_REL_UNIT_MONTH;
    value = delta / (30 * 86400.0);
  } else if (magnitude >= 7 * 86400.0) {
    unit = UDAT_REL_UNIT_WEEK;
    value = delta / (7 * 86400.0);
  } else if (magnitude >= 86400.0) {
    unit = UDAT_REL_UNIT_DAY;
    value = delta / 86400.0;
  } else if (magnitude >= 3600.0) {
    unit = UDAT_REL_UNIT_HOUR;
    value = delta / 3600.0;
  } else if (magnitude >= 60.0) {
    unit = UDAT_REL_UNIT_MINUTE;
    value = delta / 60.0;
  }
  icu::UnicodeString out;
  UErrorCode status = U_ZERO_ERROR;
  // Truncation goes towards zero for past and future alike, so an age is never rounded up to a
  // unit it has not reached.
  formatter->formatNumeric(std::trunc(value), unit, out, status);
  if (U_FAILURE(status)) return QString::fromUtf8("—");
  std::string utf8;
  out.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

// Lays out the whole list once, with rows in the order of the vector; nothing is sorted here. The
// entries are not kept after construction.
ProjectActivityView::ProjectActivityView(std::vector<GenerationLogEntry> entries, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ProjectActivityView"));
  setFixedWidth(340);
  // Entries without a cost add nothing, and a negative cost counts as zero, so it cannot lower the
  // total.
  for (const auto& e : entries) total_ += std::max<int64_t>(0, e.costCredits.value_or(0));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(label(QString::fromUtf8("Активність проєкту"), 11, AppTheme::FontWeight::medium,
                          AppTheme::Text::primary()));
  header->addStretch(1);
  if (!entries.empty()) {
    auto* total = label(projectactivity::formatCredits(total_) + QStringLiteral(" used"), 10,
                        AppTheme::FontWeight::medium, AppTheme::Text::tertiary(), true);
    total->setObjectName(QStringLiteral("ActivityTotal"));
    header->addWidget(total);
  }
  column->addLayout(header);
  // With no entries the header stands without a total, one line of text replaces the list, and
  // total_ stays 0.
  if (entries.empty()) {
    auto* none = label(QString::fromUtf8("Генерацій ще немає"), 10, QFont::Normal, AppTheme::Text::muted());
    none->setContentsMargins(0, 6, 0, 6);
    column->addWidget(none);
    return;
  }
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  const auto kinds = ModelCatalog::shared().byId();
  // Read once before the loop, so the rows measure their age from the same instant.
  const double now = projectactivity::nowSince2001();
  for (const GenerationLogEntry& e : entries) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ActivityRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(2, 4, 2, 4);
    line->setSpacing(6);
    line->addWidget(new SymbolLabel(QString::fromStdString(sfSymbolName(e, kinds)), 10, AppTheme::Text::tertiary()));
    auto* cost = label(projectactivity::formatCredits(e.costCredits), 10, AppTheme::FontWeight::medium,
                       AppTheme::Text::secondary(), true);
    // A fixed width lines the model names up in a column whatever the length of the cost.
    cost->setFixedWidth(68);
    line->addWidget(cost);
    const std::string name = ModelRegistry::displayName(e.model);
    auto* model = label(QString(), 10, QFont::Normal, AppTheme::Text::secondary());
    // Names wider than 150 pixels lose their middle, which keeps both the start and the ending
    // readable; the tooltip carries the full name.
    model->setText(QFontMetrics(model->font()).elidedText(QString::fromStdString(name), Qt::ElideMiddle, 150));
    model->setToolTip(QString::fromStdString(name));
    line->addWidget(model);
    line->addStretch(1);
    line->addSpacing(4);
    line->addWidget(label(projectactivity::relativeTime(e.createdAt, now), 10, QFont::Normal, AppTheme::Text::muted()));
    rows->addWidget(row);
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(420);
  // A short list gets its full height and a long one stops at 420: content of 200 gives a minimum
  // of 200, content of 900 gives 420 and scrolls.
  scroll->setMinimumHeight(std::min(420, list->sizeHint().height()));
  column->addWidget(scroll);
}

// The final refresh sets the first tooltip; later ones come from the log signal.
ProjectActivityButton::ProjectActivityButton(EditorViewModel& session, QWidget* parent)
    : QAbstractButton(parent), session_(&session) {
  setObjectName(QStringLiteral("ProjectActivityButton"));
  setFixedSize(26, 26);
  hoverHighlight(this, 6, false);
  connect(this, &QAbstractButton::clicked, this, &ProjectActivityButton::toggle);
  connect(&session, &EditorViewModel::generationLogChanged, this, &ProjectActivityButton::refresh);
  refresh();
}

void ProjectActivityButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  symbols::paint(p, QStringLiteral("clock.arrow.circlepath"), QRectF(rect()), AppTheme::Text::secondary(), 11);
}

// Does nothing once the session is gone, which leaves the last tooltip in place.
void ProjectActivityButton::refresh() {
  if (!session_) return;
  setToolTip(QString::fromUtf8("Project Activity · ") + projectactivity::formatCredits(session_->totalGenerationCost()) +
             QStringLiteral(" used"));
  if (popup_) {
    // The open list follows the log.
    const QPoint at = popup_->pos();
    // Deleted directly rather than closed: closing a delete-on-close widget only schedules the
    // deletion, so popup_ would still be set and toggle would take its closing branch instead of
    // opening a new list. The position has to be read before this.
    delete popup_.data();
    toggle();
    if (popup_) popup_->move(at);
  }
}

// Closes the list if one is open, otherwise builds a new one from the current log. popup_ is a
// QPointer, so it turns null by itself when the popup is destroyed.
void ProjectActivityButton::toggle() {
  if (popup_) {
    popup_->close();
    return;
  }
  if (!session_) return;
  auto* view = new ProjectActivityView(session_->generationLogEntries());
  // The Popup flag makes the view a window of its own while the button still owns it, so it is
  // destroyed with the button at the latest.
  view->setParent(this, Qt::Popup);
  view->setAttribute(Qt::WA_DeleteOnClose);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, AppTheme::Background::raised());
  view->setPalette(pal);
  view->setAutoFillBackground(true);
  // Must come before the move, which centres the view by its width. With the 26-point button and
  // the 340-point view, x is 13 - 170 = -157 from the button's left edge and y is 30, four below
  // its bottom.
  view->adjustSize();
  view->move(mapToGlobal(QPoint(width() / 2 - view->width() / 2, height() + 4)));
  popup_ = view;
  view->show();
}

}  // namespace tremvalo
