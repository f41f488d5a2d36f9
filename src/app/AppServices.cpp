/*
 * Keeps the process-wide services in function-local statics, where a replacement can be installed
 * with setShared() or, for the MCP service, a factory with setFactory(). A default is built when
 * shared() or make() finds nothing installed.
 */
#include "app/AppServices.h"

#include <atomic>

#include "platform/async/Observable.h"
#include "platform/defaults/UserDefaults.h"

namespace tremvalo {

namespace {

// One slot per service: the installed one, else a default made on first use.
template <class T>
std::unique_ptr<T>& slot() {
  static std::unique_ptr<T> instance;
  return instance;
}

template <class T>
T& sharedOf() {
  auto& s = slot<T>();
  // Also runs after setShared(nullptr), which thus brings a fresh default on the next use.
  if (!s) s = std::make_unique<T>();
  return *s;
}

MCPService::Factory& factorySlot() {
  static MCPService::Factory factory;
  return factory;
}

}  // namespace


VisualModelLoader& VisualModelLoader::shared() { return sharedOf<VisualModelLoader>(); }
void VisualModelLoader::setShared(std::unique_ptr<VisualModelLoader> loader) {
  slot<VisualModelLoader>() = std::move(loader);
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
  // boolForKey() alone could not tell a missing preference from a stored false; a missing one
  // counts as enabled.
  return defaults.objectForKey(key) ? defaults.boolForKey(key) : true;
}

void MCPService::setFactory(Factory factory) { factorySlot() = std::move(factory); }

std::unique_ptr<MCPService> MCPService::make(EditorProvider provider) {
  // An empty std::function tests false, so without a factory the plain MCPService is made. Only
  // one branch runs, so provider is moved from once.
  if (factorySlot()) return factorySlot()(std::move(provider));
  return std::make_unique<MCPService>(std::move(provider));
}

namespace {
// Atomic, so one thread can read the port while another sets it.
std::atomic<uint16_t> activePortValue{19789};
}  // namespace

uint16_t MCPService::activePort() { return activePortValue.load(); }
void MCPService::setActivePort(uint16_t port) { activePortValue.store(port); }

void MCPService::setRunning(bool running) {
  observe::assign(this, isRunning_, running, &MCPService::isRunningChanged);
}

}  // namespace tremvalo
