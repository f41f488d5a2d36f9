// The official MCP client reads the video models resource:
//   node models.mjs PORT
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import assert from "node:assert/strict";

const client = new Client({ name: "tremvalo-models", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${process.argv[2]}/mcp`)));

const { resources } = await client.listResources();
assert.deepEqual(resources.map((r) => r.uri), ["tremvalo://models/video", "tremvalo://models/image"]);

const video = await client.readResource({ uri: "tremvalo://models/video" });
assert.equal(video.contents.length, 1);
assert.equal(video.contents[0].uri, "tremvalo://models/video");
assert.equal(video.contents[0].mimeType, "application/json");
const text = video.contents[0].text;
assert.equal(
  text,
  '[{"aspectRatios":["16:9","9:16"],"displayName":"Veo 3 \\/ Fast","durations":[5,10],"id":"veo-3",' +
    '"resolutions":["720p","1080p"],"supportsFirstFrame":true,"supportsLastFrame":false,"supportsReferences":false},' +
    '{"aspectRatios":["16:9","9:16"],"displayName":"Kling","durations":[5,10],"framesAndReferencesExclusive":true,' +
    '"id":"kling","maxCombinedVideoRefSeconds":15,"maxReferenceVideos":2,"referenceTagNoun":"element",' +
    '"supportsFirstFrame":false,"supportsLastFrame":false,"supportsReferences":true}]',
);
for (const record of JSON.parse(text)) assert.equal(Object.keys(record)[0], "aspectRatios");
console.log("ok video models resource");

const image = await client.readResource({ uri: "tremvalo://models/image" });
assert.deepEqual(JSON.parse(image.contents[0].text), [
  { aspectRatios: ["1:1"], displayName: "Flux", id: "flux", supportsImageReference: true },
]);
console.log("ok image models resource");
await client.close();
