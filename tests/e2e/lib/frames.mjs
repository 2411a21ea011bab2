// Hand-made HTTP/2 frames, for input that real clients never send.

export const preface = 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n';
export const DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, PING = 6, GOAWAY = 7, CONTINUATION = 9;
export const END_STREAM = 1, END_HEADERS = 4;

// Returns one frame: the nine-byte head and |payload|.
export function frame(type, flags, streamId, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(streamId, 5);
  return Buffer.concat([head, payload]);
}
