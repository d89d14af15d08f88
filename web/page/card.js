// The card on the page: its bytes in chunks of 64 KiB, only those that were ever written or
// held anything (the rest read as zeros), so a 1 GiB card that holds a few files costs a few
// chunks. The same object goes from one power-on to the next, into the browser's storage
// chunk by chunk, and out as a download, without ever being copied whole on the main thread.
'use strict';
const TVW_BLOCK = 512;
const TVW_CHUNK = 64 * 1024;
const TVW_MAX_CARD_BYTES = 1 << 30;

class TvwCard {
  constructor(size, chunks = new Map()) {
    this.size = size;
    this.chunks = chunks;    // chunk number -> Uint8Array(TVW_CHUNK)
    this.dirty = new Set();  // chunks written since the store last took them
  }

  // Reads `length` bytes at `position` into `out` (a Uint8Array view) from `offset` on.
  read(out, offset, length, position) {
    length = Math.max(0, Math.min(length, this.size - position));
    for (let done = 0; done < length;) {
      const index = Math.floor((position + done) / TVW_CHUNK), at = (position + done) % TVW_CHUNK;
      const n = Math.min(length - done, TVW_CHUNK - at);
      const chunk = this.chunks.get(index);
      if (chunk) out.set(chunk.subarray(at, at + n), offset + done);
      else out.fill(0, offset + done, offset + done + n);
      done += n;
    }
    return length;
  }

  write(bytes, position) {
    for (let done = 0; done < bytes.length;) {
      const index = Math.floor((position + done) / TVW_CHUNK), at = (position + done) % TVW_CHUNK;
      const n = Math.min(bytes.length - done, TVW_CHUNK - at);
      let chunk = this.chunks.get(index);
      if (!chunk) this.chunks.set(index, (chunk = new Uint8Array(TVW_CHUNK)));
      chunk.set(bytes.subarray(done, done + n), at);
      this.dirty.add(index);
      done += n;
    }
  }

  takeDirty() {
    const taken = [...this.dirty];
    this.dirty.clear();
    return taken;
  }

  // The image as a Blob for a download, built a few MiB at a time between the page's other
  // work: chunks never written are one shared zero Blob, which the browser does not copy.
  async toBlob(yieldToPage) {
    const zero = new Blob([new Uint8Array(TVW_CHUNK)]);
    const parts = [];
    const count = Math.ceil(this.size / TVW_CHUNK);
    for (let first = 0; first < count; first += 256) {
      const group = [];
      for (let index = first; index < Math.min(count, first + 256); index++) {
        const chunk = this.chunks.get(index);
        const n = Math.min(TVW_CHUNK, this.size - index * TVW_CHUNK);
        if (chunk) group.push(chunk.subarray(0, n));
        else group.push(n === TVW_CHUNK ? zero : zero.slice(0, n));
      }
      parts.push(new Blob(group));
      await yieldToPage();
    }
    return new Blob(parts, { type: 'application/octet-stream' });
  }

  // Keeps the chunks of `bytes` (at `position` of the card) that hold anything.
  keepBytes(bytes, position) {
    for (let at = 0; at < bytes.length; at += TVW_CHUNK) {
      const part = bytes.subarray(at, Math.min(bytes.length, at + TVW_CHUNK));
      if (tvwAllZero(part)) continue;
      const chunk = new Uint8Array(TVW_CHUNK);
      chunk.set(part);
      this.chunks.set((position + at) / TVW_CHUNK, chunk);
    }
  }

  // A card from a file (a Blob), read a few MiB at a time.
  static async fromFile(file) {
    const card = new TvwCard(file.size);
    const step = 64 * TVW_CHUNK;
    for (let start = 0; start < file.size; start += step)
      card.keepBytes(new Uint8Array(await file.slice(start, Math.min(file.size, start + step)).arrayBuffer()), start);
    return card;
  }
}

function tvwAllZero(bytes) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
  for (let i = 0; i < words.length; i++) if (words[i] !== 0) return false;
  for (let i = words.length * 4; i < bytes.length; i++) if (bytes[i] !== 0) return false;
  return true;
}

// Puts `card` into the module's file system at `path` as a file whose reads and writes go to
// the card's chunks (the firmware's card model opens it as any image file, to read and write
// in place). The module hands over views of its memory, signed or not: the bytes are taken as
// they are.
function tvwMountCard(FS, path, card) {
  const node = FS.create(path);
  const file = node.stream_ops;
  node.usedBytes = card.size;  // what the file system reports as its size
  node.stream_ops = Object.assign({}, file, {
    read(stream, buffer, offset, length, position) {
      return card.read(new Uint8Array(buffer.buffer, buffer.byteOffset), offset, length, position);
    },
    write(stream, buffer, offset, length, position) {
      length = Math.max(0, Math.min(length, card.size - position));  // a card does not grow
      card.write(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length), position);
      return length;
    },
  });
}
