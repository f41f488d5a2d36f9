#pragma once
// The four tools only the MCP server offers: get_projects, open_project,
// new_project and close_project. They act on projects as wholes through the
// application state and the recent-projects registry, need no open session,
// and are what lets an outside client pick the project every other tool
// then edits.
//
// Main thread. open_project, new_project and close_project suspend while
// the package is read, written or saved; each result is built from the state
// after that.
#include <string>

#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {
class AppState;
}

namespace tremvalo::mcp {

// The catalogue's handlers with the four project tools filled in, acting
// on `state` (which outlives the table): what the MCP server's executor runs.
ToolHandlerTable mcpToolHandlers(AppState& state);
// The four project tools in `table` act on `state`.
void setProjectTools(ToolHandlerTable& table, AppState& state);

namespace projecttools {

ToolResult getProjects(AppState& state);
QCoro::Task<ToolResult> openProject(AppState& state, Json args);
QCoro::Task<ToolResult> newProject(AppState& state, Json args);
QCoro::Task<ToolResult> closeProject(AppState& state, Json args);

// The package path that `path` ("~" expanded), else `id`, else `name`
// names; the first key given decides. Throws ToolError.
std::string resolveProjectPath(const Json& args);

}  // namespace projecttools

}  // namespace tremvalo::mcp
