// The models page and the system report.
#include <gtest/gtest.h>

#include <filesystem>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/platform/base/BundledResources.h"
#include "core/telemetry/Telemetry.h"
#include "core/utilities/BundledModels.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/skills/SkillStore.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/models/VisualModelLoader.h"
#include "support/BackendStub.h"
#include "support/CloudServices.h"
#include "views/settings/ModelsPane.h"
#include "views/settings/SystemState.h"
#include "views/settings/SystemStatePane.h"
#include "views/settings/TestAccountSupport.h"

namespace tremvalo {
namespace {

using CloudGeneration::Model;
using testsupport::BackendStub;

// The shared account signed in against the stub for one test, and signed
// out after it: the next test in this process starts signed out.
struct SharedSignIn {
  explicit SharedSignIn(BackendStub& stub) {
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
    stub.on("GET", "/api/auth/me",
            {200, R"({"user": {"id": "U1", "email": "o@example.org", "name": "Olena", "role": "user"}, "usage": {"minutes_used": 0, "minutes_limit": 600}})"});
    AccountService::shared().adopt("SECRET-TOKEN");
    EXPECT_TRUE(QTest::qWaitFor([] { return AccountService::shared().isSignedIn() && !AccountService::shared().isLoading(); }));
  }
  ~SharedSignIn() { testsupport::cloud::signOut(); }
};

QStringList ids(const ModelsPane::Section& section) {
  QStringList out;
  for (const Model& model : section.rows) out << QString::fromStdString(model.id);
  return out;
}

TEST(ModelsPane, GroupsFiltersAndPutsAvailableModelsFirst) {
  const std::vector<Model> models = {
      {"flux-off", "image", "Flux Off", false}, {"flux-pro", "image", "FLUX Pro", true},
      {"veo-3", "video", "Veo", false},          {"kling", "Video", "Kling", true},
      {"suno", "music", "Suno", true},           {"tts-1", "speech", "Voice", true},
  };
  const struct {
    QString query;
    QStringList titles;
    QStringList firstIds;
  } cases[] = {
      {"", {"Зображення", "Відео", "Музика"}, {"flux-pro", "flux-off"}},
      {"  flux ", {"Зображення"}, {"flux-pro", "flux-off"}},  // blanks trimmed, case ignored
      {"veo-", {"Відео"}, {"veo-3"}},                         // found by id alone
      {"   ", {"Зображення", "Відео", "Музика"}, {"flux-pro", "flux-off"}},
      {"kling", {}, {}},  // "Video" is not "video"
      {"voice", {}, {}},  // kinds outside the table never show
  };
  for (const auto& c : cases) {
    const auto sections = ModelsPane::sections(models, c.query);
    QStringList titles;
    for (const auto& s : sections) titles << s.title;
    EXPECT_EQ(titles, c.titles) << c.query.toStdString();
    if (!sections.empty()) EXPECT_EQ(ids(sections.front()), c.firstIds) << c.query.toStdString();
  }
}

TEST(ModelsPane, LoadsOnShowAndExplainsFailures) {
  BackendStub stub;
  UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  {  // signed out: the sign-in message, never the error
    ModelsPane pane(AccountService::shared());
    QSignalSpy done(&pane, &ModelsPane::loadFinished);
    pane.show();
    ASSERT_TRUE(!done.isEmpty() || done.wait(60000));
    EXPECT_EQ(pane.state(), ModelsPane::LoadState::failed);
    EXPECT_EQ(pane.message(), "Увійдіть у Tremvalo, щоб бачити моделі генерації.");
  }
  const SharedSignIn signedIn(stub);
  stub.on("GET", "/api/desktop/generate/models", {500, R"({"detail": "down"})"});
  ModelsPane pane(AccountService::shared());
  QSignalSpy done(&pane, &ModelsPane::loadFinished);
  pane.show();
  ASSERT_TRUE(done.wait(60000));
  EXPECT_TRUE(pane.message().startsWith("Не вдалося завантажити каталог: ")) << pane.message().toStdString();
  EXPECT_EQ(stub.requests().back().headers.value("authorization"), "Bearer SECRET-TOKEN");

  stub.on("GET", "/api/desktop/generate/models",
          {200, R"({"models": [{"id": "suno", "kind": "music", "label": "Suno", "available": true}]})"});
  pane.retry();
  EXPECT_EQ(pane.message(), "Завантажую каталог…");
  ASSERT_TRUE(done.wait(60000));
  ASSERT_EQ(pane.shownSections().size(), 1u);
  pane.searchField()->setText(" x ");
  EXPECT_EQ(pane.message(), "Нічого не знайдено за « x ».");

  // One model without "available" fails the whole list.
  EXPECT_FALSE(CloudGeneration::decodeModels(R"({"models": [{"id": "a", "kind": "image", "label": "A"}]})"));
  EXPECT_TRUE(CloudGeneration::decodeModels(R"({"models": []})"));
  EXPECT_FALSE(CloudGeneration::decodeModels(R"({"items": []})"));
}

struct FixedSkills : SkillStore {
  FixedSkills() {
    skills_ = {{"b-local", "B", "", ""}, {"a-local", "A", "", ""}, {"c-cat", "C", "", ""}};
    installed_ = {{"c-cat", "0123456789ab"}};
  }
};

TEST(SystemState, RowsOfTheReport) {
  UserDefaults::standard().setBool(QString::fromLatin1(TelemetryService::kEnabledKey), false);
  const auto app = SystemState::appRows();
  ASSERT_EQ(app.size(), 5u);
  EXPECT_EQ(app[1], (SystemState::Row{"Збірка", "дев (з теки збірки)", true}));  // tests run from the build tree
  EXPECT_EQ(app[2], (SystemState::Row{"Телеметрія падінь", "вимкнена", true}));
  EXPECT_EQ(app[4], (SystemState::Row{"MCP-сервер", "127.0.0.1:19789", false}));

  QTemporaryDir dir;
  QFile cpu(dir.filePath("cpuinfo"));
  ASSERT_TRUE(cpu.open(QIODevice::WriteOnly));
  cpu.write("processor\t: 0\nvendor_id\t: X\nmodel name\t: Test CPU 9000 @ 3.0GHz\n\nprocessor\t: 1\n");
  cpu.close();
  QFile product(dir.filePath("product_name"));
  ASSERT_TRUE(product.open(QIODevice::WriteOnly));
  product.write("ThinkStation P1\n");
  product.close();
  const auto machine = SystemState::hardwareRows({dir.filePath("cpuinfo").toStdString(), dir.filePath("product_name").toStdString()});
  EXPECT_EQ(machine[0].value, "Test CPU 9000 @ 3.0GHz");
  EXPECT_EQ(machine[1].value, "ThinkStation P1");
  EXPECT_EQ(machine[3].label, "Linux");
  // The kernel's own file, which reports no size.
  QFile kernelCpu("/proc/cpuinfo");
  if (kernelCpu.open(QIODevice::ReadOnly) && kernelCpu.readAll().contains("model name"))
    EXPECT_NE(SystemState::hardwareRows()[0].value, "?");
  const auto missing = SystemState::hardwareRows({"/nonexistent/cpuinfo", "/nonexistent/product"});
  EXPECT_EQ(missing[0].value, "?");
  EXPECT_EQ(missing[1].value, "?");
  EXPECT_TRUE(SystemState::kernelVersion().contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")));

  SkillStore::setShared(std::make_unique<FixedSkills>());
  const auto skills = SystemState::skillRows();
  ASSERT_EQ(skills.size(), 3u);
  EXPECT_EQ(skills[1].value, "3 (з каталогу 1)");
  EXPECT_EQ(skills[2], (SystemState::Row{"Лише на цій машині", "a-local, b-local", true}));

  const struct {
    CloudHealth::Status status;
    QString summary;
  } health[] = {
      {{true, true, true, true, true}, "усі доступні"},
      {{false, true, false, true, false}, "недоступні: агент, озвучка, плашки"},
  };
  for (const auto& c : health) EXPECT_EQ(SystemState::healthSummary(c.status), c.summary);
  const auto unknown = SystemState::cloudRows(std::nullopt);
  EXPECT_EQ(unknown.back(), (SystemState::Row{"Хмарні можливості", "стан невідомий", true}));
  EXPECT_EQ(unknown[1], (SystemState::Row{"Вхід", "немає", true}));
}

TEST(SystemState, TheAgentProviderRowNamesTheChosenRoadAndItsAddress) {
  struct NoStore : TokenStore {
    QCoro::Task<std::optional<std::string>> loadToken() override { co_return std::nullopt; }
    QCoro::Task<SaveResult> saveToken(std::string) override { co_return SaveResult{true, false, {}}; }
    QCoro::Task<> clearToken() override { co_return; }
  };
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("preferences.json"));
  agent::AgentProvider provider(defaults, std::make_shared<NoStore>(), std::make_shared<NoStore>());
  CloudHealth::Status health{true, true, true, true, true};
  health.agentProvider = "anthropic";
  const QString label = "Провайдер агента";
  EXPECT_EQ(SystemState::agentProviderRow(provider, health), (SystemState::Row{label, "акаунт Tremvalo (anthropic)", false}));
  EXPECT_EQ(SystemState::agentProviderRow(provider, std::nullopt).value, "акаунт Tremvalo (невідомо)");

  provider.setKind(agent::AgentProviderKind::openAICompatible);
  EXPECT_EQ(SystemState::agentProviderRow(provider, health),
            (SystemState::Row{label, "OpenAI-сумісний сервер http://127.0.0.1:11434/v1, модель не вибрана", true}));
  ASSERT_TRUE(provider.setBaseURL("http://127.0.0.1:8080/v1"));
  provider.setModel("qwen3:8b");
  EXPECT_EQ(SystemState::agentProviderRow(provider, health),
            (SystemState::Row{label, "OpenAI-сумісний сервер http://127.0.0.1:8080/v1, модель qwen3:8b", false}));

  provider.setKind(agent::AgentProviderKind::messagesAPI);
  EXPECT_EQ(SystemState::agentProviderRow(provider, health),
            (SystemState::Row{label, "Messages API https://api.anthropic.com, модель claude-sonnet-5", true}))
      << "no key yet";
}

TEST(SystemState, TheSearchModelRowOffersADownloadOnlyWhenTheBuildHasAModel) {
  UserDefaults& d = UserDefaults::standard();
  const QString base = QString::fromLatin1(SearchIndexConfig::kModelBaseKey);
  d.removeObject(QString::fromLatin1(SearchIndexConfig::kEnabledKey));
  const auto searchRow = [] {
    for (const auto& row : SystemState::modelRows(false, "0 Б")) if (row.label == "Пошук по кадрах") return row.value;
    return QString();
  };
  d.removeObject(base);  // the shipped manifest publishes no model
  EXPECT_EQ(searchRow(), "недоступний у цій збірці — " + VisualModelLoader::unavailableReason());
  d.setString(base, "http://127.0.0.1:9/models");
  EXPECT_EQ(searchRow(), "не завантажена (355 МБ)");
  d.removeObject(base);
  d.setBool(QString::fromLatin1(SearchIndexConfig::kEnabledKey), false);
  EXPECT_EQ(searchRow(), "вимкнено в налаштуваннях");
  d.removeObject(QString::fromLatin1(SearchIndexConfig::kEnabledKey));
}

// Nothing downloads the speech models: a missing one says which road runs
// without it and where a model put into the folder is picked up.
TEST(SystemState, AMissingSpeechModelNamesTheRoadWithoutItAndItsFolder) {
  using BundledModels::Model;
  const auto row = [](const QString& label) {
    for (const auto& r : SystemState::modelRows(false, "0 Б"))
      if (r.label == label) return r;
    return SystemState::Row{};
  };
  const struct {
    Model model;
    const char* label;
    const char* road;
  } cases[] = {
      {Model::enhancer, "Чистка голосу", "без моделі: спектральне шумозниження"},
      {Model::speaker, "Розпізнавання спікерів", "без моделі: голоси за статистикою (MFCC)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path place = BundledModels::rootDirectory() / BundledModels::folderName(c.model);
    ASSERT_FALSE(BundledModels::weightsExist(place));
    ASSERT_FALSE(BundledResources::url("SpeechModels/" + BundledModels::folderName(c.model)));
    EXPECT_EQ(row(c.label), (SystemState::Row{c.label,
                                              QStringLiteral("немає — ") + c.road +
                                                  QStringLiteral(". Модель (.onnx), покладену в ") +
                                                  QString::fromStdString(place.string()) +
                                                  QStringLiteral(", буде підхоплено."),
                                              true}));
    std::filesystem::create_directories(place);
    QFile model(QString::fromStdString((place / "voice.onnx").string()));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.close();
    EXPECT_EQ(row(c.label).value, "готова (офлайн)");
    std::filesystem::remove_all(place);
  }
}

TEST(SystemState, TheCopiedReportIsPlainTextWithoutTheToken) {
  BackendStub stub;
  const SharedSignIn signedIn(stub);
  SystemStatePane pane(AccountService::shared());
  QSignalSpy changed(&pane, &SystemStatePane::reportChanged);
  pane.show();
  ASSERT_TRUE(changed.wait(60000));
  const QString text = pane.report().plainText();
  ASSERT_EQ(pane.report().groups.size(), 5u);
  EXPECT_TRUE(text.startsWith("## Застосунок\nВерсія: ")) << text.toStdString();
  EXPECT_TRUE(text.contains("\n\n## Машина\n"));
  EXPECT_TRUE(text.contains("Вхід: o@example.org"));
  EXPECT_FALSE(text.endsWith('\n'));
  EXPECT_FALSE(text.contains("SECRET-TOKEN"));
  pane.copy();
  EXPECT_TRUE(pane.didCopy());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pane.didCopy(); }, 3000));
  EXPECT_EQ(SystemState::Report::placeholder().plainText(), "");
}

}  // namespace
}  // namespace tremvalo
