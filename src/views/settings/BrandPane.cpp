/*
 * Draws the brand page from a working copy of the kits and turns the user's actions into requests.
 * An edit changes the copy through patchLocal(), then save() redraws the page and sends just the
 * changed fields; creating, deleting, switching and uploading go through run() and leave the copy
 * alone until the answer comes. Both paths end in apply(), which takes over the returned state and
 * redraws. The brand switch has its own path because its reply is not a whole state. rebuild()
 * recreates the controls from the fields, so a value must be stored in a field before it runs or
 * it is lost.
 */
#include "views/settings/BrandPane.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "services/agent/CloudContext.h"
#include "services/app/AppServices.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

// Shown for any request that comes back without a state, whatever the cause; apply() has no
// further detail to show.
const QString kFailed = QStringLiteral("Не вдалося звʼязатися з хмарою");
// The palette limit checked by addPaletteColor(): with 11 colours one more is accepted, with 12
// the click does nothing.
constexpr size_t kMaxPalette = 12;

QLabel* small(const QString& text, int size = 11) { return settingsText(text, size, AppTheme::Text::secondary(), true); }

// A rounded colour square; clickable when it opens a colour dialog.
class Swatch : public QPushButton {
 public:
  Swatch(QColor colour, int side) : colour_(colour) {
    setFixedSize(side, side);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::Border::subtle(), 1));
    p.setBrush(colour_);
    // The half-pixel inset keeps the one-pixel border inside the widget: for a side of 22 the
    // outline runs from 0.5 to 21.5 and its stroke covers 0 to 22. Without it the outer half of
    // the border would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }

 private:
  QColor colour_;
};

QPushButton* plainButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(AppTheme::systemFont(10));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }").arg(AppTheme::Text::secondary().name()));
  return button;
}

// The default file picker. It joins the extensions into one filter, so {"png", "jpg"} becomes
// "(*.png *.jpg)". The call blocks in a modal dialog; setFilePicker() replaces it where no dialog
// may open.
std::optional<QString> pickWithDialog(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  const QString file = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                    QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
  if (file.isEmpty()) return std::nullopt;
  return file;
}

}  // namespace

// Reads the stored colour text for the swatches. The length test counts the '#', so the short form
// "#fff" is refused as well as a value with an alpha part; callers choose their own fallback
// colour.
std::optional<QColor> colorFromHex(const QString& text) {
  if (text.size() != 7 || text[0] != QLatin1Char('#')) return std::nullopt;
  bool ok = false;
  const uint value = text.mid(1).toUInt(&ok, 16);
  // toUInt accepts a sign or blanks; the six characters must all be hex digits.
  for (QChar c : text.mid(1))
    if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) return std::nullopt;
  if (!ok) return std::nullopt;
  // The number holds red in the top byte, then green, then blue: "#ff8000" gives 255, 128 and 0.
  return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

BrandPane::BrandPane(AccountService& account, QWidget* parent)
    : QWidget(parent), account_(&account), picker_(pickWithDialog) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(10);
  // Both signals must have the same signature for this list to compile. They only redraw the page,
  // because signedIn() decides whether the controls are usable and how opaque the page is; no
  // request is sent.
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, &BrandPane::rebuild);
  rebuild();
}

// Needs both the token and the user. The account is held through a QPointer, so a destroyed
// service reads as signed out.
bool BrandPane::signedIn() const { return account_ && account_->token() && account_->user(); }

// Returns a pointer into kits_, valid only until apply() replaces the vector, so copy the id out
// before anything asynchronous. Null when no kit is active or the active id is not among the kits.
const BrandClient::Kit* BrandPane::active() const {
  if (!activeId_) return nullptr;
  for (const BrandClient::Kit& kit : kits_)
    if (kit.id == *activeId_) return &kit;
  return nullptr;
}

void BrandPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first show starts the load and later shows do not repeat it. The flag is set before the
  // task starts, so hiding and showing the page during a slow request does not send a second one.
  if (loadStarted_) return;
  loadStarted_ = true;
  async::startTask([self = QPointer<BrandPane>(this)]() -> QCoro::Task<> {
    if (self) co_await self->load();
  });
}

// The QPointer is taken before the wait and checked after it, because the pane can be destroyed
// while the request is under way.
QCoro::Task<> BrandPane::load() {
  QPointer<BrandPane> self(this);
  const std::optional<BrandClient::State> state = co_await BrandClient::request(QStringLiteral("api/brandkits"), "GET");
  if (self) self->apply(state);
}

void BrandPane::invalidateContext() {
  CloudContext::shared().invalidate();
}

// The common end of the load and of every request that returns a state. A failure changes just the
// status text: the kits stay as they were, local edits included, and loaded_ keeps its value, so
// after a failed first load the switch and the preset row stay disabled.
void BrandPane::apply(const std::optional<BrandClient::State>& state) {
  if (!state) {
    status_ = kFailed;
  } else {
    enabled_ = state->enabled;
    kits_ = state->items;
    activeId_ = state->activeId;
    loaded_ = true;
    // An empty status is also how save() recognises success, so it must be cleared here.
    status_.clear();
    invalidateContext();
  }
  rebuild();
  // Sent after the redraw, so a listener already finds the new controls.
  emit replied();
}

// For actions whose result only the server can give, such as the id of a new kit. The request is a
// callable, so it starts inside the task, and it must own its values: callers capture ids and
// paths by copy because kits_ may be replaced while it runs.
void BrandPane::run(std::function<QCoro::Task<std::optional<BrandClient::State>>()> request) {
  async::startTask([self = QPointer<BrandPane>(this), request = std::move(request)]() -> QCoro::Task<> {
    const std::optional<BrandClient::State> state = co_await request();
    if (self) self->apply(state);
  });
}

// Changes the active kit in the working copy without a redraw or a request. active() gives only
// const access, so the kit is looked up again by id to get a writable one. Does nothing when no
// kit is active.
void BrandPane::patchLocal(const std::function<void(BrandClient::Kit&)>& change) {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  const std::string id = kit->id;
  for (BrandClient::Kit& candidate : kits_)
    if (candidate.id == id) {
      change(candidate);
      return;
    }
}

// Sends part of the active kit. A palette of nullopt means the palette is not part of the change,
// while an empty list is a real value, sent when the last colour is removed. Callers patch the
// copy first, since the redraw here would otherwise show the old value again.
void BrandPane::save(std::vector<std::pair<std::string, std::string>> fields, std::optional<std::vector<std::string>> palette) {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  status_ = QStringLiteral("Зберігаю…");
  rebuild();
  const std::string id = kit->id;
  async::startTask([self = QPointer<BrandPane>(this), id, fields = std::move(fields),
                    palette = std::move(palette)]() -> QCoro::Task<> {
    const std::optional<BrandClient::State> state = co_await BrandClient::update(id, fields, palette);
    if (!self) co_return;
    self->apply(state);
    // apply() leaves the status empty only on success, so a failure text is not overwritten. It
    // has already redrawn the page, hence the second rebuild to bring the confirmation on screen.
    // replied() is emitted before this text is set.
    if (self->status_.isEmpty()) {
      self->status_ = QStringLiteral("Збережено ✓");
      self->rebuild();
    }
  });
}

// Hides QWidget::setEnabled(): called on a BrandPane it changes the stored brand switch, not
// whether the widget accepts input. The new position is shown at once and taken back if the server
// does not store it.
void BrandPane::setEnabled(bool on) {
  enabled_ = on;
  rebuild();
  async::startTask([self = QPointer<BrandPane>(this), on]() -> QCoro::Task<> {
    const std::optional<bool> stored = co_await BrandClient::setEnabled(on);
    if (self && !stored) {
      self->enabled_ = !on;  // the switch flips back, silently
      self->rebuild();
    }
    // Runs on failure too, and even when the pane is gone, because the agent's context outlives
    // this page.
    CloudContext::shared().invalidate();
    if (self) emit self->replied();
  });
}

