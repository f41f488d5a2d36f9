// The project tools offered to MCP clients and the library, memory and
// loudness tools offered to the in-app agent.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

namespace {
const Names kAspectRatios = {"16:9", "9:16", "1:1", "4:3", "2.4:1", "9:14"};
const Names kQualities = {"720p", "1080p", "2K", "4K"};
}  // namespace

AgentTool makeGetProjects() {
  return tool(ToolName::getProjects,
              "List the user's known projects, most recently opened first: each entry's id, name, path, whether "
              "it's currently open, and whether it's the active project (the one editing tools act on). The result "
              "also has a top-level `active` (name, path) for the current project, which may be missing from the "
              "list. Call this to discover what is available before open_project, or to find out which project is "
              "active. Takes no arguments.",
              objectSchema());
}

AgentTool makeOpenProject() {
  return tool(ToolName::openProject,
              "Open a project and make it the active one — every editing tool then acts on it. Identify the project "
              "by `name` (the natural choice when the user names a project), by `id` (from get_projects), or by "
              "`path` to a .tremvalo package. A project that is already open is brought to the front; the user sees "
              "the window change. Returns a snapshot of the opened project: fps, resolution, mediaCount, canGenerate "
              "and the timelines list, enough to orient before get_timeline.",
              objectSchema(props({
                  {"name", string("Project name, matched case-insensitively against known projects. Errors list "
                                  "candidates when ambiguous or unknown.")},
                  {"id", string("Project id from get_projects.")},
                  {"path", string("Filesystem path to a .tremvalo package.")},
              })));
}

AgentTool makeNewProject() {
  return tool(ToolName::newProject,
              "Create a new empty project in the user's Tremvalo Studio folder and make it active. Fails when a "
              "project with that name already exists — pick another name. fps, aspectRatio and quality may be set "
              "at creation so the first clips land on the right canvas; they mean the same as in "
              "set_project_settings. Returns the same snapshot as open_project.",
              objectSchema(props({
                  {"name", string("Project name (without extension). Defaults to 'Untitled Project'.")},
                  {"fps", integer("Optional timeline frame rate (1-120).")},
                  {"aspectRatio", enumeration("Optional canvas aspect ratio.", kAspectRatios)},
                  {"quality", enumeration("Optional resolution preset applied to the aspect ratio.", kQualities)},
              })));
}

AgentTool makeCloseProject() {
  return tool(ToolName::closeProject,
              "Save and close an open project. With no arguments it closes the active project; otherwise identify "
              "the project by name, id (from get_projects) or path. Unsaved changes are saved first. When the "
              "active project closes, the next open project becomes active and is returned as `active`; with none "
              "left the Home window shows, and the editing tools need open_project or new_project again.",
              objectSchema(props({
                  {"name", string("Project name, matched case-insensitively. Omit everything to close the active "
                                  "project.")},
                  {"id", string("Project id from get_projects.")},
                  {"path", string("Filesystem path to a .tremvalo package.")},
              })));
}

AgentTool makeReadSkill() {
  return tool(ToolName::readSkill,
              "Load the full instructions for one of the skills listed under # Skills in your system prompt. Call "
              "this before starting a task that matches a skill's description, then follow the procedure it "
              "returns. Pass the id exactly as listed.",
              objectSchema(props({{"id", string("The skill id, exactly as listed under # Skills.")}}), {"id"}));
}

AgentTool makeRemember() {
  return tool(ToolName::remember,
              "Save a lasting user preference to the shared Tremvalo memory — it applies in the cloud studio AND on "
              "every device where the user signs in. Call it when the user explicitly asks («запам'ятай», \"always "
              "do X\", \"from now on\"): save at once. When the user states a clearly durable preference, or "
              "corrects the same thing a second time, offer «Зберегти це як правило?» and save once they confirm. "
              "content is one short, clear rule in the user's language.",
              objectSchema(props({{"content", string("The preference to remember, one sentence.")}}), {"content"}));
}

AgentTool makeReadDocument() {
  return tool(ToolName::readDocument,
              "Read a library document (markdown/txt the user dropped into the media library, YouTube metadata "
              "packages, series plans). With no arguments it lists all documents (id, name, kind, size); with `id` "
              "or `name` (a partial name is fine) it returns the full text. Use it whenever the task refers to a "
              "script, methodology, checklist or any .md or .txt file the user added («поріж відео за сценарієм із "
              "scenario.md», «зроби курс за методологією»). Free — it spends no tokens.",
              objectSchema(props({
                  {"id", string("Document id from the list call.")},
                  {"name", string("Document name (case-insensitive, partial match).")},
              })));
}

AgentTool makeSetOutputLoudness() {
  return tool(ToolName::setOutputLoudness,
              "Set the project's OUTPUT loudness normalization — the level applied identically to timeline preview "
              "AND export (WYSIWYG). Output normalization is off by default: call this only when the user "
              "explicitly asks for it. It is the whole-video loudness control, separate from a clip's volume "
              "(set_clip_properties), which is the tool for a single clip. off:true switches normalization off "
              "(export at the raw level); targetLUFS sets a target between −20 and −9 LUFS, −14 being the YouTube "
              "standard. Use it for requests like «зроби вихід гучнішим/тихішим», «постав ютуб-рівень −14», "
              "«вимкни нормалізацію гучності». Idempotent and never stacks: the gain is measured anew from the mix "
              "each time, and a call asking for the state already in effect changes nothing, so one call per user "
              "request is always enough.",
              objectSchema(props({
                  {"off", boolean("true → disable normalization (export at raw timeline level).")},
                  {"targetLUFS", number("Target integrated loudness, −20…−9 LUFS (−14 = YouTube). Enables "
                                        "normalization.")},
              })));
}

}  // namespace tremvalo::catalog
