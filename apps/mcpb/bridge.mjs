// Claude Desktop talks to a bundle's server over standard input and output,
// one JSON-RPC message a line; Tremvalo Studio serves MCP over HTTP on this
// machine. This carries every message across in arrival order and writes
// back what the program answers. Node 18 or later (global fetch); a module
// of its own kind whatever folder the host unpacks it into.
import readline from 'node:readline';

const endpoint = process.argv[2] || 'http://127.0.0.1:19789/mcp';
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

async function forward(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    write({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    return;
  }
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
  if (session) headers['Mcp-Session-Id'] = session;
  let response;
  try {
    response = await fetch(endpoint, { method: 'POST', headers, body: line });
  } catch {
    refuse(message, 'Tremvalo Studio is not running, or its MCP server is off (' + endpoint + ').');
    return;
  }
  const id = response.headers.get('mcp-session-id');
  if (id) session = id;
  const body = await response.text();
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
