// Claude Desktop talks to a bundle's server over standard input and output,
// one JSON-RPC message a line; Tremvalo Studio serves MCP over HTTP on this
// machine. This carries every message across in arrival order and writes
// back what the program answers. Node 18 or later (global fetch); a module
// of its own kind whatever folder the host unpacks it into.
//
// Another local user may hold a port the program would take, so the port
// is not guessed: the program writes it, with a secret made at each start,
// to mcp.json in its runtime folder, which only this user can read. Before
// a message goes out the server must answer a fresh nonce with its HMAC
// under that secret, and so must every answer that comes back.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

let session = null;
let queue = Promise.resolve();

function write(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// Only a request waits for an answer; notifications and responses get none.
function refuse(message, text) {
  if (message && message.method && message.id !== undefined && message.id !== null)
    write({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: text } });
}

// The program's runtime folder: $XDG_RUNTIME_DIR/tremvalo-studio, else
// the one of this user in the temporary folder.
function announcements() {
  const uid = process.getuid();
  const runtime = process.env.XDG_RUNTIME_DIR || `/run/user/${uid}`;
  return [path.join(runtime, 'tremvalo-studio', 'mcp.json'), path.join(os.tmpdir(), `tremvalo-studio-${uid}`, 'mcp.json')];
}

// { port, secret } from the first announcement there is, or { error }.
function announcement() {
  for (const file of announcements()) {
    let fd;
    try {
      fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    } catch {
      continue;
    }
    try {
      const info = fs.fstatSync(fd);
      if (!info.isFile() || info.uid !== process.getuid() || (info.mode & 0o077) !== 0)
        return { error: `${file} is not this user's alone; it is not used.` };
      const { port, secret } = JSON.parse(fs.readFileSync(fd, 'utf8'));
      if (Number.isInteger(port) && port > 0 && port < 65536 && typeof secret === 'string' && secret)
        return { port, secret };
      return { error: `${file} does not name a port and a secret.` };
    } catch {
      return { error: `${file} cannot be read.` };
    } finally {
      fs.closeSync(fd);
    }
  }
  return { error: 'Tremvalo Studio is not running, or its MCP server is off.' };
}

// Headers asking for a proof, and whether a response gives the right one.
function challenge(secret) {
  const nonce = randomBytes(16).toString('hex');
  const expected = Buffer.from(createHmac('sha256', secret).update(nonce).digest('hex'));
  return {
    headers: { 'Tremvalo-Bridge-Nonce': nonce },
    proven(response) {
      const proof = Buffer.from(response.headers.get('tremvalo-bridge-proof') || '');
      return proof.length === expected.length && timingSafeEqual(proof, expected);
    },
  };
}

async function forward(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    write({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    return;
  }
  const found = announcement();
  if (found.error) return refuse(message, found.error);
  const base = `http://127.0.0.1:${found.port}`;
  const impostor = `The server on port ${found.port} is not this user's Tremvalo Studio; `;
  // Nothing of the message reaches a server that has not proven itself.
  try {
    const hello = challenge(found.secret);
    const answer = await fetch(base + '/.well-known/oauth-protected-resource', { headers: hello.headers });
    await answer.arrayBuffer();
    if (!hello.proven(answer)) return refuse(message, impostor + 'nothing was sent to it.');
  } catch {
    return refuse(message, 'Tremvalo Studio is not running, or its MCP server is off.');
  }
  const check = challenge(found.secret);
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...check.headers };
  if (session) headers['Mcp-Session-Id'] = session;
  let response, body;
  try {
    response = await fetch(base + '/mcp', { method: 'POST', headers, body: line });
    body = await response.text();
  } catch {
    return refuse(message, 'Tremvalo Studio is not running, or its MCP server is off.');
  }
  if (!check.proven(response)) return refuse(message, impostor + 'its answer was dropped.');
  const id = response.headers.get('mcp-session-id');
  if (id) session = id;
  if (!body) {
    if (!response.ok) refuse(message, 'Tremvalo Studio answered HTTP ' + response.status + '.');
    return;
  }
  try {
    write(JSON.parse(body));
  } catch {
    refuse(message, 'Tremvalo Studio answered HTTP ' + response.status + ': ' + body);
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim()) queue = queue.then(() => forward(line));
});
