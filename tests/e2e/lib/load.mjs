// Many keep-alive connections for the load tests and benchmarks: open them, send a request on
// each, wait for every answer, and raise the descriptor limits that this takes.
import { execFileSync } from 'node:child_process';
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
// with its last chunk, any other answer (HTTP/1.0, HEAD, the layer's refusals) with the close.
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
