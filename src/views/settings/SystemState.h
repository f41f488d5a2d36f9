#pragma once
// A read-only report of this installation for feedback messages: the
// program and its switches, the machine, the local models and the cache,
// the agent's skills, and the account with the cloud services. It holds no
// project content and never the sign-in token.
//
// snapshot() runs on the main thread; the machine rows and the cache walk
// run on a worker.
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "engine/account/CloudHealth.h"

namespace tremvalo::agent {
class AgentProvider;
}

namespace tremvalo::SystemState {

struct Row {
  QString label;
  QString value;
  bool warns = false;
  bool operator==(const Row&) const = default;
};

struct Group {
  QString title;
  std::vector<Row> rows;
};

struct Report {
  std::vector<Group> groups;
  static const Report& placeholder();
  // "## title" over "label: value" lines per group, groups apart by an
  // empty line, no final line feed.
  QString plainText() const;
};

// What the machine rows read, so tests can give their own files.
struct MachineSources {
  std::string cpuinfo = "/proc/cpuinfo";
  std::string productName = "/sys/devices/virtual/dmi/id/product_name";
};

std::vector<Row> appRows();
std::vector<Row> hardwareRows(const MachineSources& sources = {});
// The speech and search models with the cache row given as text.
std::vector<Row> modelRows(bool visualModelInstalled, const QString& cacheSummaryText);
std::vector<Row> skillRows();
std::vector<Row> cloudRows(const std::optional<CloudHealth::Status>& health);
// The agent's road and where it goes: the account (with the backend's own
// provider when its health says), or the endpoint's address and model,
// warning while the endpoint is not ready.
Row agentProviderRow(const agent::AgentProvider& provider, const std::optional<CloudHealth::Status>& health);
QString healthSummary(const CloudHealth::Status& status);
// The cache root's total over the ceiling, as file sizes. Walks the root.
QString cacheSummary();
// The kernel's release as major.minor.patch ("6.1.0"); "?" when unknown.
QString kernelVersion();

QCoro::Task<Report> snapshot();

}  // namespace tremvalo::SystemState
