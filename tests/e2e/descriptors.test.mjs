// Running out of descriptors: with every descriptor the server may open held by idle connections,
// a fresh client still gets its answer, because idle connections are closed to make room, oldest
// first; a connection in the middle of a request is never among them. Each case fills the server
// with one kind of idle connection and keeps a queue of them waiting behind, ahead of the fresh
// clients. The deadline only tells a lockout from an answer; how soon the answer comes is measured
// in bench/connections.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http2 from 'node:http2';
import net from 'node:net';
import { startSite, port } from './lib/site.mjs';
import { Connection, inBatches, raiseDescriptorLimit } from './lib/load.mjs';
import { preface, frame, DATA, HEADERS, SETTINGS, END_STREAM, END_HEADERS } from './lib/frames.mjs';

// Connections the server has room for, and how many more wait in its accept queue.
const room = 200;
const queued = 300;
const deadlineMs = 5000;

const clientStart = Buffer.concat([Buffer.from(preface), frame(SETTINGS, 0, 0)]);
// :method GET (or POST), :scheme http, :path / from the static table, then :authority x.
const getRoot = Buffer.from([0x82, 0x86, 0x84, 0x01, 0x01, 0x78]);
const postRoot = Buffer.from([0x83, 0x86, 0x84, 0x01, 0x01, 0x78]);
const page = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n';

// What each kind of idle connection sends before it falls silent.
const idleKinds = [
  ['HTTP/1.1 keep-alive connections after an answer', Buffer.from(page)],
  ['HTTP/2 connections after an answer', Buffer.concat([clientStart, frame(HEADERS, END_STREAM | END_HEADERS, 1, getRoot)])],
  ['connections that never send a byte', Buffer.alloc(0)],
];

// Connections in the middle of a request: opened first, so they are the oldest of all, and each
// finished only after the fresh clients are answered. |answered| tells their answer in what came back.
const busyKinds = [
  ['an HTTP/1.1 request whose header is not complete', Buffer.from('GET / HTTP/1.1\r\nHost: x\r\n'), Buffer.from('\r\n'),
    (data) => /^HTTP\/1\.1 200 /.test(data.toString('latin1'))],
  ['an HTTP/2 stream whose body has not come', Buffer.concat([clientStart, frame(HEADERS, END_HEADERS, 1, postRoot)]),
    frame(DATA, END_STREAM, 1, Buffer.from('a')), (data) => headersFrameOn(data, 1)],
];

function headersFrameOn(data, streamId) {
  for (let at = 0; at + 9 <= data.length; at += 9 + data.readUIntBE(at, 3)) {
    if (data[at + 3] === HEADERS && (data.readUInt32BE(at + 5) & 0x7fffffff) === streamId) return true;
  }
  return false;
}

// A raw connection that sends |bytes| and keeps what comes back.
function hold(bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      held.connected = true;
      if (bytes.length) socket.write(bytes);
      resolve(held);
    });
    const held = { socket, received: Buffer.alloc(0), connected: false, closed: false };
    socket.on('data', (d) => { held.received = Buffer.concat([held.received, d]); });
    socket.on('close', () => { held.closed = true; });
    socket.on('error', (e) => { if (!held.connected) reject(e); });
  });
}

function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function freshHttp1() {
  const c = await Connection.open();
  try {
    const [answer] = await c.request(page);
    return answer?.status;
  } finally {
    c.close();
  }
}

function freshHttp2() {
  return new Promise((resolve, reject) => {
    const client = http2.connect(`http://127.0.0.1:${port}`);
    client.on('error', reject);
    const request = client.request({ ':path': '/' });
    request.on('response', (headers) => {
      resolve(headers[':status']);
      client.destroy();
    });
    request.on('error', reject);
    request.end();
  });
}

async function waitFor(condition, what) {
  for (let i = 0; i < 500; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`${what} did not happen`);
}

raiseDescriptorLimit(process.pid, 4 * (room + queued) + 1024);

for (const [kind, bytes] of idleKinds) {
  test(`at the descriptor limit, held by ${kind}, fresh HTTP/1.1 and HTTP/2 clients are answered`, async () => {
    const site = await startSite();
    const sockets = [];
    try {
      const pid = site.child.pid;
      const limit = fs.readdirSync(`/proc/${pid}/fd`).length + room;
      execFileSync('prlimit', ['--pid', String(pid), `--nofile=${limit}:${limit}`]);

      const busy = [];
      for (const [name, start, rest, answered] of busyKinds) busy.push({ name, rest, answered, held: await hold(start) });
      sockets.push(...busy.map((b) => b.held.socket));
      // All of them connected, so the fresh clients queue behind the last one.
      const idle = await inBatches(Array.from({ length: room + queued }), 50, () => hold(bytes));
      sockets.push(...idle.map((h) => h.socket));

      const [one, two] = await Promise.all([
        within(deadlineMs, freshHttp1(), 'a fresh HTTP/1.1 client'),
        within(deadlineMs, freshHttp2(), 'a fresh HTTP/2 client'),
      ]);
      assert.equal(one, 200);
      assert.equal(two, 200);

      for (const b of busy) {
        assert.equal(b.held.closed, false, `${b.name}: closed`);
        b.held.socket.write(b.rest);
      }
      for (const b of busy) await waitFor(() => b.answered(b.held.received), `${b.name}: the answer`);
    } finally {
      for (const s of sockets) s.destroy();
      await site.stop();
    }
  });
}
