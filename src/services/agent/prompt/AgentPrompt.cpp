#include "services/agent/prompt/AgentPrompt.h"

#include <QFile>
#include <string_view>

namespace tremvalo::agent {

const std::string& baseInstructions() {
  static const std::string text = [] {
    QFile file(QStringLiteral(":/agent/BaseInstructions.md"));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return file.readAll().toStdString();
  }();
  return text;
}

const std::string& compactInstructions() {
  static const std::string text = [] {
    const std::string& base = baseInstructions();
    static constexpr std::string_view kept[] = {"# Core model", "# Session", "# Communication"};
    std::string out;
    // The opening (before the first heading), then the kept sections whole.
    size_t at = 0;
    while (at < base.size()) {
      size_t end = base.find("\n# ", at);
      end = end == std::string::npos ? base.size() : end + 1;
      const std::string_view section(base.data() + at, end - at);
      const bool opening = at == 0 && section.rfind("# ", 0) != 0;
      bool keep = opening;
      for (std::string_view heading : kept)
        keep = keep || (section.rfind(heading, 0) == 0 && (section.size() == heading.size() || section[heading.size()] == '\n'));
      if (keep) out.append(section);
      at = end;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out +=
        "\n\n# Tools\n- This request carries a core set of tools. When the task needs another tool, call `load_tools` "
        "with the family it names; the family's tools are yours from the next step on.";
    return out;
  }();
  return text;
}

}  // namespace tremvalo::agent
