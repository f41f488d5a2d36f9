/*
 * Holds the process-wide instances and hooks behind the service interfaces, in function-local
 * statics made on first use. shared() reads a slot and fills it with the base class when empty,
 * while setShared() replaces what is there. The MCP factory and the index-clearing handler work
 * the same way: an installed one takes over, otherwise a built-in default runs. The advertised
 * port is a single value for the process, not one per service.
 */
#include "services/app/AppServices.h"

#include <atomic>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "core/platform/async/Async.h"
#include "core/platform/async/Observable.h"
#include "core/platform/base/BuildConfig.h"
#include "core/platform/defaults/UserDefaults.h"

namespace tremvalo {

namespace {

// One slot per service: the installed one, else a default made on first use.
template <class T>
std::unique_ptr<T>& slot() {
  // Each T gets its own static, so the services do not share a slot.
  static std::unique_ptr<T> instance;
  return instance;
}

template <class T>
T& sharedOf() {
  // Storing a null pointer through setShared() empties the slot, and the next call makes a default
  // again. Replacing an instance destroys the old one, which ends references taken from here.
  auto& s = slot<T>();
  if (!s) s = std::make_unique<T>();
  return *s;
}

MCPService::Factory& factorySlot() {
  static MCPService::Factory factory;
  return factory;
}

}  // namespace



namespace {

// Empty without a HOME or a base: nothing is then measured or deleted.
std::string standardFolder(QStandardPaths::StandardLocation location, const char* name) {
  if (qEnvironmentVariableIsEmpty("HOME")) return {};
  const QString base = QStandardPaths::writableLocation(location);
  // A relative base would make the path depend on the working directory, and removeFolder()
  // deletes recursively.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) return {};
  return QFile::encodeName(base + QLatin1Char('/') + QString::fromLatin1(name)).toStdString();
}

// Removes a folder off the main thread; failures are ignored.
QCoro::Task<> removeFolder(std::string folder) {
  if (folder.empty()) co_return;
  // A named future: a temporary lambda inside co_await is destroyed twice by g++ 12.
  QFuture<void> removal = QtConcurrent::run([folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  co_await removal;
}

std::function<QCoro::Task<>()>& clearIndexHandler() {
  static std::function<QCoro::Task<>()> handler;
  return handler;
}

}  // namespace

std::string searchindex::embeddingDirectory() {
  return standardFolder(QStandardPaths::GenericCacheLocation, "global.quorvendale.tremvalo/Embeddings");
}

QCoro::Task<> searchindex::clearIndexGlobally() {
  // An installed handler replaces the default entirely, so deleting the folder is then its job
  // too.
  if (clearIndexHandler()) {
    co_await clearIndexHandler()();
    co_return;
  }
  co_await removeFolder(embeddingDirectory());
}

void searchindex::setClearIndexHandler(std::function<QCoro::Task<>()> handler) {
  clearIndexHandler() = std::move(handler);
}


OnboardingController& OnboardingController::shared() { return sharedOf<OnboardingController>(); }
void OnboardingController::setShared(std::unique_ptr<OnboardingController> controller) {
  slot<OnboardingController>() = std::move(controller);
}

void OnboardingController::setActive(bool active) {
  observe::assign(this, isActive_, active, &OnboardingController::isActiveChanged);
}

AppWindows& AppWindows::shared() { return sharedOf<AppWindows>(); }
void AppWindows::setShared(std::unique_ptr<AppWindows> windows) { slot<AppWindows>() = std::move(windows); }

bool MCPService::isEnabledPreference() {
  const QString key = QString::fromLatin1(kEnabledKey);
  UserDefaults& defaults = UserDefaults::standard();
  // boolForKey alone could not tell an unset key from a stored false, hence the look at the object
  // first.
  return defaults.objectForKey(key) ? defaults.boolForKey(key) : true;
}

void MCPService::setFactory(Factory factory) { factorySlot() = std::move(factory); }

std::unique_ptr<MCPService> MCPService::make(EditorProvider provider) {
  // The provider is moved into whichever service is made, the factory's or the base one.
  if (factorySlot()) return factorySlot()(std::move(provider));
  return std::make_unique<MCPService>(std::move(provider));
}

namespace {
std::atomic<uint16_t> activePortValue{19789};
}  // namespace

uint16_t MCPService::activePort() { return activePortValue.load(); }
void MCPService::setActivePort(uint16_t port) { activePortValue.store(port); }

void MCPService::setRunning(bool running) {
  observe::assign(this, isRunning_, running, &MCPService::isRunningChanged);
}

}  // namespace tremvalo
