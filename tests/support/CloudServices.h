#pragma once
// The cloud backend's services as the agent's cloud tools use them,
// scripted per test on the backend stand-in: the replies each service
// gives when it works, and the sign-in that gives the account a token.
#include <QByteArray>
#include <QString>
#include <QtTest/QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "support/BackendStub.h"

namespace tremvalo::testsupport::cloud {

// Paths of the eight services.
inline constexpr const char* kModels = "/api/desktop/generate/models";
inline constexpr const char* kGenerate = "/api/desktop/generate";
inline constexpr const char* kMemories = "/api/memories";
inline constexpr const char* kThumbnail = "/api/desktop/thumbnail";
inline constexpr const char* kOverlays = "/api/desktop/overlays";
inline constexpr const char* kSpeech = "/api/desktop/tts";
inline constexpr const char* kVoices = "/api/desktop/tts/voices";
inline constexpr const char* kMetadata = "/api/desktop/metadata";

// {"models": [...]} of (id, kind, label, available).
inline QByteArray modelsReply(std::initializer_list<std::tuple<const char*, const char*, const char*, bool>> models) {
  QByteArray items;
  for (const auto& [id, kind, label, available] : models) {
    if (!items.isEmpty()) items += ",";
    items += QByteArray(R"({"id":")") + id + R"(","kind":")" + kind + R"(","label":")" + label +
             R"(","available":)" + (available ? "true" : "false") + "}";
  }
  return R"({"models":[)" + items + "]}";
}
inline QByteArray base64Reply(const QByteArray& bytes) { return R"({"b64":")" + bytes.toBase64() + "\"}"; }
inline QByteArray urlReply(const QString& url) { return R"({"url":")" + url.toUtf8() + "\"}"; }

// Points the program at the stand-in and signs the account in.
inline void signIn(BackendStub& stub) {
  UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  stub.on("GET", "/api/auth/me",
          {200, R"({"user": {"id": "U1", "email": "o@example.org", "name": "Olena", "role": "user"}, "usage": {"minutes_used": 100, "minutes_limit": 600}})"});
  AccountService::shared().adopt("SECRET-TOKEN");
  (void)QTest::qWaitFor([] { return AccountService::shared().isSignedIn(); });
}
inline void signOut() {
  AccountService::shared().signOut();
  UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
}

}  // namespace tremvalo::testsupport::cloud
