/*
 * Holds the agent panel's decisions as free functions without widgets: what may be sent, what a
 * text, title or error shows, how mentions are found and inserted, and what a key does. Each takes
 * the state it needs as arguments and returns the outcome, so the caller keeps the state and
 * applies the result. Mentions form a chain over the draft: mentionQuery finds the unfinished
 * mention at its end, mentionCandidates filters the assets by it, movedHighlight steps through
 * them, and pickMention writes the choice back. Text arrives mostly as UTF-8 in std::string and
 * goes through QString wherever characters rather than bytes matter.
 */
#include "views/agent/PanelRules.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUuid>

#include "core/models/MediaAsset.h"
#include "services/agent/AgentService.h"
#include "services/agent/Graphemes.h"

namespace tremvalo::agent::panel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Space separators and the tab; not line feeds or carriage returns.
bool isSpace(char32_t c) { return c == '\t' || QChar::category(c) == QChar::Separator_Space; }

// isSpace's set plus the line and paragraph breaks, U+0085, U+2028 and U+2029 among them. A
// zero-width space (U+200B) is a format character in Unicode, not a separator, so it does not
// count.
bool isWhitespaceOrBreak(char32_t c) {
  switch (c) {
    case '\n': case '\v': case '\f': case '\r': case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return isSpace(c);
  }
}

std::string trimmedWhitespaceAndBreaks(const std::string& text) {
  const QString s = q(text);
  // Works on whole code points, so a character outside the 16-bit range is tested as one unit and
  // not as two surrogates. A text of nothing but whitespace leaves from == to and gives an empty
  // string.
  const QList<uint> cps = s.toUcs4();
  qsizetype from = 0, to = cps.size();
  while (from < to && isWhitespaceOrBreak(cps[from])) ++from;
  while (to > from && isWhitespaceOrBreak(cps[to - 1])) --to;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()) + from, to - from).toStdString();
}

// Goes through QString because lowercasing byte by byte would miss letters outside ASCII, such as
// Cyrillic ones.
std::string lowered(const std::string& s) { return q(s).toLower().toStdString(); }

}  // namespace

// A draft of spaces and line breaks alone counts as empty and cannot be sent.
bool canSend(bool isStreaming, bool signedIn, const std::string& draft) {
  if (isStreaming || !signedIn) return false;
  return !trimmedWhitespaceAndBreaks(draft).empty();
}

// The panel's width is capped before both side margins come off; a panel narrower than the two
// margins gives 0, not a negative width.
double promptBoxWidth(double panelWidth) {
  return std::max(0.0, std::min(panelWidth, kFooterMaxWidth) - 2 * kFooterSideMargin);
}

// Counts graphemes, not bytes, so an emoji or an accented letter is never cut in half. A title of
// 20 stays whole; one of 21 becomes its first 20 and the ellipsis.
QString tabTitle(const std::string& title) {
  if (graphemes::count(title) <= 20) return q(title);
  return q(graphemes::prefix(title, 20)) + QString::fromUtf8("…");
}

// Digit grouping follows the default locale, so the text differs between systems and is for
// display only.
QString formattedTokens(int64_t tokens) { return QLocale().toString(qlonglong(tokens)); }

QString tokensChipTooltip(int64_t tokens) {
  return QString::fromUtf8("Цей чат уже спожив ") + formattedTokens(tokens) +
         QString::fromUtf8(" ток. агента. Для нової задачі краще відкрити новий чат — довгий чат щоразу дорожчає.");
}

std::vector<ChatSession> historyOrder(const std::vector<ChatSession>& sessions) {
  std::vector<ChatSession> out = sessions;
  // Newest first. The sort is stable, so sessions with the same updatedAt keep the order they came
  // in, and it runs on a copy, so the caller's list stays as it was.
  std::stable_sort(out.begin(), out.end(),
                   [](const ChatSession& a, const ChatSession& b) { return a.updatedAt > b.updatedAt; });
  return out;
}

