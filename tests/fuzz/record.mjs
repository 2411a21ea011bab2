// Preloaded into the end-to-end tests by seed.sh (node --import): keeps every byte stream that
// a test sends to port 8080, one file per connection, as seeds for the request fuzzer.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const dir = process.env.FUZZ_RECORD_DIR;
const write = net.Socket.prototype.write;

function keep(socket) {
  const bytes = Buffer.concat(socket.fuzzRecord);
  // The fuzzer reads at most 64 KiB (run.sh); a longer stream would only be cut short.
  if (bytes.length === 0 || bytes.length >= 65536) return;
  // The fuzzer reads its first byte as the way to cut the stream; 0xff sends it in one piece.
  const seed = Buffer.concat([Buffer.from([0xff]), bytes]);
  const name = crypto.createHash('sha1').update(seed).digest('hex');
  fs.writeFileSync(path.join(dir, name), seed);
}

if (dir) {
  fs.mkdirSync(dir, { recursive: true });
  net.Socket.prototype.write = function record(chunk, encoding, ...rest) {
    if (this.remotePort === 8080 && chunk != null && typeof chunk !== 'function') {
      if (!this.fuzzRecord) {
        this.fuzzRecord = [];
        this.once('close', () => keep(this));
      }
      this.fuzzRecord.push(Buffer.from(chunk, typeof encoding === 'string' ? encoding : undefined));
    }
    return write.call(this, chunk, encoding, ...rest);
  };
}
