// Starts the real server binary and talks to it over raw sockets.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFixtures } from '../fixtures/index.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binary = process.env.SITE_BINARY || path.join(root, 'build/release/site');
export const port = 8080;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once something accepts connections on 127.0.0.1:port, or rejects after |ms|.
export async function waitForPort(ms = 10000, host = '127.0.0.1') {
  const until = Date.now() + ms;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect({ host, port }, () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > until) throw new Error(`nothing listens on ${host}:${port}`);
    await sleep(25);
  }
}

// Starts the server with |env| added to the environment; resolves when the port answers.
// Unless |fixtures| is false, the start-up download goes to the fake list host through the proxy
// of tests/e2e/fixtures (an object is handed to startFixtures, e.g. { answer }).
// The returned handle collects stdout and stderr and is stopped with stop().
export async function startSite({ env = {}, argv0, wait = true, stdio, fixtures = true } = {}) {
  const fake = fixtures ? await startFixtures({ binary, ...(fixtures === true ? {} : fixtures) }) : null;
  const child = spawn(binary, [], {
    env: { ...process.env, ...(fake ? fake.env : {}), ...env },
    argv0,
    stdio: stdio || ['ignore', 'pipe', 'pipe'],
  });
  const site = {
    child,
    stdout: Buffer.alloc(0),
    stderr: Buffer.alloc(0),
    // The fixtures go with the process, so that no test leaves servers behind.
    // 'close' rather than 'exit': only then has all of stdout and stderr been read.
    exited: new Promise((resolve) => child.on('close', async (code, signal) => {
      await fake?.close();
      resolve({ code, signal });
    })),
    fixtures: fake,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return site.exited;
    },
  };
  child.stdout?.on('data', (d) => { site.stdout = Buffer.concat([site.stdout, d]); });
  child.stderr?.on('data', (d) => { site.stderr = Buffer.concat([site.stderr, d]); });
  if (wait) {
    const failed = site.exited.then(({ code }) => {
      throw new Error(`site exited with ${code}: ${site.stderr}`);
    });
    await Promise.race([waitForPort(), failed]);
    failed.catch(() => {});
  }
  return site;
}

// Sends |bytes| on a fresh connection and resolves with everything received until the peer
// closes or |idleMs| pass without data.
export function exchange(bytes, { idleMs = 1000, host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host, port }, () => socket.write(bytes));
    let closed = false;
    const finish = () => resolve({ data: Buffer.concat(chunks), closed });
    let timer = setTimeout(() => { socket.destroy(); finish(); }, idleMs);
    socket.on('data', (d) => {
      chunks.push(d);
      clearTimeout(timer);
      timer = setTimeout(() => { socket.destroy(); finish(); }, idleMs);
    });
    socket.on('end', () => { closed = true; });
    socket.on('close', () => { clearTimeout(timer); closed = true; finish(); });
    socket.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
  });
}

// Splits one raw HTTP/1.x answer into its status line, ordered headers and the rest.
export function parseHead(data) {
  const text = data.toString('latin1');
  const end = text.indexOf('\r\n\r\n');
  const [statusLine, ...lines] = text.slice(0, end).split('\r\n');
  const headers = lines.map((l) => {
    const colon = l.indexOf(':');
    return [l.slice(0, colon), l.slice(colon + 1).trim()];
  });
  return { statusLine, headers, rest: data.subarray(end + 4) };
}

// Decodes a chunked body; returns the body and whatever follows the last chunk.
export function dechunk(buffer) {
  const parts = [];
  let at = 0;
  for (;;) {
    const lineEnd = buffer.indexOf('\r\n', at);
    const size = parseInt(buffer.subarray(at, lineEnd).toString('latin1'), 16);
    at = lineEnd + 2;
    if (size === 0) return { body: Buffer.concat(parts), rest: buffer.subarray(at + 2) };
    parts.push(buffer.subarray(at, at + size));
    at += size + 2;
  }
}