const std::vector<StarterPrompt>& starterPrompts() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The three strings of an entry are matched to StarterPrompt's members by position.
  // The requests name agent tools literally (remove_silence, run_batch), so a renamed tool has to
  // be renamed here as well.
  static const std::vector<StarterPrompt> prompts = [] {
    auto u = [](const char* s) { return QString::fromUtf8(s); };
    return std::vector<StarterPrompt>{
        {u("Повна обробка (відео + звук)"), u("sparkles.rectangle.stack"),
         u("Оброби відео повністю. 1) Радіо-звук: radio_voice на всі голосові кліпи (музику не чіпай) + set_output_loudness targetLUFS=-14; шумозаглушення НЕ вмикай. 2) Паузи: прибери РОЗУМНО і ТІЛЬКИ довші за 1 секунди — remove_silence з preview:true, звір кандидатів із транскриптом і залиш навмисні драматичні витримки; ріж по межах слів. Заверши: close_gaps → smooth_joints (з приховуванням стиків punch-in-ом, де в кадрі людина) → inspect_joints до чистого звіту. Коротко підсумуй, що зроблено.")},
        {u("Базова чистка відео (паузи, дублі, заікання, артефакти)"), u("sparkles"),
         u("Зроби базову чистку відео на таймлайні повністю. Пройди скіл read_skill(\"smart-cleanup\") крок за кроком — прибери довгі паузи, повторені дублі фраз, затинання і фальстарти, слова-паразити, зайві краї; ріж строго по межах слів, без мікронарізок, зберігаючи природний ритм. Звук НЕ чіпай: жодного шумозаглушення, radio-обробки, нормалізації гучності чи змін рівнів — тільки якщо я окремо попрошу. Тримай синхрон відео+звук на кожному пасі й заверши обов'язковою перевіркою стиків (close_gaps, потім inspect_joints — виправляй, поки звіт не буде чистим). У кінці стисло покажи, що саме вирізав і скільки часу зекономив.")},
        {u("Базова чистка аудіо (radio-звучання голосу)"), u("radio"),
         u("Зроби базову чистку аудіо на таймлайні — фірмове radio-звучання. Знайди всі ГОЛОСОВІ аудіо-кліпи (зв'язані з відео та окремі доріжки мовлення; музику й звукові ефекти НЕ чіпай) і застосуй до них radio_voice — це еталонний EQ-ланцюг (highpass 100 Гц → −2 дБ @300 Гц → +3 дБ @3 кГц). Потім увімкни нормалізацію гучності виходу: set_output_loudness targetLUFS=-14 — це фінальний loudnorm еталонного ланцюга (I=-14, TP=-1.5). ШУМОЗАГЛУШЕННЯ (denoise_audio) НЕ вмикай — тільки якщо я окремо попрошу прибрати шум. Монтаж і вирізання не роби. У кінці стисло: до яких кліпів застосовано radio_voice і що гучність виходу −14 LUFS.")},
        {u("Запропонуй B-roll і перебивки"), u("film.stack"),
         u("Подивись відео на таймлайні і транскрипт, знайди місця, де потрібні B-roll, перебивки чи згенеровані вставки (відео або фото). Для кожного місця запропонуй таймкод, тип вставки, модель і готовий промпт. Нічого не генеруй, поки я не підтверджу.")},
        {u("Проаналізуй відео і запропонуй монтаж"), u("wand.and.stars"),
         u("Проаналізуй відео на таймлайні: подивись контент і транскрипт, знайди слабкі місця (паузи, повтори, провисання темпу) і запропонуй конкретний план монтажу. Нічого не змінюй без мого підтвердження.")},
        {u("Прибери паузи, дублі й слова-паразити"), u("scissors"),
         u("Прибери з таймлайна довгі паузи, повторені дублі фраз і слова-паразити. Використай транскрипт, ріж по межах слів, зберігай природний ритм мовлення. Покажи, що саме вирізав.")},
        {u("Почисти звук і вирівняй гучність"), u("waveform"),
         u("Почисти звук на таймлайні: прибери шум, вирівняй гучність між кліпами до одного рівня, без агресивної компресії.")},
        {u("Масова обробка бібліотеки"), u("square.stack.3d.forward.dottedline"),
         u("У бібліотеці серія відео (і, можливо, аудіо до них). Обробимо всі за одним рецептом: спитай мене, що зробити з кожним відео (чистка пауз? підставити аудіо за іменем/одне на всі? гучність −14?), збери рецепт, покажи кошторис через run_batch без confirm і після мого «так» запусти конвеєр. Кожне відео — на окремий таймлайн; потім запропонуй масовий експорт.")},
        {u("Серія відео з моїх матеріалів"), u("rectangle.stack.badge.plus"),
         u("Я поклав у бібліотеку вихідні відео (і, можливо, методологію в .md). Проаналізуй джерела: прочитай документи через read_document, зроби транскрипції потрібних відео, зрозумій суть і склади план серії (назви епізодів + з яких фрагментів джерел вони збираються, з таймкодами). Покажи план і кошторис, дочекайся мого підтвердження — і збери серію через run_batch у compose-режимі: кожен епізод на окремому таймлайні.")},
        {u("Розумні плашки й оверлеї (бренд)"), u("person.crop.rectangle.badge.plus"),
         u("Подивись транскрипт таймлайна і додай розумні плашки інструментом add_smart_overlays у кольорах мого бренду: плашку з імʼям і роллю спікера на першій репліці (lower_third) та картки термінів (term_card) там, де у мовленні звучать визначення чи важливі поняття. Спершу покажи список моментів (таймкод, тип, текст) і дочекайся мого підтвердження, потім рендери.")},
        {u("Згенеруй метадані для YouTube + 2 обкладинки"), u("doc.text.magnifyingglass"),
         u("Згенеруй повні метадані для YouTube інструментом generate_youtube_metadata (заголовки, опис, теги, розділи з таймкодами) і 2 обкладинки. Збережи метадані документом у бібліотеку і покажи текст у відповіді.")},
        {u("Згенеруй обкладинку до відео"), u("photo.artframe"),
         u("Згенеруй обкладинку для цього відео інструментом generate_thumbnail: вибери виразний кадр, запропонуй короткий текст для обкладинки і додай результат у медіатеку.")},
        {u("Додай субтитри"), u("captions.bubble"),
         u("Додай субтитри до таймлайна: розпізнай мову в кліпах, склади читабельні фрази по межах слів і розстав їх як текстові кліпи по монтажу.")},
        {u("Наріж кліп для Shorts"), u("rectangle.portrait"),
         u("Зроби вертикальну версію для Shorts: створи копію таймлайна 9:16, вибери найсильніший фрагмент до 60 секунд, перекадруй під вертикаль і додай субтитри.")},
    };
  }();
  return prompts;
}

