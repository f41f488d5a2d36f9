#pragma once
// The cloud generation models the backend offers the signed-in account.
// Main thread; the request is awaited there.
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "platform/base/Expected.h"

namespace tremvalo::CloudGeneration {

struct Model {
  std::string id;
  std::string kind;  // "image", "video", "music", or whatever the backend names
  std::string label;
  bool available = false;
  bool operator==(const Model&) const = default;
};

// The reply's "models" array, in the server's order. Every model needs all
// four keys with the right types, else the whole list fails; the error is
// the decoder's description.
Expected<std::vector<Model>, QString> decodeModels(const QByteArray& body);

// Without a token "Увійдіть у Tremvalo."; a transport failure gives its
// own description; any reply, error statuses too, is decoded as the list.
QCoro::Task<Expected<std::vector<Model>, QString>> models();

}  // namespace tremvalo::CloudGeneration
