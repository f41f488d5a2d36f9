/*
 * Collects the state of the program and its surroundings as labelled rows and joins them into
 * plain text. snapshot() drives the work: it reads the program's rows first, sends the slow reads
 * to a worker, then asks for the cloud health, and builds the other groups from those results. The
 * row builders return plain values, so each can also be called alone. A row's warns flag marks a
 * state worth noticing, such as a switch that is off or a setting that differs from its default,
 * and has no effect on the text.
 */
#include "views/settings/SystemState.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <filesystem>
#include <qcoro/qcorofuture.h>

#include "core/platform/base/BuildConfig.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/cache/DiskCache.h"
#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "core/utilities/BundledModels.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/voice/SpeakerIdentity.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/skills/SkillCatalog.h"
#include "services/agent/skills/SkillStore.h"
#include "services/app/AppServices.h"
#include "services/app/InstallGuard.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/settings/StorageFolders.h"
#include "views/settings/StoragePane.h"

namespace tremvalo::SystemState {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString orQuestion(std::string_view text) {
  return text.empty() ? QStringLiteral("?") : QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Gives an empty string for a file that cannot be opened as well as for an empty first line, so
// the caller has one case to test. Trimming drops the spaces around the text.
QString firstLine(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll().split('\n').value(0)).trimmed();
}

// The first matching line in file order wins, which is enough where the file repeats a block per
// logical processor. The cut is at the first colon, so later colons stay in the value: "model name
// : Foo X1" gives "Foo X1". Keys are compared whole and with case, so the numeric "model" line of
// x86 does not match.
QString cpuName(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // /proc files report no size, so atEnd() holds at once: read to the end.
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString key = line.left(colon).trimmed();
    // x86 says "model name"; many ARM kernels only "Hardware" or "Model".
    if (key == QLatin1String("model name") || key == QLatin1String("Hardware") || key == QLatin1String("Model"))
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// Tests for the description file and the tokenizer folder only; weights are not looked at. An
// empty folder has to be refused first, or the two names would be looked up in the working
// directory. A file system error counts as not installed.
bool visualModelInstalled() {
  namespace fs = std::filesystem;
  const fs::path folder = VisualModelLoader::modelsDirectory();
  std::error_code error;
  return !folder.empty() && fs::is_regular_file(folder / "spec.json", error) && fs::is_directory(folder / "tokenizer", error);
}

}  // namespace

// One shared report without groups, valid until the program ends; its plainText() is empty.
const Report& Report::placeholder() {
  static const Report empty;
  return empty;
}

// Title and rows are joined, not appended with line feeds, which is why nothing trails at the end.
// A group titled A with the row b = c gives "## A" and then "b: c"; a group without rows still
// gives its title.
QString Report::plainText() const {
  QStringList groupTexts;
  for (const Group& group : groups) {
    QStringList lines{QStringLiteral("## ") + group.title};
    for (const Row& row : group.rows) lines << row.label + QStringLiteral(": ") + row.value;
    groupTexts << lines.join(QLatin1Char('\n'));
  }
  return groupTexts.join(QStringLiteral("\n\n"));
}

// The flags of the two switches are inverted: a switch that is off warns. A run from the build
// tree warns too.
std::vector<Row> appRows() {
  const bool buildTree = BundledResources::runsFromBuildTree();
  const bool telemetry = TelemetryService::shared().isEnabled();
  const bool analytics = AnalyticsService::shared().isEnabled();
  return {
      {QStringLiteral("Версія"),
       orQuestion(buildconfig::shortVersion) + QStringLiteral(" (build ") + orQuestion(buildconfig::bundleVersion) +
           QStringLiteral(")"),
       false},
      {QStringLiteral("Збірка"), buildTree ? QStringLiteral("дев (з теки збірки)") : QStringLiteral("встановлена"), buildTree},
      {QStringLiteral("Телеметрія падінь"), telemetry ? QStringLiteral("увімкнена") : QStringLiteral("вимкнена"), !telemetry},
      {QStringLiteral("Продуктова аналітика"), analytics ? QStringLiteral("увімкнена") : QStringLiteral("вимкнена"),
       !analytics},
      {QStringLiteral("MCP-сервер"), QStringLiteral("127.0.0.1:") + QString::number(MCPService::activePort()), false},
  };
}

QString kernelVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return QStringLiteral("?");
  // Anchored at the start only, so a suffix is dropped: "6.1.0-18-amd64" gives 6.1.0. The third
  // number is optional: "6.8-rc1" gives 6.8.0. A release that does not start with two numbers
  // gives "?".
  static const QRegularExpression version(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
  const auto match = version.match(QString::fromUtf8(name.release));
  if (!match.hasMatch()) return QStringLiteral("?");
  const QString patch = match.captured(3).isEmpty() ? QStringLiteral("0") : match.captured(3);
  return match.captured(1) + QLatin1Char('.') + match.captured(2) + QLatin1Char('.') + patch;
}

std::vector<Row> hardwareRows(const MachineSources& sources) {
  const QString chip = cpuName(sources.cpuinfo);
  const QString model = firstLine(sources.productName);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf() returns -1 for a value it cannot tell, and either failure makes the memory 0. The
  // page count is widened before multiplying, since the product can exceed a 32-bit long: 4194304
  // pages of 4096 bytes are 17179869184.
  const int64_t memory = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
  struct utsname name {};
  // Keeps the release whole, with the distribution's suffix, unlike kernelVersion().
  const QString kernel = ::uname(&name) == 0 ? QString::fromUtf8(name.release) : QStringLiteral("?");
  return {
      {QStringLiteral("Чип"), chip.isEmpty() ? QStringLiteral("?") : chip, false},
      {QStringLiteral("Модель"), model.isEmpty() ? QStringLiteral("?") : model, false},
      {QStringLiteral("Пам'ять"), memorySizeText(memory), false},
      {QStringLiteral("Linux"), kernel, false},
  };
}

// Measures the cache root itself and not the list from cacheFolders(). The transcripts lie outside
// that root, so this figure can differ from the one on the storage page. Blocks for the length of
// the walk.
QString cacheSummary() {
  return fileSizeText(storage::treeBytes(DiskCache::rootDirectory())) + QStringLiteral(" з ") +
         fileSizeText(DiskCache::limitBytes());
}

// Both arguments need slow reads, so snapshot() gets them from its worker and passes them in; this
// function then needs no walk of the cache.
std::vector<Row> modelRows(bool visualInstalled, const QString& cacheSummaryText) {
  std::vector<Row> rows;
  // Nothing is downloaded: without its model each feature takes the road
  // its own label names, and a model put into the folder is used from the
  // next run of the feature.
  const struct {
    BundledModels::Model model;
    const char* label;
    std::string withoutModel;
  } speech[] = {
      {BundledModels::Model::enhancer, "Чистка голосу", AudioEnhancer::roadLabel(AudioEnhancer::Road::spectral)},
      {BundledModels::Model::vad, "Детекція мовлення", "без моделі мовлення не визначається"},
      {BundledModels::Model::speaker, "Розпізнавання спікерів",
       SpeakerIdentity::roadLabel(SpeakerIdentity::Road::voiceStatistics)},
  };
  for (const auto& [model, label, withoutModel] : speech) {
    const std::string folder = BundledModels::folderName(model);
    // An installed program reads the model where it is installed.
    const std::filesystem::path place =
        BundledModels::installedCopy(model).value_or(BundledModels::rootDirectory() / folder);
    const bool ready = BundledModels::weightsExist(place);
    const bool shipped = BundledResources::url("SpeechModels/" + folder).has_value();
    // Readiness is tested first. A model that is neither ready nor shipped gets the longest text,
    // naming what happens without it and the folder to put it in; one that is shipped but not
    // ready is waiting to be unpacked.
    QString value = ready ? QStringLiteral("готова (офлайн)")
                    : !shipped
                        ? QStringLiteral("немає — ") + QString::fromStdString(withoutModel) +
                              QStringLiteral(". Модель (.onnx), покладену в ") + QString::fromStdString(place.string()) +
                              QStringLiteral(", буде підхоплено.")
                        : QStringLiteral("у бандлі, ще не розпакована");
    rows.push_back({QString::fromUtf8(label), value, !shipped});
  }
  // The order of the tests matters: an installed model is reported as such even with the switch
  // off, a switched-off search is not described as a missing download, and the reason for being
  // unavailable is the last resort. Each case but the first warns.
  rows.push_back({QStringLiteral("Пошук по кадрах"),
                  visualInstalled                             ? QStringLiteral("модель встановлена")
                  : !VisualModelLoader::enabledPreference() ? QStringLiteral("вимкнено в налаштуваннях")
                  : VisualModelLoader::downloadOffered()    ? QStringLiteral("не завантажена (355 МБ)")
                                                              : QStringLiteral("недоступний у цій збірці — ") +
                                                                  VisualModelLoader::unavailableReason(),
                  !visualInstalled});
  rows.push_back({QStringLiteral("Кеш"), cacheSummaryText, false});
  return rows;
}

std::vector<Row> skillRows() {
  const SkillStore& store = SkillStore::shared();
  std::vector<std::string> local;
  int fromCatalogue = 0;
  // A skill whose id is among the installed ones counts towards the catalogue, the others are
  // local. With skills a, b and c and only b installed, the total is 3, the catalogue count 1, and
  // the extra row lists a and c.
  for (const Skill& skill : store.skills()) {
    if (store.installed().count(skill.id))
      ++fromCatalogue;
    else
      local.push_back(skill.id);
  }
  // Sorted so that the text does not depend on the order in which the store holds its skills.
  std::sort(local.begin(), local.end());
  std::vector<Row> rows = {
      {QStringLiteral("Каталог"), QString::fromStdString(SkillCatalog::base()), false},
      {QStringLiteral("Скілів встановлено"),
       QString::number(store.skills().size()) + QStringLiteral(" (з каталогу ") + QString::number(fromCatalogue) +
           QStringLiteral(")"),
       false},
  };
  // The row appears only when there is something to name, and then it warns.
  if (!local.empty()) {
    QStringList ids;
    for (const std::string& id : local) ids << QString::fromStdString(id);
    rows.push_back({QStringLiteral("Лише на цій машині"), ids.join(QStringLiteral(", ")), true});
  }
  return rows;
}

// Names only the services that are down, in the order of the table: with agent and tts false it
// returns "недоступні: агент, озвучка". With none down it returns the short text for all
// available.
QString healthSummary(const CloudHealth::Status& status) {
  QStringList down;
  const std::pair<bool, const char*> flags[] = {{status.agent, "агент"},
                                                {status.transcription, "транскрипція"},
                                                {status.tts, "озвучка"},
                                                {status.generation, "генерація"},
                                                {status.overlays, "плашки"}};
  for (const auto& [up, name] : flags)
    if (!up) down << QString::fromUtf8(name);
  return down.isEmpty() ? QStringLiteral("усі доступні") : QStringLiteral("недоступні: ") + down.join(QStringLiteral(", "));
}

Row agentProviderRow(const agent::AgentProvider& provider, const std::optional<CloudHealth::Status>& health) {
  const QString label = QStringLiteral("Провайдер агента");
  // Without an endpoint of its own the agent goes through the account. The backend's name is known
  // only if the health arrived and carries one; otherwise the text says unknown, without a
  // warning.
  if (!provider.usesEndpoint()) {
    const QString backend = health && health->agentProvider ? QString::fromStdString(*health->agentProvider)
                                                            : QStringLiteral("невідомо");
    return {label, QStringLiteral("акаунт Tremvalo (") + backend + QStringLiteral(")"), false};
  }
  // Two texts cover all kinds: the OpenAI-compatible kind has its own, and any other kind reads as
  // Messages API, so a newly added kind would get that second text.
  const bool server = provider.kind() == agent::AgentProviderKind::openAICompatible;
  const std::string model = provider.model();
  QString value = (server ? QStringLiteral("OpenAI-сумісний сервер ") : QStringLiteral("Messages API ")) +
                  provider.baseURL() + QStringLiteral(", модель ") +
                  (model.empty() ? QStringLiteral("не вибрана") : QString::fromStdString(model));
  return {label, value, !provider.endpointReady()};
}

std::vector<Row> cloudRows(const std::optional<CloudHealth::Status>& health) {
  const AccountService& account = AccountService::shared();
  const std::optional<QUrl> server = BackendConfig::serverURL();
  // Compared with the current address as optionals, so the server row warns when the addresses
  // differ and also when just one of them is set.
  const std::optional<QUrl> fallback = BackendConfig::defaultServerURL();
  // Needs both a token and a user; a token alone counts as signed out. The token serves for this
  // test and goes into no row.
  const bool signedIn = account.token() && account.user();
  // Three outcomes: "немає" when signed out, the e-mail address when the user has one, and "так"
  // for a user without one.
  QString login = QStringLiteral("немає");
  if (signedIn)
    login = account.user()->email ? QString::fromStdString(*account.user()->email) : QStringLiteral("так");
  std::vector<Row> rows = {
      {QStringLiteral("Сервер"), server ? server->toString() : QString(), server != fallback},
      {QStringLiteral("Вхід"), login, !signedIn},
      {QStringLiteral("Модель агента"), QStringLiteral("claude-sonnet-5"), false},
      agentProviderRow(agent::AgentProvider::shared(), health),
  };
  // An absent status is reported as unknown and warns; it is not read as all services being down.
  if (!health) {
    rows.push_back({QStringLiteral("Хмарні можливості"), QStringLiteral("стан невідомий"), true});
  } else {
    // Only the agent and transcription raise the warning. If just tts, generation or overlays is
    // down, the text names it but the row stays unmarked.
    rows.push_back({QStringLiteral("Хмарні можливості"), healthSummary(*health), !health->agent || !health->transcription});
  }
  return rows;
}

QCoro::Task<Report> snapshot() {
  // The machine, the models' folders and the cache walk block: a worker
  // does them while the main thread stays free.
  struct Slow {
    std::vector<Row> hardware;
    bool visualInstalled = false;
    QString cache;
  };
  // Read before the first await, so these rows show the switches as they stood when the report was
  // asked for.
  const std::vector<Row> app = appRows();
  // The worker captures nothing and returns its results as one value, so no data is shared with
  // the coroutine while both are alive.
  QFuture<Slow> reading = QtConcurrent::run([] { return Slow{hardwareRows(), visualModelInstalled(), cacheSummary()}; });
  const Slow slow = co_await reading;
  // Starts only after the worker has finished, so the two waits add up. The token is read at this
  // point, not at the start.
  const std::optional<CloudHealth::Status> health = co_await CloudHealth::fetch(AccountService::shared().token());
  const std::vector<Row> models = modelRows(slow.visualInstalled, slow.cache);
  Report report;
  // The order here is the order in the text and on the page. The skills and the account are read
  // now, after both waits, so a sign-in during the wait shows up in them although the program's
  // rows are older.
  report.groups = {{QStringLiteral("Застосунок"), app},
                   {QStringLiteral("Машина"), slow.hardware},
                   {QStringLiteral("Моделі"), models},
                   {QStringLiteral("Плейбуки агента"), skillRows()},
                   {QStringLiteral("Акаунт і хмара"), cloudRows(health)}};
  co_return report;
}

}  // namespace tremvalo::SystemState