std::optional<ErrorCTA> errorCTA(const std::optional<TremvaloClientError>& error) {
  if (!error) return std::nullopt;
  // There is no default case; a kind without a case of its own ends at the last return and gets no
  // button.
  switch (error->kind) {
    case TremvaloClientError::Kind::insufficientCredits:
      return ErrorCTA{QStringLiteral("View plans"), ErrorAction::viewPlans};
    case TremvaloClientError::Kind::upstream:
      return ErrorCTA{QString::fromUtf8("Спробувати ще"), ErrorAction::retry};
    case TremvaloClientError::Kind::unauthenticated:
      return ErrorCTA{QStringLiteral("Sign in"), ErrorAction::signIn};
    case TremvaloClientError::Kind::endpointRefused:
      return ErrorCTA{QString::fromUtf8("Налаштувати провайдера"), ErrorAction::providerSettings};
    case TremvaloClientError::Kind::chatOverflow:
      return ErrorCTA{QString::fromUtf8("Новий чат із підсумком таймлайна"), ErrorAction::newChatCarryingOn};
  }
  return std::nullopt;
}

// Maps a tool use's id to its result, which is how a message row finds the outcome of a run it
// draws. Only messages of the user role are searched, and when an id occurs twice the later result
// replaces the earlier one.
ToolResults toolResults(const std::vector<AgentMessage>& messages) {
  ToolResults map;
  for (const AgentMessage& m : messages) {
    if (m.role != AgentMessage::Role::user) continue;
    for (const AgentContentBlock& b : m.blocks)
      if (b.kind == AgentContentBlock::Kind::toolResult) map[b.toolUseId] = ToolRunResult{b.content, b.isError};
  }
  return map;
}

// Two thresholds keep the flag from flickering: once set it clears only below kClearDistance, and
// once clear it sets only above kSetDistance. Both comparisons are strict, so a distance exactly
// on a threshold changes nothing.
bool scrolledFromBottom(bool current, double distance) {
  if (current && distance < kClearDistance) return false;
  if (!current && distance > kSetDistance) return true;
  return current;
}

// Joins the text blocks with single line breaks, up to maxBytes of UTF-8; the ellipsis of a cut
// text comes on top of that. No text block at all gives nullopt, while an empty text block still
// gives an empty string.
std::optional<QString> bubbleText(const AgentMessage& message, size_t maxBytes) {
  std::string joined;
  bool any = false;
  for (const AgentContentBlock& b : message.blocks) {
    if (b.kind != AgentContentBlock::Kind::text) continue;
    if (any) joined += '\n';
    any = true;
    if (joined.size() + b.text.size() > maxBytes) {
      // Takes one byte more than fits, so that the size check after the loop sees an overflow.
      // With maxBytes 10 and 8 bytes joined, a 6-byte block adds 10 - 8 + 1 = 3 bytes, making 11.
      // The min keeps the subtraction from wrapping when the line break alone has already passed
      // the bound.
      joined += std::string_view(b.text).substr(0, maxBytes - std::min(maxBytes, joined.size()) + 1);
      break;
    }
    joined += b.text;
  }
  if (!any) return std::nullopt;
  if (joined.size() > maxBytes) {
    // joined[limit] is the first byte to be dropped. If it continues a character, the cut moves
    // back to that character's start: with maxBytes 5 and two-byte letters, byte 5 is the second
    // half of the third letter, so the limit becomes 4 and two letters stay.
    size_t limit = maxBytes;
    while (limit > 0 && (static_cast<unsigned char>(joined[limit]) & 0xC0) == 0x80) --limit;  // between characters
    joined.resize(limit);
    joined += "…";
  }
  return q(joined);
}