void BrandPane::activate(const std::string& kitId) {
  // Choosing the preset that is already active sends nothing. The empty id covers a picker entry
  // without data.
  if (kitId.empty() || (activeId_ && *activeId_ == kitId)) return;
  run([kitId] { return BrandClient::activate(kitId); });
}

// The new kit is not added to the copy here: its id comes from the server, and the kit appears
// when apply() takes the returned state.
void BrandPane::create() {
  Json body = Json::object();
  body["name"] = "Новий бренд";
  run([body] { return BrandClient::request(QStringLiteral("api/brandkits"), "POST", body); });
}

// Does not check how many kits remain; rebuild() keeps the last one by offering the button only
// from two kits on.
void BrandPane::deleteActive() {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  const std::string id = kit->id;
  run([id] { return BrandClient::remove(id); });
}

// Patches even though typing has already done so, because a direct call may bring a name the field
// never held. The saved name is then read back from the copy, and without an active kit nothing is
// sent.
void BrandPane::commitName(const QString& name) {
  patchLocal([&](BrandClient::Kit& kit) { kit.name = name.toStdString(); });
  if (const BrandClient::Kit* kit = active()) save({{"name", kit->name}}, std::nullopt);
}

// The same text goes into the copy and to the server, so the swatch redrawn by save() matches what
// was sent. Only the field of this role is sent.
void BrandPane::setColor(BrandClient::ColorRole role, const QColor& color) {
  const std::string text = BrandClient::hex(color).toStdString();
  patchLocal([&](BrandClient::Kit& kit) {
    switch (role) {
      case BrandClient::ColorRole::accent: kit.accent = text; break;
      case BrandClient::ColorRole::text: kit.text = text; break;
      case BrandClient::ColorRole::bg: kit.bg = text; break;
    }
  });
  save({{BrandClient::roleKey(role).toStdString(), text}}, std::nullopt);
}

void BrandPane::setFont(const std::string& font) {
  patchLocal([&](BrandClient::Kit& kit) { kit.font = font; });
  save({{"font", font}}, std::nullopt);
}

void BrandPane::removePaletteEntry(int index) {
  const BrandClient::Kit* kit = active();
  // The index comes from a button built for an earlier palette, so it is checked against the
  // current one.
  if (!kit || index < 0 || index >= int(kit->palette.size())) return;
  // Works on a copy, since active() is const, and sends the whole palette rather than the removed
  // index. Removing index 1 from {a, b, c} sends {a, c}.
  std::vector<std::string> palette = kit->palette;
  palette.erase(palette.begin() + index);
  patchLocal([&](BrandClient::Kit& k) { k.palette = palette; });
  save({}, palette);
}

void BrandPane::addPaletteColor() {
  const BrandClient::Kit* kit = active();
  // At the limit the click is ignored without a message. A colour already in the palette is not
  // filtered out, so it can appear twice.
  if (!kit || kit->palette.size() >= kMaxPalette) return;
  std::vector<std::string> palette = kit->palette;
  palette.push_back(BrandClient::hex(newColor_).toStdString());
  patchLocal([&](BrandClient::Kit& k) { k.palette = palette; });
  save({}, palette);
}

void BrandPane::uploadLogo() {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  // A cancelled dialog ends here, with no request and no change of status.
  const std::optional<QString> file = picker_({"png", "jpg", "jpeg", "webp"});
  if (!file) return;
  const std::string id = kit->id;
  run([id, path = *file] { return BrandClient::uploadLogo(id, path); });
}

void BrandPane::removeLogo() {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  const std::string id = kit->id;
  run([id] { return BrandClient::deleteLogo(id); });
}

