/*
 * Builds the account's part of the agent prompt and keeps it for a while. promptSection answers
 * from the cache or waits for fetch, which hands the reply to render; render returns the text but
 * also stores the announced addresses and writes the brand book, so calling it is never just
 * formatting. The cached text and its time are set together after a fetch and cleared together by
 * invalidate. Both coroutines check that the object still exists before they touch it after a
 * wait.
 */
#include "services/agent/CloudContext.h"

#include <QDir>
#include <QSaveFile>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::agent {

namespace {

// Strips only spaces and tabs, so line breaks at the ends stay. For " \ta b " first is 2 and the
// last kept index is 4, giving 4 - 2 + 1 = 3 characters, "a b".
std::string trimSpacesAndTabs(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Null when the member is missing or not a string. The pointer leads into the given object and is
// good only while that object lives unchanged.
const std::string* stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Counts line breaks and other Unicode white space as blank too, unlike trimSpacesAndTabs.
bool blank(const std::string& s) { return QString::fromStdString(s).trimmed().isEmpty(); }

// Only an explicit boolean false switches the kit off; a missing or non-boolean "enabled" counts
// as on.
std::string brandPart(const Json& brand) {
  const auto enabled = brand.find("enabled");
  if (enabled != brand.end() && enabled->is_boolean() && !enabled->get<bool>())
    return "\n\n# Brand kit (OFF)\nBrand book is disabled: smart overlays auto-pick colors from the video frame — "
           "do not ask the user for colors.";
  // The fallback stands in for a missing or non-string member; an empty string is kept as it is.
  auto text = [&](const char* key, const char* fallback) {
    const std::string* v = stringMember(brand, key);
    return v ? *v : std::string(fallback);
  };
  const auto logo = brand.find("has_logo");
  const bool hasLogo = logo != brand.end() && logo->is_boolean() && logo->get<bool>();
  std::string line = "preset «" + text("name", "Мій бренд") + "» · accent " + text("accent", "#c9a96a") +
                     " · text " + text("text", "#ffffff") + " · panel bg " + text("bg", "#0a0a0c") + " · font " +
                     text("font", "Noto Sans") + " · logo " + (hasLogo ? "yes (auto-applied)" : "none");
  if (const auto palette = brand.find("palette"); palette != brand.end() && palette->is_array() && !palette->empty()) {
    // All or nothing: one entry that is not a string drops the whole palette. ["#111", "#222"]
    // adds " · palette #111 #222".
    bool allStrings = true;
    for (const Json& c : *palette) allStrings = allStrings && c.is_string();
    if (allStrings) {
      line += " · palette ";
      for (size_t i = 0; i < palette->size(); ++i) line += (i ? " " : "") + (*palette)[i].get<std::string>();
    }
  }
  if (const auto assets = brand.find("assets"); assets != brand.end() && assets->is_array()) {
    // One entry that is not an object drops the list, while an object without a string name is
    // merely passed over: [{"name": "a.png"}, {}] still lists a.png.
    bool allObjects = true;
    std::vector<std::string> names;
    for (const Json& a : *assets) {
      allObjects = allObjects && a.is_object();
      if (a.is_object())
        if (const std::string* n = stringMember(a, "name")) names.push_back(*n);
    }
    if (allObjects && !names.empty()) {
      line += "\nbrand files: ";
      for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
    }
  }
  return "\n\n# Brand kit (ON — auto-applied to smart overlays)\n" + line;
}

}  // namespace

// Created on first use and never deleted, so it is not torn down at exit.
CloudContext& CloudContext::shared() {
  static CloudContext* context = new CloudContext(AccountService::shared(), UserDefaults::standard());
  return *context;
}

// The account is held weakly, but the preferences are a plain reference and must outlive this
// object.
CloudContext::CloudContext(AccountService& account, UserDefaults& defaults)
    : account_(&account), defaults_(defaults), clock_([] { return std::chrono::steady_clock::now(); }) {}

void CloudContext::invalidate() {
  cached_.reset();
  fetchedAt_.reset();
}

QCoro::Task<std::string> CloudContext::promptSection() {
  // A copy: QCoro's task moves from an lvalue it is handed.
  if (cached_ && fetchedAt_ && clock_() - *fetchedAt_ < kFreshFor) co_return std::string(*cached_);
  // The object may be destroyed during the wait; self then turns null, and no member may be
  // touched.
  const QPointer<CloudContext> self(this);
  std::optional<std::string> fetched = co_await fetch();
  if (!self) co_return std::string();
  if (fetched) cached_ = std::move(fetched);
  else if (!cached_) cached_ = std::string();
  // Stamped after a failure as well, so a failed fetch is not repeated for 600 s: the last good
  // text, or an empty one if there was none, is served until then. At exactly 600 s the text is
  // stale.
  fetchedAt_ = clock_();
  co_return std::string(*cached_);
}

QCoro::Task<std::optional<std::string>> CloudContext::fetch() {
  const QPointer<CloudContext> self(this);
  const std::optional<std::string> token = account_ ? account_->token() : std::nullopt;
  if (!token) co_return std::nullopt;
  const auto base = BackendConfig::serverURL();
  if (!base) co_return std::nullopt;
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/agent/context"));
  request.headers = {{"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token)}};
  request.timeout = kTimeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  // fetch resumes before promptSection does, so it needs its own check of self: render uses
  // members.
  if (!self || !reply || reply->status != 200) co_return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so render
  // returns nullopt.
  const Json body = Json::parse(reply->body.constData(), reply->body.constData() + reply->body.size(), nullptr, false);
  co_return render(body);
}

// When the member is missing, blank or not acceptable, the address stored earlier stays. What is
// stored is the trimmed text, not a form rebuilt from the QUrl.
void CloudContext::storeAddress(const Json& reply, const char* member, const char* key) {
  const std::string* value = stringMember(reply, member);
  if (!value) return;
  const std::string address = trimSpacesAndTabs(*value);
  if (address.empty()) return;
  // The skills found there become binding instructions: https, or loopback
  // http under a loopback backend, nothing else.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  const auto base = BackendConfig::serverURL();
  const bool secure = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
  const bool loopback = url.isValid() && url.scheme() == QLatin1String("http") &&
                        BackendConfig::isLoopbackHost(url.host()) && base &&
                        BackendConfig::isLoopbackHost(base->host());
  if (!secure && !loopback) return;
  defaults_.setString(QString::fromLatin1(key), QString::fromStdString(address));
}

// An empty object gives an empty string, which is a success and replaces the cached text; nullopt
// leaves that text in place.
std::optional<std::string> CloudContext::render(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  storeAddress(reply, "skills_catalog_url", kSkillCatalogBaseKey);
  storeAddress(reply, "skills_community_url", kSkillsCommunityURLKey);

  std::string section;
  if (const std::string* memory = stringMember(reply, "memory"); memory && !blank(*memory))
    section += "\n\n# User memory (shared with the Tremvalo cloud studio)\n" + *memory +
               "\nApply these standing preferences without being asked.";
  if (const std::string* talks = stringMember(reply, "conversations"); talks && !blank(*talks))
    section += "\n\n# Recent conversations (other chats, this account)\n" + *talks +
               "\nHonor decisions and preferences the user already stated in earlier chats — don't make them "
               "repeat themselves.";
  if (const auto skills = reply.find("skills"); skills != reply.end() && skills->is_array()) {
    std::vector<std::string> lines;
    // One entry that is not an object drops all the skills; an object without a string name is
    // only skipped.
    bool allObjects = true;
    for (const Json& skill : *skills) allObjects = allObjects && skill.is_object();
    if (allObjects)
      for (const Json& skill : *skills) {
        const std::string* name = stringMember(skill, "name");
        if (!name) continue;
        const std::string* description = stringMember(skill, "description");
        const std::string* instructions = stringMember(skill, "instructions");
        // Trimming removes what absent parts leave behind: a skill "Cut" with neither text gives
        // "• Cut:".
        lines.push_back(trimSpacesAndTabs("• " + *name + ": " + (description ? *description : "") + " " +
                                          (instructions ? *instructions : "")));
      }
    if (!lines.empty()) {
      section += "\n\n# User skills (Tremvalo cloud)\n";
      for (size_t i = 0; i < lines.size(); ++i) section += (i ? "\n" : "") + lines[i];
    }
  }
  // The book goes only to the file, not into the section, and whether the kit is on plays no part.
  // A missing or empty one leaves the existing file alone.
  if (const std::string* book = stringMember(reply, "brand_markdown"); book && !book->empty())
    BrandDirectory::write(*book, home_);
  if (const auto brand = reply.find("brand"); brand != reply.end() && brand->is_object()) section += brandPart(*brand);
  return section;
}

namespace BrandDirectory {

void write(const std::string& markdown, const std::optional<std::string>& home) {
  const QString root = home ? QString::fromStdString(*home) : QDir::homePath();
  const QString folder = QDir(root).filePath(QStringLiteral(".tremvalo/brand"));
  if (!QDir().mkpath(folder)) return;
  // QSaveFile writes to a temporary file that replaces BRAND.md only at commit, so a failed write
  // leaves the old book whole.
  QSaveFile file(QDir(folder).filePath(QStringLiteral("BRAND.md")));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(markdown.data(), qint64(markdown.size()));
  file.commit();
}

}  // namespace BrandDirectory

}  // namespace tremvalo::agent