// Unlike bubbleText this has no size bound, so a message drawn cut short is still copied in full.
// Reasoning and tool blocks are left out.
QString copyableText(const AgentMessage& message) {
  QStringList texts;
  for (const AgentContentBlock& b : message.blocks)
    if (b.kind == AgentContentBlock::Kind::text) texts << q(b.text);
  return texts.join(QStringLiteral("\n\n"));
}

// Removes each pair of asterisks, matched or not; single ones stay. "**Plan** *a*" becomes "Plan
// *a*".
QString withoutBoldMarks(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("**"), QString());
  return out;
}

QString reasoningTitle(const QString& text) {
  // Returns in its first pass: the title is the first line that is not empty, and a line of spaces
  // counts as one. Text without such a line gives an empty title.
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) return withoutBoldMarks(line);
  return {};
}

// Input that does not parse, such as JSON cut off halfway, reads the same as an empty object: "(no
// args)". An empty array is shown as "[]". QJsonObject sorts its keys, so their order may differ
// from the input's.
QString prettyPrinted(const std::string& inputJSON) {
  static const QString none = QStringLiteral("(no args)");
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(inputJSON), &error);
  if (error.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray())) return none;
  if (doc.isObject() && doc.object().isEmpty()) return none;
  if (doc.isArray() && doc.array().isEmpty()) return QStringLiteral("[]");
  const QString text = QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
  if (text.isEmpty() || text == QStringLiteral("{}")) return none;
  return text;
}

// An allow list, compared in lower case. A relative link has an empty scheme and is refused, as is
// file:.
bool isOpenableLink(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QStringLiteral("http") || scheme == QStringLiteral("https") || scheme == QStringLiteral("mailto");
}

QString label(MentionTab tab) {
  switch (tab) {
    case MentionTab::all: return QStringLiteral("All");
    case MentionTab::video: return QStringLiteral("Video");
    case MentionTab::image: return QStringLiteral("Image");
    case MentionTab::audio: return QStringLiteral("Audio");
  }
  return {};
}

QString emptyCandidatesText(MentionTab tab, const QString& query) {
  // A typed query takes precedence over the tab, so the message names what was searched for.
  if (!query.isEmpty()) return QStringLiteral("No matches for \"") + query + QLatin1Char('"');
  switch (tab) {
    case MentionTab::all: return QStringLiteral("No media");
    case MentionTab::video: return QStringLiteral("No video clips");
    case MentionTab::image: return QStringLiteral("No images");
    case MentionTab::audio: return QStringLiteral("No audio");
  }
  return {};
}

MentionTab cycled(MentionTab tab, bool reverse) {
  // Must equal the number of tabs, whose values have to run from 0 to 3. Going back adds 3 instead
  // of subtracting 1, which keeps the remainder from turning negative: from 0 it gives 3.
  const int n = 4;
  return MentionTab((int(tab) + (reverse ? n - 1 : 1)) % n);
}

// The mention being typed at the end of the draft, without its "@". Only the last "@" counts; it
// must start the draft or follow whitespace, and no whitespace may come after it. "see @cl" gives
// "cl", a lone "@" gives an empty query, and "a@b" and "@cl " give nullopt.
std::optional<std::string> mentionQuery(const std::string& draft) {
  const QList<uint> cps = q(draft).toUcs4();
  qsizetype at = -1;
  for (qsizetype i = cps.size() - 1; i >= 0; --i)
    if (cps[i] == '@') {
      at = i;
      break;
    }
  if (at < 0) return std::nullopt;
  for (qsizetype i = at + 1; i < cps.size(); ++i)
    if (isWhitespaceOrBreak(cps[i])) return std::nullopt;
  if (at > 0 && !isWhitespaceOrBreak(cps[at - 1])) return std::nullopt;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()) + at + 1, cps.size() - at - 1)
      .toStdString();
}