void BrandPane::uploadAsset() {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  const std::optional<QString> file = picker_({"png", "jpg", "jpeg", "webp", "pdf", "ttf", "otf", "txt", "md"});
  if (!file) return;
  const std::string id = kit->id;
  run([id, path = *file] { return BrandClient::uploadAsset(id, path); });
}

void BrandPane::deleteAsset(const std::string& assetId) {
  const BrandClient::Kit* kit = active();
  if (!kit) return;
  const std::string id = kit->id;
  run([id, assetId] { return BrandClient::deleteAsset(id, assetId); });
}

// Throws away the controls and builds them anew from the fields. It sends no requests itself, so
// it may run after any change, but a half-finished input or the keyboard focus does not survive
// it.
void BrandPane::rebuild() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Hidden at once because deleteLater() leaves the widget alive until control returns to the
      // event loop. Deleting it directly would be wrong: rebuild() often runs inside a click
      // handler of one of these widgets.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // These point at widgets that are about to go. Cleared first, they stay null where the new page
  // does not create the control, which is how the accessors report a missing delete button or
  // editor.
  switchRow_ = nullptr;
  presets_ = nullptr;
  delete_ = nullptr;
  name_ = nullptr;
  editor_ = nullptr;
  swatches_.clear();
  assetRows_.clear();
  // Before the first successful load enabled_ and kits_ hold only defaults, so being signed in is
  // not enough to let the user change them.
  const bool usable = signedIn() && loaded_;

  layout_->addWidget(small(QStringLiteral("Кольори, палітра, лого і файли бренду для розумних плашок агента. Спільні з "
                                          "кабінетом хмари; пресетів може бути кілька.")));
  switchRow_ = new SettingsToggleRow(QStringLiteral("Використовувати бренд-бук"),
                                     enabled_ ? QStringLiteral("Плашки рендеряться в кольорах активного пресету.")
                                              : QStringLiteral("Вимкнено: агент аналізує кадр відео і підбирає кольори з нього."),
                                     enabled_, [this](bool on) { setEnabled(on); });
  switchRow_->setEnabled(usable);
  layout_->addWidget(switchRow_);

  presets_ = new QComboBox;
  presets_->setMaximumWidth(240);
  presets_->setToolTip(QStringLiteral("Пресет"));
  for (const BrandClient::Kit& kit : kits_) presets_->addItem(QString::fromStdString(kit.name), QString::fromStdString(kit.id));
  // The ids are stored as item data because names may repeat. Without an active kit, or with an id
  // that is not listed, the index is -1 and the picker shows no choice.
  presets_->setCurrentIndex(activeId_ ? presets_->findData(QString::fromStdString(*activeId_)) : -1);
  // activated fires only for a choice by the user, so filling the picker and setting its index
  // cannot send a request.
  connect(presets_, &QComboBox::activated, this, [this](int index) {
    if (presets_) activate(presets_->itemData(index).toString().toStdString());
  });
  auto* add = new CapsuleButton(QStringLiteral("+ Пресет"));
  connect(add, &QAbstractButton::clicked, this, &BrandPane::create);
  auto* presetRow = new QWidget;
  auto* presetLayout = new QHBoxLayout(presetRow);
  presetLayout->setContentsMargins(0, 0, 0, 0);
  presetLayout->setSpacing(6);
  presetLayout->addWidget(settingsText(QStringLiteral("Пресет"), 11, AppTheme::Text::secondary()));
  presetLayout->addWidget(presets_);
  presetLayout->addWidget(add);
  // With a single kit there is no delete button, so the last preset cannot be removed from this
  // page.
  if (kits_.size() >= 2) {
    delete_ = new CapsuleButton(QStringLiteral("Видалити"));
    connect(delete_, &QAbstractButton::clicked, this, &BrandPane::deleteActive);
    presetLayout->addWidget(delete_);
  }
  presetLayout->addStretch(1);
  presetRow->setEnabled(usable);
  layout_->addWidget(presetRow);

  // Without an active kit the editor is left out and editor_ and name_ stay null.
  if (const BrandClient::Kit* kit = active()) {
    editor_ = new QWidget;
    auto* column = new QVBoxLayout(editor_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    name_ = new QLineEdit(QString::fromStdString(kit->name));
    name_->setPlaceholderText(QStringLiteral("Назва пресету"));
    name_->setMaximumWidth(240);
    // Typing only patches the copy. A redraw here would replace the field under the cursor, and a
    // request would go out per letter; the copy keeps the text if another reply or action redraws
    // the page, though a new state from the server replaces it.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { patchLocal([&](BrandClient::Kit& k) { k.name = text.toStdString(); }); });
    // Enter is what sends the name.
    connect(name_, &QLineEdit::returnPressed, this, [this] {
      if (name_) commitName(name_->text());
    });
    column->addWidget(name_);

    auto* colours = new QHBoxLayout;
    colours->setSpacing(14);
    const std::pair<BrandClient::ColorRole, const char*> roles[] = {
        {BrandClient::ColorRole::accent, "Акцент"}, {BrandClient::ColorRole::text, "Текст"}, {BrandClient::ColorRole::bg, "Тло"}};
    for (const auto& [role, title] : roles) {
      const std::string& value = role == BrandClient::ColorRole::accent ? kit->accent
                                 : role == BrandClient::ColorRole::text ? kit->text
                                                                        : kit->bg;
      // A colour text that cannot be read is shown as white instead of leaving the role without a
      // control.
      const QColor shown = colorFromHex(QString::fromStdString(value)).value_or(QColor(Qt::white));
      auto* well = new Swatch(shown, 22);
      well->setObjectName(QString::fromUtf8(title));
      // role = role makes a copy, because a structured binding cannot be captured by name before
      // C++20. The dialog belongs to the pane, not to the swatch: the first reported colour
      // redraws the page and deletes the swatch, and a dialog owned by it would close while the
      // user is still choosing.
      connect(well, &QPushButton::clicked, this, [this, role = role, shown, title = QString::fromUtf8(title)] {
        // One non-modal dialog per colour; every colour it reports is sent.
        auto* dialog = new QColorDialog(shown, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(title);
        connect(dialog, &QColorDialog::currentColorChanged, this, [this, role](const QColor& c) { setColor(role, c); });
        dialog->show();
      });
      colours->addWidget(settingsText(QString::fromUtf8(title), 11, AppTheme::Text::secondary()));
      colours->addWidget(well);
    }
    auto* fonts = new QComboBox;
    fonts->setMaximumWidth(220);
    fonts->setToolTip(QStringLiteral("Шрифт"));
    for (const std::string& font : BrandClient::fonts()) fonts->addItem(QString::fromStdString(font));
    // A stored font that is not in the list gives -1, so the picker shows nothing rather than a
    // wrong font.
    fonts->setCurrentIndex(fonts->findText(QString::fromStdString(kit->font)));
    // The captured picker is also the sender of the signal, so it exists whenever this runs.
    connect(fonts, &QComboBox::activated, this, [this, fonts](int index) { setFont(fonts->itemText(index).toStdString()); });
    colours->addWidget(settingsText(QStringLiteral("Шрифт"), 11, AppTheme::Text::secondary()));
    colours->addWidget(fonts);
    colours->addStretch(1);
    column->addLayout(colours);

    auto* paletteBox = new QVBoxLayout;
    paletteBox->setSpacing(4);
    paletteBox->addWidget(small(QStringLiteral("Палітра")));
    auto* palette = new QHBoxLayout;
    palette->setSpacing(4);
    for (size_t i = 0; i < kit->palette.size(); ++i) {
      // An unreadable entry still gets a grey swatch. Skipping it would leave swatches_ out of
      // step with the kit's palette.
      const QColor colour = colorFromHex(QString::fromStdString(kit->palette[i])).value_or(QColor(Qt::gray));
      swatches_.push_back(colour);
      auto* remove = plainButton(QStringLiteral("✕"));
      connect(remove, &QPushButton::clicked, this, [this, i] { removePaletteEntry(int(i)); });
      palette->addWidget(settingsRow({new Swatch(colour, 18), remove}, 2));
    }
    auto* well = new Swatch(newColor_, 18);
    // Only picks the colour for the next addition; nothing is sent until the add button is
    // pressed. A cancelled dialog returns an invalid colour, which keeps the previous one.
    connect(well, &QPushButton::clicked, this, [this] {
      const QColor chosen = QColorDialog::getColor(newColor_, this);
      if (chosen.isValid()) newColor_ = chosen;
      rebuild();
    });
    palette->addWidget(well);
    auto* addColour = new CapsuleButton(QStringLiteral("+ колір"), {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small});
    connect(addColour, &QAbstractButton::clicked, this, &BrandPane::addPaletteColor);
    palette->addWidget(addColour);
    palette->addStretch(1);
    paletteBox->addLayout(palette);
    column->addLayout(paletteBox);

    auto* logo = new QHBoxLayout;
    logo->setSpacing(10);
    logo->addWidget(small(kit->hasLogo ? QStringLiteral("Лого: завантажено") : QStringLiteral("Лого: немає")));
    auto* upload = new CapsuleButton(kit->hasLogo ? QStringLiteral("Замінити лого…") : QStringLiteral("Завантажити лого…"));
    connect(upload, &QAbstractButton::clicked, this, &BrandPane::uploadLogo);
    logo->addWidget(upload);
    if (kit->hasLogo) {
      auto* remove = new CapsuleButton(QStringLiteral("Прибрати"));
      connect(remove, &QAbstractButton::clicked, this, &BrandPane::removeLogo);
      logo->addWidget(remove);
    }
    logo->addStretch(1);
    column->addLayout(logo);

    auto* files = new QVBoxLayout;
    files->setSpacing(4);
    files->addWidget(small(QStringLiteral("Файли бренду (гайдлайни, шрифти, зображення — до 5 МБ)")));
    for (const BrandClient::Asset& asset : kit->assets) {
      const QString size = QString::number(asset.size / 1024) + QStringLiteral(" КБ");
      // The same name and size text as the row below, kept so the rows can be read without
      // searching the widgets.
      assetRows_ << QString::fromStdString(asset.name) + QStringLiteral(" ") + size;
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      line->addWidget(new SymbolLabel(QStringLiteral("doc.on.doc"), 11, AppTheme::Text::secondary()));
      line->addWidget(settingsText(QString::fromStdString(asset.name), 11, AppTheme::Text::primary()));
      line->addWidget(settingsText(size, 10, AppTheme::Text::secondary()));
      line->addStretch(1);
      auto* remove = plainButton(QStringLiteral("✕"));
      // Captures the id by value, since the asset is a reference into kits_ and may be gone by the
      // time of the click.
      connect(remove, &QPushButton::clicked, this, [this, id = asset.id] { deleteAsset(id); });
      line->addWidget(remove);
      files->addLayout(line);
    }
    auto* addFile = new CapsuleButton(QStringLiteral("Додати файл…"));
    connect(addFile, &QAbstractButton::clicked, this, &BrandPane::uploadAsset);
    files->addWidget(addFile, 0, Qt::AlignLeft);
    column->addLayout(files);
    layout_->addWidget(editor_);
  }
  if (!status_.isEmpty()) layout_->addWidget(small(status_));

  // Created on every redraw without a leak: setGraphicsEffect() deletes the effect installed
  // before. It dims the page when signed out but does not block input, which the enabled state of
  // the rows does.
  auto* fade = new QGraphicsOpacityEffect(this);
  fade->setOpacity(signedIn() ? 1.0 : 0.35);
  setGraphicsEffect(fade);
}

}  // namespace tremvalo
