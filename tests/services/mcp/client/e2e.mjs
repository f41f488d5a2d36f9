// The official MCP client against the running program:
//   node e2e.mjs PORT PACKAGE BUNDLE RUNTIME SQUATTER SQUATTER_LOG
// (PACKAGE: where new_project puts "Fixture"; BUNDLE: the unpacked MCP
// bundle the build made, whose bridge a second client runs over stdio;
// RUNTIME: the program's XDG_RUNTIME_DIR; SQUATTER: the port of a server
// that is not the program, SQUATTER_LOG what it received)
// Prints one line per check and exits non-zero at the first one that fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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

// Claude Desktop's road: the bundle's manifest starts its bridge, which
// finds the program by the port and secret it announced in RUNTIME, not
// by guessing a port that SQUATTER (squatter.mjs, logging to SQUATTER_LOG)
// may hold.
const bundle = process.argv[4];
const runtime = process.argv[5];
const squatter = { port: Number(process.argv[6]), log: process.argv[7] };
const squatterRequests = () => readFileSync(squatter.log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
const manifest = JSON.parse(readFileSync(path.join(bundle, "manifest.json"), "utf8"));
check("bundle manifest", () => {
  assert.equal(manifest.name, "tremvalo-studio");
  assert.equal(manifest.server.entry_point, "server/bridge.mjs");
  assert.deepEqual(manifest.server.mcp_config.args, ["${__dirname}/server/bridge.mjs"]);
});
// The host hands the bridge an environment of its own; TMPDIR is where the
// bridge looks when the runtime folder has no announcement.
const emptyTemp = mkdtempSync(path.join(tmpdir(), "tremvalo-bridge-tmp-"));
const bridge = (runtimeFolder) =>
  new StdioClientTransport({
    command: process.execPath,
    args: [path.join(bundle, manifest.server.entry_point)],
    env: { XDG_RUNTIME_DIR: runtimeFolder, TMPDIR: emptyTemp },
  });

const desktop = new Client({ name: "tremvalo-bundle", version: "1.0.0" });
await desktop.connect(bridge(runtime));
const bridged = await desktop.listTools();
check(`the bundle's bridge lists the tools (program on ${port}, squatter on ${squatter.port})`, () => {
  assert.notEqual(Number(port), squatter.port);
  assert.equal(bridged.tools.length, 56);
});
const listed = JSON.parse(text(await desktop.callTool({ name: "get_projects", arguments: {} })));
check("the bundle's bridge calls tools", () => assert.equal(listed.openCount, 0));
await desktop.close();
check("the squatter heard nothing", () => assert.deepEqual(squatterRequests(), []));

// Announcements the bridge must not follow: one naming the squatter (a
// stale one, say, whose port another user took since), one others may
// read, none at all.
const secret = randomBytes(32).toString("hex");
const announcing = (announced, mode) => {
  const folder = mkdtempSync(path.join(emptyTemp, "runtime-"));
  mkdirSync(path.join(folder, "tremvalo-studio"), { mode: 0o700 });
  if (announced) {
    const file = path.join(folder, "tremvalo-studio", "mcp.json");
    writeFileSync(file, JSON.stringify(announced));
    chmodSync(file, mode);
  }
  return folder;
};
const cases = [
  ["the squatter's port", announcing({ port: squatter.port, secret }, 0o600),
   `The server on port ${squatter.port} is not this user's Tremvalo Studio; nothing was sent to it.`],
  ["an announcement others may read", announcing({ port: Number(port), secret }, 0o644), "is not this user's alone"],
  ["no announcement", announcing(null), "Tremvalo Studio is not running, or its MCP server is off."],
];
for (const [what, folder, refusal] of cases) {
  const refused = new Client({ name: "tremvalo-bundle", version: "1.0.0" });
  const error = await refused.connect(bridge(folder)).then(() => null, (e) => e);
  await refused.close();
  check(`the bridge refuses ${what}`, () => assert.ok(String(error?.message).includes(refusal), String(error)));
}
check("the squatter was only asked for a proof", () =>
  assert.deepEqual(squatterRequests().map((r) => [r.method, r.url, r.body]),
                   [["GET", "/.well-known/oauth-protected-resource", ""]]));
rmSync(emptyTemp, { recursive: true, force: true });