std::vector<MediaAssetRef> mentionCandidates(const std::vector<MediaAssetRef>& assets, MentionTab tab,
                                             const std::optional<std::string>& query) {
  // A missing query and an empty one act alike: both let every name through.
  const std::string needle = lowered(query.value_or(""));
  std::vector<MediaAssetRef> out;
  for (const MediaAssetRef& a : assets) {
    if (!a) continue;
    if (tab == MentionTab::video && a->type() != ClipType::video) continue;
    if (tab == MentionTab::image && a->type() != ClipType::image) continue;
    if (tab == MentionTab::audio && a->type() != ClipType::audio) continue;
    // Compares with the name as a mention displays it, not the asset's raw name, and finds the
    // query anywhere in it.
    if (!needle.empty() && lowered(AgentMention::makeDisplayName(a->name())).find(needle) == std::string::npos)
      continue;
    out.push_back(a);
    // Checked after adding, so the scan stops as soon as the list is full; the first matches in
    // the assets' order win.
    if (out.size() == kMentionCandidateLimit) break;
  }
  return out;
}

Picked pickMention(const std::string& draft, std::vector<AgentMention> mentions, const MediaAsset& asset) {
  // Has to run before the new mention joins the list, since the name is chosen against the
  // mentions already there.
  const std::string name = AgentService::disambiguatedMentionName(asset, mentions);
  // The closing space ends the mention: mentionQuery returns nullopt for the new draft.
  const std::string token = "@" + name + " ";
  Picked out;
  const size_t at = draft.rfind('@');
  // Everything from the last "@" on is replaced, so "see @cl" with the name clip1 becomes "see
  // @clip1 ". Searching bytes is enough, because an ASCII character never occurs inside a longer
  // UTF-8 sequence. A draft without "@" gets the token at its end.
  out.draft = at == std::string::npos ? draft + token : draft.substr(0, at) + token;
  AgentMention m;
  m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  m.displayName = name;
  m.mediaRef = asset.id();
  m.type = asset.type();
  mentions.push_back(std::move(m));
  out.mentions = std::move(mentions);
  return out;
}

std::optional<int> movedHighlight(int current, int step, size_t candidateCount) {
  if (candidateCount == 0) return std::nullopt;
  // Stops at the ends without wrapping round. With 3 candidates, a step down from 2 stays at 2 and
  // gives nullopt, so the caller has nothing to change; an index left over from a longer list is
  // pulled back into range.
  const int next = std::clamp(current + step, 0, int(candidateCount) - 1);
  if (next == current) return std::nullopt;
  return next;
}

QString kindWord(ClipType type) { return QString::fromLatin1(toString(type)); }

// The open picker is asked first and settles every key itself, so Return picks instead of sending
// and Escape closes the picker before it can stop a dictation.
KeyOutcome handleKey(PromptKey key, KeyPhase phase, bool shift, const KeyContext& c) {
  if (c.pickerOpen) {
    if (key == PromptKey::up) return {KeyEffect::highlightUp, true};
    if (key == PromptKey::down) return {KeyEffect::highlightDown, true};
    // Comes after the arrows, so a held arrow keeps moving the highlight while other held keys do
    // nothing.
    if (phase == KeyPhase::repeat) return {KeyEffect::none, true};
    switch (key) {
      // Without a valid highlight Return has no effect, yet it does not fall through to sending
      // the draft.
      case PromptKey::returnKey: return {c.highlightValid ? KeyEffect::pick : KeyEffect::none, true};
      case PromptKey::escape: return {KeyEffect::closePicker, true};
      case PromptKey::tab: return {shift ? KeyEffect::cycleTabReverse : KeyEffect::cycleTab, true};
      default: return {};
    }
  }
  // With the picker closed, a held Return must not send again and again.
  if (phase == KeyPhase::repeat) return {};
  if (key == PromptKey::escape && c.recording) return {KeyEffect::stopDictation, true};
  if (key == PromptKey::returnKey && !shift && c.canSend) return {KeyEffect::stopDictationAndSend, true};
  return {};
}

// The text that dictated words are appended to: "hi \n" becomes "hi ", with exactly one space
// before the first word. An empty draft stays empty, so dictation does not begin with a space.
std::string dictationBase(const std::string& draft) {
  if (draft.empty()) return {};
  return trimmedWhitespaceAndBreaks(draft) + " ";
}

// Keeps local file URLs in their order and drops the rest; whether a file exists is not checked
// here.
std::vector<QUrl> importableUrls(const QList<QUrl>& urls) {
  std::vector<QUrl> out;
  for (const QUrl& url : urls)
    if (url.isValid() && url.isLocalFile()) out.push_back(url);
  return out;
}

}  // namespace tremvalo::agent::panel
