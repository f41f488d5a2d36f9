#pragma once
// Asks the cloud backend which moments of a long talking video make good
// short reels: POST <server>/api/desktop/reels/plan with the transcript's
// timed segments, the source length, the count and length band wanted and
// the user's focus; the reply's "reels" become ideas in reply order (not
// cut to the count). Holds no state; a main-thread task (the HTTP client
// lives there), 600 s limit on the whole exchange.
#include <optional>
#include <string>
#include <vector>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"
#include "engine/reels/ReelRecords.h"
#include "engine/transcription/Transcript.h"

namespace tremvalo::ReelsPlanService {

struct PlanError {
  std::string message;  // shown to the user as it stands
  bool operator==(const PlanError&) const = default;
};

inline constexpr const char* kTooLittleSpeech = "Замало мовлення для рілсів — потрібне довше відео з розмовою.";
inline constexpr const char* kEmptyPlan = "План порожній — спробуйте інший фокус або довше відео.";
inline constexpr int kTimeoutSeconds = 600;

// The request body's JSON (keys in the order sent).
Json requestBody(const TranscriptionResult& transcript, double duration, const ReelsRequest& request);
// The ideas of a reply with this status and body, or the refusal.
Expected<std::vector<ReelIdea>, PlanError> decodeReply(int status, const QByteArray& body);

// `base` is the backend address (BackendConfig::serverURL() by default);
// without one the plan fails with a transport-style message. Transfer
// errors come back with their own text.
QCoro::Task<Expected<std::vector<ReelIdea>, PlanError>> plan(TranscriptionResult transcript, double duration,
                                                             ReelsRequest request, std::string token,
                                                             std::optional<QUrl> base);

}  // namespace tremvalo::ReelsPlanService
