// The backend address, error conversion, profile decoding and the HTTP
// client's limits, against the backend stub.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "AccountFixture.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/TremvaloAPI.h"

namespace tremvalo {
namespace {

using testing::AccountFixture;
using testing::finished;
using testsupport::StubReply;

TEST(BackendAddress, UserDefaultOverBuildOverDefaultAndOnlySafeSchemes) {
  const struct {
    std::optional<QString> userDefault;
    const char* bundle;
    const char* builtIn;
    const char* expected;  // nullptr: misconfigured
  } cases[] = {
      {"https://mine.example", "https://build.example", "https://default.example", "https://mine.example"},
      {"mine.example", "https://build.example", "", "https://build.example"},         // no scheme
      {"ftp://mine.example", "", "https://default.example", "https://default.example"},
      {"http://example.org", "", "", nullptr},                                         // plain http elsewhere
      {"http://127.0.0.1:8080", "", "", "http://127.0.0.1:8080"},                       // loopback stub
      {"http://[::1]:9", "", "", "http://[::1]:9"},
      {std::nullopt, "", "", nullptr},
      {"file:///etc/passwd", "tremvalo://x", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userDefault.value_or("(none)").toStdString());
    const auto url = BackendConfig::serverURL({c.userDefault, c.bundle, c.builtIn});
    EXPECT_EQ(url.has_value(), c.expected != nullptr);
    // Guarded so that a wrong outcome is reported by the line above and an empty optional is never
    // read.
    if (url && c.expected) EXPECT_EQ(url->toString(), c.expected);
  }
  // The running program reads the user default on every call.
  const QString key = QString::fromLatin1(BackendConfig::kServerURLKey);
  UserDefaults::standard().setString(key, "https://a.example");
  EXPECT_EQ(BackendConfig::serverURL()->host(), "a.example");
  UserDefaults::standard().setString(key, "https://b.example");
  EXPECT_EQ(BackendConfig::serverURL()->host(), "b.example");
  UserDefaults::standard().removeObject(key);
  // With the user default gone nothing else supplies an address, so this holds only in a build
  // that has none of its own.
  EXPECT_TRUE(BackendConfig::isMisconfigured());
}

TEST(BackendAddress, EndpointsJoinTheBasePathWithOneSlash) {
  const struct {
    const char* base;
    const char* expected;
  } cases[] = {
      {"https://x.example", "https://x.example/api/auth/me"},
      {"https://x.example/", "https://x.example/api/auth/me"},
      {"https://x.example/prefix", "https://x.example/prefix/api/auth/me"},
      {"https://x.example/prefix/", "https://x.example/prefix/api/auth/me"},
  };
  // The path is given without a leading slash. A base with or without a trailing slash must give
  // the same result, and a prefix in the base must be kept.
  for (const auto& c : cases)
    EXPECT_EQ(BackendConfig::endpoint(QUrl(c.base), "api/auth/me").toString(), c.expected) << c.base;
  QUrlQuery query;
  query.addQueryItem("flow", "desktop");
  EXPECT_EQ(BackendConfig::endpoint(QUrl("https://x.example/p"), "api/auth/google/start", query).toString(),
            "https://x.example/p/api/auth/google/start?flow=desktop");
}

TEST(BackendReplies, FailedStatusesBecomeAPIErrorsWithTheServersText) {
  const struct {
    int status;
    const char* body;
    // Errors begin at 400, so 399 gives none. The text is detail if it is a string, else message,
    // else "HTTP" with the status, which also covers a body that is not JSON. An empty detail is
    // still a string and stays empty.
    const char* message;  // nullptr: no error
  } cases[] = {
      {399, "{}", nullptr},
      {400, "{}", "HTTP 400"},
      {404, R"({"detail": "Not here"})", "Not here"},
      {422, R"({"detail": 5, "message": "Bad input"})", "Bad input"},
      {500, "<html>oops</html>", "HTTP 500"},
      {401, R"({"detail": ""})", ""},
  };
  for (const auto& c : cases) {
    const auto error = TremvaloAPI::errorOf({c.status, {}, c.body});
    EXPECT_EQ(error.has_value(), c.message != nullptr) << c.status;
    if (error && c.message) EXPECT_EQ(*error, (TremvaloAPI::APIError{c.status, c.message}));
  }
}

TEST(BackendReplies, TheProfileChecksItsMembersAndTypes) {
  const struct {
    const char* body;
    // Usage and a string email are required. The name may be missing, but if present it must be a
    // string. Minutes may be fractions such as 2.5 but not text such as "1", while agent tokens
    // must be whole, so 1.5 spoils the entire profile.
    bool ok;
  } cases[] = {
      {R"({"user": {"id": "U", "email": "e", "role": "user"}, "usage": {"minutes_used": 1, "minutes_limit": 2.5}})", true},
      {R"({"user": {"id": "U", "email": "e", "role": "user"}})", false},                       // no usage
      {R"({"user": {"id": "U", "email": null, "role": "user"}, "usage": {"minutes_used": 1, "minutes_limit": 2}})", false},
      {R"({"user": {"id": "U", "email": "e", "role": "user", "name": 3}, "usage": {"minutes_used": 1, "minutes_limit": 2}})", false},
      {R"({"user": {"id": "U", "email": "e", "role": "user"}, "usage": {"minutes_used": "1", "minutes_limit": 2}})", false},
      {R"({"user": {"id": "U", "email": "e", "role": "user"}, "usage": {"minutes_used": 1, "minutes_limit": 2, "agent_tokens_used": 1.5}})", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TremvaloAPI::decodeMe(c.body).hasValue(), c.ok) << c.body;
  // The unknown member "extra" is ignored, and missing token counts stay empty rather than
  // becoming 0.
  const auto me = TremvaloAPI::decodeMe(
      R"({"user": {"id": "U", "email": "e", "role": "admin", "extra": 1}, "usage": {"minutes_used": 12.9, "minutes_limit": 100.0}})");
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->usage.agentTokensUsed);
  EXPECT_FALSE(me->usage.agentTokensLimit);
  EXPECT_EQ(me->user.role, "admin");
}

TEST(BackendCalls, LoginAndRegisterReadTheirRepliesAndSendTheRightHeaders) {
  AccountFixture f;
  const struct {
    const char* body;
    bool ok;
  } logins[] = {{R"({"token": "T1"})", true}, {R"({"token": ""})", false}, {"{}", false},
                {R"({"token": 7})", false},  {"[1]", false}};
  // A token that is empty, missing or of the wrong type, and a reply that is not an object, end in
  // the same error although the status is 200.
  for (const auto& c : logins) {
    f.stub.on("POST", "/api/auth/login", {200, c.body});
    const auto token = finished(TremvaloAPI::login("me@example.org", "pw"));
    EXPECT_EQ(token.hasValue(), c.ok) << c.body;
    if (!token) EXPECT_EQ(TremvaloAPI::description(token.error()), "Сервер не повернув токен.");
  }
  const auto& login = f.stub.requests().back();
  EXPECT_EQ(login.body, R"({"email":"me@example.org","password":"pw"})");
  EXPECT_EQ(login.headers.value("content-type"), "application/json");
  // Login happens before there is a token, so nothing may be sent as authorization.
  EXPECT_FALSE(login.headers.contains("authorization"));

  f.stub.on("POST", "/api/auth/register", {200, "{}"});
  auto registered = finished(TremvaloAPI::registerAccount("Ann", "a@x", "pw"));
  // Unlike login, registration succeeds without a token, since the server may first want the
  // address confirmed.
  ASSERT_TRUE(registered);
  EXPECT_FALSE(registered->token);
  EXPECT_FALSE(registered->message);
  f.stub.on("POST", "/api/auth/register", {200, R"({"token": "", "detail": "Check mail"})"});
  registered = finished(TremvaloAPI::registerAccount("Ann", "a@x", "pw"));
  ASSERT_TRUE(registered);
  // An empty token is passed on as it came, so here the caller has to tell "" from a usable token.
  EXPECT_EQ(registered->token, "");
  EXPECT_EQ(registered->message, "Check mail");
  EXPECT_EQ(f.stub.requests().back().body, R"({"name":"Ann","email":"a@x","password":"pw"})");

  f.stub.on("GET", "/api/auth/me", {200, testing::meBody().c_str()});
  ASSERT_TRUE(finished(TremvaloAPI::me("T1")));
  const auto& me = f.stub.requests().back();
  EXPECT_EQ(me.headers.value("authorization"), "Bearer T1");
  // A GET has no body, so it declares no content type.
  EXPECT_FALSE(me.headers.contains("content-type"));
}

TEST(BackendCalls, TimeOutsCutBodiesAndDropsAreTransportErrors) {
  AccountFixture f;
  StubReply slow{200, testing::meBody().c_str()};
  // Well beyond the request's timeout of 500 ms, so the client gives up before the stub answers.
  slow.delayMs = 3000;
  StubReply cut{200, testing::meBody().c_str()};
  cut.cutShort = true;
  StubReply dropped;
  dropped.dropConnection = true;
  for (const StubReply& reply : {slow, cut, dropped}) {
    f.stub.on("GET", "/api/x", reply);
    net::HttpRequest request;
    request.url = QUrl(f.stub.baseURL() + "/api/x");
    request.timeout = std::chrono::milliseconds(500);
    const auto result = finished(net::HttpClient::shared().send(request));
    // The three fields tell in a failure message which of the replies was at work.
    EXPECT_FALSE(result.hasValue()) << reply.delayMs << reply.cutShort << reply.dropConnection;
    if (!result) EXPECT_FALSE(result.error().message.isEmpty());
  }
  // A status the server answers is a reply, not a transport error.
  // The account's calls give them back as error values.
  f.stub.on("GET", "/api/auth/me", cut);
  const auto me = finished(TremvaloAPI::me("T"));
  ASSERT_FALSE(me.hasValue());
  EXPECT_FALSE(TremvaloAPI::description(me.error()).empty());

  f.stub.on("GET", "/api/x", {503, "busy"});
  net::HttpRequest request;
  request.url = QUrl(f.stub.baseURL() + "/api/x");
  const auto answered = finished(net::HttpClient::shared().send(request));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 503);
  EXPECT_EQ(answered->body, "busy");
}

TEST(BackendCalls, ATokenNeverFollowsARedirectToAnotherOrigin) {
  AccountFixture f;
  // A second stub listens on its own port, and a different port is already a different origin.
  testsupport::BackendStub elsewhere;
  elsewhere.on("GET", "/api/auth/me", {200, testing::meBody().c_str()});
  StubReply away{302, ""};
  away.location = (elsewhere.baseURL() + "/api/auth/me").toUtf8();
  f.stub.on("GET", "/api/auth/me", away);
  // The other server would answer with a valid profile, so success here would mean that a reply
  // from a foreign origin had been accepted.
  EXPECT_FALSE(finished(TremvaloAPI::me("SECRET")).hasValue());
  // Holds both when the redirect was not followed and when it was followed without the header.
  for (const auto& request : elsewhere.requests()) EXPECT_FALSE(request.headers.contains("authorization"));
  // Within the same origin the redirect is followed.
  StubReply here{302, ""};
  // A path without a host stays on the same server, so the call ends at the second route and
  // succeeds.
  here.location = "/api/auth/me2";
  f.stub.on("GET", "/api/auth/me", here);
  f.stub.on("GET", "/api/auth/me2", {200, testing::meBody().c_str()});
  EXPECT_TRUE(finished(TremvaloAPI::me("SECRET")).hasValue());
}

TEST(BackendCalls, AnHttpsServerIsRefusedUntilItsCertificateIsTrusted) {
  QTemporaryDir dir;
  const QString certPath = dir.filePath("cert.pem"), keyPath = dir.filePath("key.pem");
  QProcess openssl;
  // Makes a self-signed certificate, so this test needs the openssl program on the machine. The
  // address is also given as subjectAltName, because the client connects to an IP address and the
  // certificate has to name it as such.
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
  // Generating an RSA key can take a while on a slow machine, hence the long limit.
  ASSERT_TRUE(openssl.waitForFinished(60000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  QFile certFile(certPath), keyFile(keyPath);
  ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
  const QSslCertificate certificate(certFile.readAll());
  const QSslKey key(keyFile.readAll(), QSsl::Rsa);
  ASSERT_FALSE(certificate.isNull());
  ASSERT_FALSE(key.isNull());

  testsupport::BackendStub secure(testsupport::StubTls{certificate, key});
  secure.on("GET", "/api/auth/me", {200, testing::meBody().c_str()});
  const QString serverKey = QString::fromLatin1(BackendConfig::kServerURLKey);
  // There is no AccountFixture here, so the test sets the server address itself and has to remove
  // it at the end.
  UserDefaults::standard().setString(serverKey, secure.baseURL());
  ASSERT_TRUE(secure.baseURL().startsWith("https://"));

  const auto refused = finished(TremvaloAPI::me("T"));
  EXPECT_FALSE(refused.hasValue());
  // The handshake fails before any HTTP is sent, so the stub has no request to record.
  EXPECT_TRUE(secure.requests().empty());  // the token never left

  // Trusted, the same server answers (a new client: connections already
  // made keep the settings they were made with).
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  // Works on a copy, because the default configuration is shared by the whole process and the
  // original must be put back.
  QSslConfiguration trusting = before;
  trusting.addCaCertificate(certificate);
  QSslConfiguration::setDefaultConfiguration(trusting);
  net::HttpClient client;
  net::HttpRequest request;
  request.url = QUrl(secure.url("/api/auth/me"));
  request.headers = {{"Authorization", "Bearer T"}};
  const auto accepted = finished(client.send(request));
  // Restored right after the call and before the assertions, since a failed ASSERT returns at once
  // and would leave later tests trusting this certificate.
  QSslConfiguration::setDefaultConfiguration(before);
  UserDefaults::standard().removeObject(serverKey);
  ASSERT_TRUE(accepted.hasValue()) << accepted.error().message.toStdString();
  EXPECT_EQ(accepted->status, 200);
  // One request in total, the accepted one, which shows again that the refused attempt delivered
  // nothing.
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].headers.value("authorization"), "Bearer T");
}

}  // namespace
}  // namespace tremvalo
