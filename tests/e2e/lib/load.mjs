// Many keep-alive connections for the load tests and benchmarks: open them, send a request on
// each, wait for every answer, and raise the descriptor limits that this takes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

// Raises the soft and hard limit on open descriptors of process |pid| to at least |count|.
// Only the test raises them; the server runs with whatever limit it is given.
export function raiseDescriptorLimit(pid, count) {
  const [soft, hard] = execFileSync('prlimit', ['--pid', String(pid), '--nofile', '--noheadings', '--raw', '--output=SOFT,HARD'])
    .toString().trim().split(/\s+/).map((v) => (v === 'unlimited' ? Infinity : Number(v)));
  if (soft >= count) return;
  const newHard = Math.max(hard, count);
  try {
    execFileSync('prlimit', ['--pid', String(pid), `--nofile=${count}:${newHard === Infinity ? 'unlimited' : newHard}`]);
  } catch (e) {
    throw new Error(`cannot raise the descriptor limit of ${pid} to ${count} (hard limit ${hard}): ${e.message}`);
  }
}

// Splits |bytes| into the whole HTTP/1.x answers they hold, in order: a chunked answer ends
// with its last chunk, one with a Content-Length after that many bytes, any other answer
// (HTTP/1.0, HEAD, the layer's refusals) with the close.
// Returns [{ status, head, body, end }] for the answers that are complete.
export function splitAnswers(bytes, closed = false) {
  const answers = [];
  let at = 0;
  for (;;) {
    const headEnd = bytes.indexOf('\r\n\r\n', at);
    if (headEnd < 0) return answers;
    const head = bytes.subarray(at, headEnd).toString('latin1');
    const status = Number(head.slice(9, 12));
    let p = headEnd + 4;
    if (!/\r\nTransfer-Encoding: chunked\r\n/i.test(head + '\r\n')) {
      // Another server's answer may state its length (the benchmark's nginx does).
      const length = /\r\nContent-Length: *(\d+)/i.exec(head);
      if (length && !/^HEAD /.test(head)) {
        const end = p + Number(length[1]);
        if (bytes.length < end) return answers;
        answers.push({ status, head, body: bytes.subarray(p, end), end });
        at = end;
        continue;
      }
      if (!closed) return answers;
      answers.push({ status, head, body: bytes.subarray(p), end: bytes.length });
      return answers;
    }
    const parts = [];
    for (;;) {
      const lineEnd = bytes.indexOf('\r\n', p);
      if (lineEnd < 0) return answers;
      const size = parseInt(bytes.subarray(p, lineEnd).toString('latin1'), 16);
      if (bytes.length < lineEnd + 2 + size + 2) return answers;
      parts.push(bytes.subarray(lineEnd + 2, lineEnd + 2 + size));
      p = lineEnd + 2 + size + 2;
      if (size === 0) break;
    }
    answers.push({ status, head, body: Buffer.concat(parts), end: p });
    at = p;
  }
}

// One keep-alive connection that sends requests and waits for their answers.
export class Connection {
  constructor(socket) {
    this.socket = socket;
    this.received = Buffer.alloc(0);
    this.closed = false;
    this.waiters = [];
    socket.on('data', (d) => {
      this.received = this.received.length ? Buffer.concat([this.received, d]) : d;
      this.wake();
    });
    socket.on('close', () => { this.closed = true; this.wake(); });
    socket.on('error', () => {});
  }

  static open({ host = '127.0.0.1', port = 8080 } = {}) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port }, () => resolve(new Connection(socket)));
      socket.once('error', reject);
    });
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  // Sends |bytes| and resolves with the next |count| answers (see splitAnswers); fewer when the
  // server closes first.
  async request(bytes, count = 1) {
    this.socket.write(bytes);
    for (;;) {
      const answers = splitAnswers(this.received, this.closed);
      if (answers.length >= count || this.closed) {
        const taken = answers.slice(0, count);
        if (taken.length) this.received = this.received.subarray(taken.at(-1).end);
        return taken;
      }
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }

  close() { this.socket.destroy(); }
}

// Runs |work| over |items| with at most |width| at a time; resolves with the results in order.
export async function inBatches(items, width, work) {
  const results = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, lane));
  return results;
}

// One whole request-log entry, as the log writes it for a request without line ends of its own.
const white = (label) => `\\x1b\\[37m {2}${label}: \\x1b\\[0m`;
const entry = new RegExp(
  `\\x1b\\[3\\dm[A-Za-z]+\\x1b\\[0m [^\\n]*\\n(?:${white('Params')}[^\\n]*\\n)?(?:${white('Request Body')}[^\\n]*\\n)?` +
  `${white('Accept')}[^\\n]*\\n${white('Status')}\\x1b\\[3\\dm\\d{3} [^\\x1b\\n]*\\x1b\\[0m -?\\d+(?:\\.\\d+)?s\\n`, 'y');

export const startLine = 'Setting phasers to stun... (port 8080) (ctrl-c to quit)\n';

// Reads whole log entries from |text| starting at |at| and hands each to |onEntry|; returns
// where the first thing that is no whole entry begins (text.length when all of it was).
export function scanLogEntries(text, at, onEntry) {
  entry.lastIndex = at;
  while (entry.lastIndex < text.length) {
    const m = entry.exec(text);
    if (!m) return at;
    onEntry(m[0]);
    at = entry.lastIndex;
  }
  return at;
}

// Splits standard output after the start-up line into whole log entries; throws where the text is
// not a sequence of whole entries (two entries interleaved, or one cut short).
export function logEntries(stdout) {
  const text = stdout.toString('latin1');
  if (!text.startsWith(startLine)) throw new Error('standard output does not open with the start-up line');
  const entries = [];
  const end = scanLogEntries(text, startLine.length, (e) => entries.push(e));
  if (end < text.length) throw new Error(`no whole log entry at byte ${end}: ${JSON.stringify(text.slice(end, end + 200))}`);
  return entries;
}

