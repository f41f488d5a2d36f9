/*
 * Carries out four project tools for outside agents: listing the known projects, and opening,
 * creating and closing one. setProjectTools puts a handler for each in the tool table; a handler
 * takes the call's JSON arguments, works through AppState and answers with a JSON document as
 * text. The project registry knows projects by URL and AppState holds the open ones, so the two
 * are matched by cleaned path. A request that cannot be met is mostly thrown as a ToolError whose
 * text tells the agent what to try next.
 */
#include "services/mcp/MCPProjectTools.h"

#include <algorithm>
#include <filesystem>

#include <QDir>
#include <QPointer>

#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/account/AccountService.h"
#include "engine/project/ProjectRegistry.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/app/AppState.h"
#include "session/document/VideoProject.h"

namespace tremvalo::mcp {

namespace projecttools {

namespace {

constexpr size_t kKnownNamesListed = 15;

// A registry URL as a path, without a folder's closing slash.
std::string entryPath(const ProjectEntry& entry) {
  // A URL that does not convert to a path is used as it stands. The slash must go because
  // packageName takes the last path component: "/a/Demo.tremvalo/" would give an empty name,
  // "/a/Demo.tremvalo" gives "Demo". The size check keeps "/" itself.
  std::string path = fileurl::toPath(entry.url).value_or(entry.url);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "Demo" for ".../Demo.tremvalo".
std::string packageName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Locations compare without "." and ".." and without a closing slash.
QString standardPath(const std::string& path) { return QDir::cleanPath(filename::qtText(path)); }

bool somethingAt(const std::string& path) {
  // With the error code overload, a location that cannot be examined counts as nothing there
  // instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Empty for a project that has no file yet; such a project matches no path in getProjects or
// closeProject and is reported with the path "".
std::optional<std::string> projectPath(const VideoProject& project) {
  if (!project.fileURL()) return std::nullopt;
  return filename::localPath(*project.fileURL());
}

std::string displayName(const VideoProject& project) { return project.displayName().toStdString(); }

Json activeObject(const VideoProject& project) {
  return Json{{"name", displayName(project)}, {"path", projectPath(project).value_or("")}};
}

// Sorted keys keep the text the same for the same data; a document that cannot be written becomes
// "{}".
ToolResult documentResult(const Json& document) {
  auto text = json::write(document, json::WriteOptions{.sortedKeys = true});
  return ToolResult::text(text ? *text : "{}");
}

// Sorts a copy, leaving the registry's own order alone. Entries with equal dates keep the order
// the registry gave them.
std::vector<ProjectEntry> newestFirst() {
  std::vector<ProjectEntry> entries = ProjectRegistry::shared().entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProjectEntry& a, const ProjectEntry& b) { return a.lastOpenedDate > b.lastOpenedDate; });
  return entries;
}

// False when signed out, without a known budget, or once the budget is used up: 100 spent of 100
// is already false.
bool canGenerate() {
  const AccountService& account = AccountService::shared();
  auto budget = account.budgetCredits();
  return account.isSignedIn() && budget && *budget > account.spentCredits();
}

// The frame rate and resolution are those of the active timeline alone, the latter as "1920x1080";
// the other timelines are listed by name and id.
Json snapshot(AppState& state, VideoProject& project, const std::string& status) {
  EditorViewModel& editor = project.editorViewModel();
  const Timeline& active = editor.activeTimeline();
  Json timelines = Json::array();
  for (const Timeline& t : editor.timelines())
    timelines.push_back(Json{{"active", t.id == active.id}, {"name", t.name}, {"timelineId", t.id}});
  return Json{{"status", status},
              {"name", displayName(project)},
              {"path", projectPath(project).value_or("")},
              {"fps", active.fps},
              {"resolution", std::to_string(active.width) + "x" + std::to_string(active.height)},
              {"mediaCount", editor.mediaAssets().size()},
              {"canGenerate", canGenerate()},
              {"timelines", std::move(timelines)},
              {"openCount", state.openProjects().size()}};
}

// The guarded pointer turns null if the project is destroyed before this body runs, which then
// ends in an error result. The status is taken by value so that the coroutine frame owns it.
QCoro::Task<ToolResult> shortenedSnapshot(AppState& state, QPointer<VideoProject> project, std::string status) {
  if (!project) co_return ToolResult::error("Editor not available");
  ToolResult result = documentResult(snapshot(state, *project, status));
  co_return co_await ToolExecutor::shorteningIds(std::move(result), project->editorViewModel(), {});
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

// The first argument present decides, in the order path, id, name; the later ones are then
// ignored. A path need not be in the registry nor exist, so openProject checks that itself.
std::string resolveProjectPath(const Json& args) {
  const auto& entries = ProjectRegistry::shared().entries();
  if (auto path = argString(args, "path")) {
    // The text form get_projects gives for a name that is not UTF-8 reads
    // back to its bytes.
    std::string bytes = filename::bytesOf(*path);
    // "~/Videos/Demo.tremvalo" becomes the home folder followed by "/Videos/Demo.tremvalo".
    if (bytes.starts_with("~")) bytes = filename::bytesOf(QDir::homePath()) + bytes.substr(1);
    return bytes;
  }
  if (auto id = argString(args, "id")) {
    for (const ProjectEntry& e : entries)
      if (e.id == *id) return entryPath(e);
    throw ToolError{"No project with id " + *id + ". Call get_projects for valid ids."};
  }
  // Names are compared by file name without extension, ignoring case. With "/a/Demo.tremvalo" and
  // "/b/demo.tremvalo" registered, "demo" matches both and is refused with the two paths, rather
  // than one being picked.
  if (auto name = argString(args, "name")) {
    std::vector<std::string> matches;
    const QString wanted = QString::fromStdString(*name);
    for (const ProjectEntry& e : entries)
      if (filename::qtText(packageName(entryPath(e))).compare(wanted, Qt::CaseInsensitive) == 0)
        matches.push_back(entryPath(e));
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1)
      throw ToolError{std::to_string(matches.size()) + " projects are named '" + *name +
                      "'. Pick one by path: " + joined(matches, ", ")};
    std::vector<std::string> known;
    for (const ProjectEntry& e : newestFirst()) {
      // Caps the hint at the most recently opened names, so a long registry does not swell the
      // error text.
      if (known.size() == kKnownNamesListed) break;
      known.push_back(packageName(entryPath(e)));
    }
    throw ToolError{"No project named '" + *name + "'. Known projects: " + joined(known, ", ") +
                    ". Call get_projects for the full list."};
  }
  // closeProject does not get here: it calls this function only when at least one of the three
  // arguments is present.
  throw ToolError{"open_project needs a name, an id (from get_projects), or a path."};
}

// An open project without a file counts in openCount but marks no row as open. The "active" object
// is added whenever a project is active, even if no row stands for it.
ToolResult getProjects(AppState& state) {
  std::vector<QString> open;
  for (VideoProject* p : state.openProjects())
    if (auto path = projectPath(*p)) open.push_back(standardPath(*path));
  std::optional<QString> active;
  if (VideoProject* a = state.activeProject())
    if (auto path = projectPath(*a)) active = standardPath(*path);

  Json rows = Json::array();
  for (const ProjectEntry& e : newestFirst()) {
    const std::string path = entryPath(e);
    const QString standard = standardPath(path);
    rows.push_back(Json{{"id", e.id},
                        {"name", packageName(path)},
                        {"path", path},
                        {"isOpen", std::find(open.begin(), open.end(), standard) != open.end()},
                        {"isActive", active && *active == standard},
                        {"isAccessible", somethingAt(path)}});
  }
  Json document = Json{{"openCount", state.openProjects().size()}, {"projects", std::move(rows)}};
  if (VideoProject* a = state.activeProject()) document["active"] = activeObject(*a);
  return documentResult(document);
}

// A system line in the project's current chat, so its agent panel shows which project
// an outside agent is now working on.
void notifyNowEditing(VideoProject& project) {
  project.editorViewModel().agentService().postSystemNotice("Now editing: " + displayName(project));
}

QCoro::Task<ToolResult> openProject(AppState& state, Json args) {
  const std::string path = resolveProjectPath(args);
  // Checked first so that a wrong path gets a plain answer before any opening starts. The path
  // holds raw bytes, hence its text form in the message.
  if (!somethingAt(path)) throw ToolError{"No project at " + filename::textOf(path) + "."};
  auto opened =
      co_await state.openProjectAsync(filename::fileUrl(path), true, ProjectOpenOptions{});
  if (!opened) throw ToolError{opened.error().description};
  notifyNowEditing(**opened);
  co_return co_await shortenedSnapshot(state, QPointer<VideoProject>(*opened), "active");
}

QCoro::Task<ToolResult> newProject(AppState& state, Json args) {
  validateUnknownKeys(args, {"name", "fps", "aspectRatio", "quality"}, "new_project");
  Json settings = Json::object();
  // Copies only the settings given: {"name": "A", "fps": 30} yields {"fps": 30}, and with none
  // given both the check and the later change are skipped.
  for (const char* key : {"fps", "aspectRatio", "quality"})
    if (auto it = args.find(key); it != args.end()) settings[key] = *it;
  // Checked before anything is made; applied to the new project's session.
  if (!settings.empty()) ToolExecutor::validateProjectSettings(settings);
  const std::string name = argString(args, "name").value_or("Untitled Project");
  auto created = co_await state.createProject(QString::fromStdString(name));
  if (!created) throw ToolError{created.error().description()};
  if (!settings.empty()) ToolExecutor::setProjectSettings((*created)->editorViewModel(), settings);
  notifyNowEditing(**created);
  co_return co_await shortenedSnapshot(state, QPointer<VideoProject>(*created), "created");
}

// Without name, id or path the active project is closed. That is also the only way here to close
// one that has no file, as the search below compares paths.
QCoro::Task<ToolResult> closeProject(AppState& state, Json args) {
  validateUnknownKeys(args, {"name", "id", "path"}, "close_project");
  QPointer<VideoProject> project;
  if (argString(args, "name") || argString(args, "id") || argString(args, "path")) {
    const QString standard = standardPath(resolveProjectPath(args));
    for (VideoProject* p : state.openProjects()) {
      auto path = projectPath(*p);
      if (path && standardPath(*path) == standard) {
        project = p;
        break;
      }
    }
    if (!project) throw ToolError{"Project at " + standard.toStdString() + " isn't open."};
  } else {
    project = state.activeProject();
    if (!project) throw ToolError{"No project is open."};
  }
  // Read before closing, since the project may be gone by the time the reply needs its name.
  const std::string name = displayName(*project);
  auto closed = co_await state.closeProject(project.data());
  if (!closed)
    throw ToolError{"Couldn't save '" + name + "' — project left open. " + closed.error().description};
  Json result = Json{{"status", "closed"}, {"name", name}, {"openCount", state.openProjects().size()}};
  // Asked after the close, so it names whichever project is active now, if there is one.
  if (VideoProject* a = state.activeProject()) result["active"] = activeObject(*a);
  co_return documentResult(result);
}

}  // namespace projecttools

namespace {
// Wraps a finished result in the task type handlers return. The listing itself is thus made when
// the handler is called, not when its task is awaited.
QCoro::Task<ToolResult> ready(ToolResult result) { co_return result; }
}  // namespace

// Replaces whatever the table holds in these four slots. The handlers keep a bare pointer to the
// state, which must outlive the table and its copies.
void setProjectTools(ToolHandlerTable& table, AppState& state) {
  AppState* s = &state;
  auto set = [&table](ToolName name, ToolHandler handler) { table[static_cast<size_t>(name)] = std::move(handler); };
  // Plain lambdas handing their arguments to the coroutines, which keep
  // them in their own frames.
  set(ToolName::getProjects, [s](ToolCall) { return ready(projecttools::getProjects(*s)); });
  set(ToolName::openProject, [s](ToolCall call) { return projecttools::openProject(*s, std::move(call.args)); });
  set(ToolName::newProject, [s](ToolCall call) { return projecttools::newProject(*s, std::move(call.args)); });
  set(ToolName::closeProject, [s](ToolCall call) { return projecttools::closeProject(*s, std::move(call.args)); });
}

// Starts from the default handlers and then overrides the project ones; in this order the project
// handlers win.
ToolHandlerTable mcpToolHandlers(AppState& state) {
  ToolHandlerTable table = ToolHandlers::defaults();
  setProjectTools(table, state);
  return table;
}


}  // namespace tremvalo::mcp
