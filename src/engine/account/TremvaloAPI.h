#pragma once
// The account endpoints of the cloud backend and the JSON request every
// account call is made with: the endpoint joined to the base address,
// "Content-Type: application/json", "Authorization: Bearer <token>" when a
// token is given, a 60 s limit. Errors are values: a reply of status 400
// or more is an APIError {status, message} whose message is the body's
// "detail" text, else its "message" text, else "HTTP <status>"; no
// connection, a time-out or a cut reply is a transport error; a profile
// that does not decode is a decode error. Main thread.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/net/HttpClient.h"

namespace tremvalo::TremvaloAPI {

inline constexpr std::chrono::milliseconds kAccountTimeout{60000};

struct APIError {
  int status = 500;
  std::string message;
  bool operator==(const APIError&) const = default;
};
struct TransportError {
  std::string message;
  bool operator==(const TransportError&) const = default;
};
struct DecodeError {
  std::string message;
  bool operator==(const DecodeError&) const = default;
};
using Error = std::variant<APIError, TransportError, DecodeError>;

// What a person is shown for the error.
std::string description(const Error& error);
// The status of an APIError; none for the other kinds.
std::optional<int> status(const Error& error);

struct MeResponse {
  struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::string role;
    std::optional<int64_t> minutesLimit;
    std::optional<std::string> referralCode;
  };
  struct Usage {
    double minutesUsed = 0;
    double minutesLimit = 0;
    std::optional<int64_t> agentTokensUsed;
    std::optional<int64_t> agentTokensLimit;
  };
  User user;
  Usage usage;
};

struct RegisterReply {
  std::optional<std::string> token;
  std::optional<std::string> message;
};

// The error of a reply of status 400 or more; none for every other status.
std::optional<APIError> errorOf(const net::HttpResponse& response);
// Decodes a profile reply, checking the members and types listed above.
Expected<MeResponse, DecodeError> decodeMe(const QByteArray& body);

// The JSON request. The reply's members, or an empty object when the reply
// is not a JSON object.
QCoro::Task<Expected<Json, Error>> send(QByteArray method, QString path, Json body,
                                        std::optional<std::string> token,
                                        std::chrono::milliseconds timeout = kAccountTimeout);

QCoro::Task<Expected<MeResponse, Error>> me(std::string token);
QCoro::Task<Expected<std::string, Error>> login(std::string email, std::string password);
QCoro::Task<Expected<RegisterReply, Error>> registerAccount(std::string name, std::string email, std::string password);

}  // namespace tremvalo::TremvaloAPI