// The soak's mixed load: [name, request bytes, expected status, the log's request line (none for
// a request the HTTP layer refuses), whether the answer is gzipped, whether the server ends the
// connection after it (HTTP/1.0, HEAD, close, a body too long to skip, a refusal); then the lane
// connects anew, as the server says so by closing alone.
const form = 'x=1&y=%41';
const big = 'b'.repeat(20000);
export const mixedRequests = [
  ['page', 'GET / HTTP/1.1\r\nHost: x\r\n\r\n', 200, 'GET /', false, false],
  ['page gzip', 'GET / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n', 200, 'GET /', true, false],
  ['favicon gzip', 'GET /favicon.ico/ HTTP/1.1\r\nHost: x\r\nAccept-Encoding: deflate, gzip\r\n\r\n', 404, 'GET /favicon.ico/', true, false],
  ['favicon', 'GET //favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n', 404, 'GET //favicon.ico', false, false],
  ['fallback with a query', 'GET /x/y?a=1&b HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\n\r\n', 405, 'GET /x/y', false, false],
  ['form post', `POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n\r\n${form}`,
    405, 'POST /form', false, false],
  ['3,000-byte post gzip', `POST /upload HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nContent-Length: 3000\r\n\r\n${'u'.repeat(3000)}`,
    405, 'POST /upload', true, false],
  ['chunked post', 'PUT /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n', 405, 'PUT /chunked', false, false],
  ['post over the flush', `POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: ${big.length}\r\n\r\n${big}`, 405, 'POST /big', false, true],
  ['head', 'HEAD / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n', 405, 'HEAD /', true, true],
  ['HTTP/1.0 page', 'GET / HTTP/1.0\r\n\r\n', 200, 'GET /', false, true],
  ['close', 'DELETE /item HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', 405, 'DELETE /item', false, true],
  ['malformed', 'GET / HTTP/1.1\r\nHost x\r\n\r\n', 400, null, false, true],
];

// Runs |lanes| connections side by side for |durationMs|, each sending the mixed requests in
// turn (each lane from its own starting point) and checking every answer; |pauseMs| between a
// lane's requests scales the rate down. Resolves with { sent, answers, failures }: |sent| counts
// the log request lines that the routes must have logged.
export async function mixedLoad({ lanes, durationMs, pauseMs = 0, gunzip }) {
  const until = Date.now() + durationMs;
  const sent = new Map();
  const failures = [];
  let answers = 0;
  const fail = (message) => { if (failures.push(message) > 20) failures.length = 20; };
  const lane = async (index) => {
    let connection = null;
    for (let n = index; Date.now() < until; n++) {
      const [name, bytes, status, logLine, gzipped, ends] = mixedRequests[n % mixedRequests.length];
      try {
        connection ??= await Connection.open();
        const [answer] = await connection.request(bytes, 1);
        if (logLine) sent.set(logLine, (sent.get(logLine) || 0) + 1);
        if (!answer) { fail(`${name}: no answer`); connection.close(); connection = null; continue; }
        answers++;
        if (answer.status !== status) fail(`${name}: status ${answer.status}`);
        const encoded = /\r\nContent-Encoding: gzip\r\n/.test(answer.head + '\r\n');
        if (encoded !== gzipped) fail(`${name}: Content-Encoding ${encoded ? 'present' : 'missing'}`);
        if (encoded && answer.body.length) gunzip(answer.body);
        if (ends || connection.closed) {
          connection.close();
          connection = null;
        }
      } catch (e) {
        fail(`${name}: ${e.message}`);
        connection?.close();
        connection = null;
      }
      if (pauseMs) await new Promise((resolve) => setTimeout(resolve, pauseMs));
    }
    connection?.close();
  };
  await Promise.all(Array.from({ length: lanes }, (_, i) => lane(i)));
  return { sent, answers, failures };
}

// Counts the log entries of |entries| text by their request line (method and raw path).
export function countByRequestLine(counts, entryText) {
  const m = /^\x1b\[\d+m([^\x1b]*)\x1b\[0m (.*)\n/.exec(entryText);
  const line = `${m[1]} ${m[2]}`;
  counts.set(line, (counts.get(line) || 0) + 1);
}

// Returns the resident set size of process |pid| in KiB.
export function residentKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]);
}

// Reads the standard output that the server wrote to |file| and counts its log entries by request
// line; throws where the text is not the start-up line followed by whole entries, one after
// another (an entry cut short or two interleaved).
export function logFileCounts(file) {
  const counts = new Map();
  const fd = fs.openSync(file, 'r');
  const chunk = Buffer.alloc(8 << 20);
  let text = '';
  let first = true;
  let offset = 0;
  try {
    for (;;) {
      const n = fs.readSync(fd, chunk, 0, chunk.length, null);
      text += chunk.toString('latin1', 0, n);
      let at = 0;
      if (first) {
        if (!text.startsWith(startLine)) throw new Error('standard output does not open with the start-up line');
        at = startLine.length;
        first = false;
      }
      at = scanLogEntries(text, at, (e) => countByRequestLine(counts, e));
      // What is left must be the beginning of an entry that the next read completes.
      if (n === 0 || text.length - at > 4096) {
        if (at < text.length) throw new Error(`no whole log entry at byte ${offset + at}: ${JSON.stringify(text.slice(at, at + 200))}`);
        if (n === 0) return counts;
      }
      offset += at;
      text = text.slice(at);
    }
  } finally {
    fs.closeSync(fd);
  }
}
