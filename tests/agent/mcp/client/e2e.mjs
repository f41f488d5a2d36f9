// The official MCP client against the running program:
//   node e2e.mjs PORT PACKAGE BUNDLE
// (PACKAGE: where new_project puts "Fixture"; BUNDLE: the unpacked MCP
// bundle the build made, whose bridge a second client runs over stdio)
// Prints one line per check and exits non-zero at the first one that fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

const port = process.argv[2];
const client = new Client({ name: "tremvalo-e2e", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));

const text = (result) => result.content.map((c) => c.text).join("");
const call = (name, args = {}) => client.callTool({ name, arguments: args });
const check = (what, fn) => {
  fn();
  console.log(`ok ${what}`);
};

check("identity", () => assert.deepEqual(client.getServerVersion(), { name: "tremvalo-studio", version: "1.0.0" }));
check("instructions", () => assert.match(client.getInstructions(), /# Projects\n[\s\S]*the user sees the window change\.$/));

const { tools } = await client.listTools();
check("56 tools, project tools last, no annotations", () => {
  assert.equal(tools.length, 56);
  assert.deepEqual(tools.slice(52).map((t) => t.name), ["get_projects", "open_project", "new_project", "close_project"]);
  for (const t of tools) assert.equal(t.annotations, undefined, t.name);
});

const video = await client.readResource({ uri: "tremvalo://models/video" });
check("video models resource", () =>
  assert.deepEqual(video.contents, [{ uri: "tremvalo://models/video", mimeType: "application/json", text: "[]" }]));
const unknown = await client.readResource({ uri: "tremvalo://models/video/" });
check("unknown resource", () => assert.equal(unknown.contents[0].text, "Unknown resource: tremvalo://models/video/"));

const noEditor = await call("get_timeline");
check("no project: editing tools fail as results", () => {
  assert.equal(noEditor.isError, true);
  assert.equal(text(noEditor), "Editor not available");
});
const none = JSON.parse(text(await call("get_projects")));
check("get_projects without projects", () => assert.equal(none.openCount, 0));

// A package the program's own writers make, closed again, then opened from disk.
const packagePath = process.argv[3];
const created = JSON.parse(text(await call("new_project", { name: "Fixture" })));
check("new_project", () => assert.equal(created.status, "created"));
assert.equal(JSON.parse(text(await call("close_project"))).openCount, 0);
const opened = await call("open_project", { path: packagePath });
check("open_project by path", () => {
  assert.equal(opened.isError, undefined, text(opened));
  assert.match(text(opened), /\\\//, "slashes written as \\/");
  const snapshot = JSON.parse(text(opened));
  assert.equal(snapshot.status, "active");
  assert.equal(snapshot.openCount, 1);
});
const editing = await call("get_timeline");
check("editing tools reach the opened project", () => assert.equal(JSON.parse(text(editing)).empty, true));
const settings = JSON.parse(text(await call("set_project_settings", { aspectRatio: "2.4:1", quality: "720p" })));
check("set_project_settings", () => assert.equal(settings.resolution, "1706x720"));
const transcript = JSON.parse(text(await call("get_transcript")));
check("get_transcript on a timeline without speech", () =>
  assert.deepEqual(transcript, {
    clips: [], fps: 30, timing: "projectFrames", transcriptionSource: "local", wordFormat: ["index", "text", "start"],
  }));
const grade = await call("apply_color", { clipIds: ["nope"], exposure: 0.5 });
check("apply_color refuses an unknown clip", () => {
  assert.equal(grade.isError, true);
  assert.equal(text(grade), "Clip not found: nope");
});
const closed = JSON.parse(text(await call("close_project")));
check("close_project", () => assert.deepEqual(closed, { name: "Fixture", openCount: 0, status: "closed" }));

// Another local process opening sessions by the hundred pushes out none in use.
let flooded = 0;
for (let i = 0; i < 500; i++) {
  const r = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
                           params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "flood", version: "0" } } }),
  });
  await r.arrayBuffer();
  if (r.headers.get("mcp-session-id")) flooded++;
}
const afterFlood = JSON.parse(text(await call("get_projects")));
check("the session outlives 500 initializes from elsewhere", () => {
  assert.equal(flooded, 500);
  assert.equal(afterFlood.openCount, 0);
});

await client.close();

// Claude Desktop's road: the bundle's manifest starts its bridge with the
// program's first port; here it is pointed at the port this run bound.
const bundle = process.argv[4];
const manifest = JSON.parse(readFileSync(path.join(bundle, "manifest.json"), "utf8"));
check("bundle manifest", () => {
  assert.equal(manifest.name, "tremvalo-studio");
  assert.equal(manifest.server.entry_point, "server/bridge.mjs");
  assert.deepEqual(manifest.server.mcp_config.args, ["${__dirname}/server/bridge.mjs", "http://127.0.0.1:19789/mcp"]);
});
const desktop = new Client({ name: "tremvalo-bundle", version: "1.0.0" });
await desktop.connect(new StdioClientTransport({
  command: process.execPath,
  args: [path.join(bundle, manifest.server.entry_point), `http://127.0.0.1:${port}/mcp`],
}));
const bridged = await desktop.listTools();
check("the bundle's bridge lists the tools", () => assert.equal(bridged.tools.length, 56));
const listed = JSON.parse(text(await desktop.callTool({ name: "get_projects", arguments: {} })));
check("the bundle's bridge calls tools", () => assert.equal(listed.openCount, 0));
await desktop.close();
