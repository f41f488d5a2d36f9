#include "services/agent/prompt/AgentPrompt.h"

#include <QFile>

namespace tremvalo::agent {

const std::string& baseInstructions() {
  static const std::string text = [] {
    QFile file(QStringLiteral(":/agent/BaseInstructions.md"));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return file.readAll().toStdString();
  }();
  return text;
}

}  // namespace tremvalo::agent
