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

// One keep-alive connection that sends requests and counts the answers that come back complete.
// |isComplete| tells where the answers in the bytes received so far end; it returns how many.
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

  // Sends |bytes| and resolves with the bytes of the answers once |answers| more are complete.
  async request(bytes, answers, countAnswers) {
    const start = this.received.length;
    this.socket.write(bytes);
    while (countAnswers(this.received.subarray(start)) < answers) {
      if (this.closed) throw new Error('the server closed a keep-alive connection');
      await new Promise((resolve) => this.waiters.push(resolve));
    }
    const answer = this.received.subarray(start);
    this.received = Buffer.alloc(0);
    return answer;
  }

  close() { this.socket.destroy(); }
}

// Counts the complete chunked answers in |bytes| whose bodies never hold a line end followed by
// "0" and a blank line (the site's uncompressed texts).
export const chunkedAnswers = (bytes) => {
  let count = 0;
  for (let at = bytes.indexOf('\r\n0\r\n\r\n'); at >= 0; at = bytes.indexOf('\r\n0\r\n\r\n', at + 7)) count++;
  return count;
};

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

// Splits standard output after the start-up line into whole log entries; throws where the text is
// not a sequence of whole entries (two entries interleaved, or one cut short).
export function logEntries(stdout) {
  const text = stdout.toString('latin1');
  const startLine = 'Setting phasers to stun... (port 8080) (ctrl-c to quit)\n';
  if (!text.startsWith(startLine)) throw new Error('standard output does not open with the start-up line');
  const entries = [];
  entry.lastIndex = startLine.length;
  while (entry.lastIndex < text.length) {
    const at = entry.lastIndex;
    const m = entry.exec(text);
    if (!m) throw new Error(`no whole log entry at byte ${at}: ${JSON.stringify(text.slice(at, at + 200))}`);
    entries.push(m[0]);
  }
  return entries;
}
