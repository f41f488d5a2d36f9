/*
 * Turns a transcript into reel ideas with one POST to the backend. plan() checks its
 * preconditions, has requestBody() build the JSON, sends it and hands the reply's status and body
 * to decodeReply(), which yields at least one idea or an error text. Nothing is kept between
 * calls, and the failures checked for here come back as a PlanError.
 */
#include "services/reels/ReelsPlanService.h"

#include <chrono>

#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::ReelsPlanService {

Json requestBody(const TranscriptionResult& transcript, double duration, const ReelsRequest& request) {
  Json segments = Json::array();
  for (const TranscriptionSegment& s : transcript.segments) {
    Json one = {{"start", s.start}, {"end", s.end}, {"text", s.text}};
    // The key is left out when the speaker is unknown or empty, so no blank name is sent.
    if (s.speaker && !s.speaker->empty()) one["speaker"] = *s.speaker;
    segments.push_back(std::move(one));
  }
  Json body = Json::object();
  body["segments"] = std::move(segments);
  body["duration"] = duration;
  body["count"] = request.count;
  // `request.duration` picks the length band of a reel, while the `duration` sent above is the
  // length of the source.
  body["min_seconds"] = minSeconds(request.duration);
  body["max_seconds"] = maxSeconds(request.duration);
  body["focus"] = request.focus;
  return body;
}

Expected<std::vector<ReelIdea>, PlanError> decodeReply(int status, const QByteArray& body) {
  Json object;
  // A body that is not a JSON object leaves `object` null, and neither lookup below finds
  // anything: an HTML page with status 502 ends in the generic HTTP 502 text, the same page with
  // status 200 in kEmptyPlan.
  if (auto parsed = json::parse(std::string_view(body.constData(), size_t(body.size())));
      parsed && parsed->is_object())
    object = std::move(*parsed);
  if (status >= 400) {
    if (auto detail = object.find("detail"); object.is_object() && detail != object.end() && detail->is_string())
      return unexpected(PlanError{detail->get<std::string>()});
    return unexpected(PlanError{"Не вдалося спланувати рілси (HTTP " + std::to_string(status) + ")."});
  }
  // One element that is not an object, as in [{...}, 5], discards the whole array, while an object
  // that ReelIdea::decode() rejects is skipped alone.
  std::vector<ReelIdea> ideas;
  if (object.is_object())
    if (auto reels = object.find("reels"); reels != object.end() && reels->is_array() &&
                                           std::all_of(reels->begin(), reels->end(),
                                                       [](const Json& e) { return e.is_object(); }))
      for (const Json& element : *reels)
        if (auto idea = ReelIdea::decode(element)) ideas.push_back(std::move(*idea));
  if (ideas.empty()) return unexpected(PlanError{kEmptyPlan});
  return ideas;
}

QCoro::Task<Expected<std::vector<ReelIdea>, PlanError>> plan(TranscriptionResult transcript, double duration,
                                                             ReelsRequest request, std::string token,
                                                             std::optional<QUrl> base) {
  // Fewer than three segments are refused before anything is sent, even when no backend is
  // configured.
  if (transcript.segments.size() < 3) co_return unexpected(PlanError{kTooLittleSpeech});
  auto body = json::write(requestBody(transcript, duration, request));
  if (!body) co_return unexpected(PlanError{body.error().message});
  if (!base) co_return unexpected(PlanError{"No cloud backend is configured."});
  net::HttpRequest http;
  http.method = "POST";
  http.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/reels/plan"));
  http.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(token)));
  http.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  http.body = QByteArray::fromStdString(*body);
  http.timeout = std::chrono::seconds(kTimeoutSeconds);
  auto response = co_await net::HttpClient::shared().send(std::move(http));
  if (!response) co_return unexpected(PlanError{response.error().message.toStdString()});
  co_return decodeReply(response->status, response->body);
}

}  // namespace tremvalo::ReelsPlanService
