// The card kept in the browser (IndexedDB), block by block: the image's size, and every block
// that was ever written or held anything. Blocks never stored are zero. Each write goes in a
// transaction of its own as soon as the machine has written the blocks, so a saved file
// survives a reload or a closed tab.
'use strict';
const TVW_BLOCK = 512;

class TvwCardStore {
  static open() {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open('tvwriter', 1);
      request.onupgradeneeded = () => {
        request.result.createObjectStore('meta');
        request.result.createObjectStore('blocks');
      };
      request.onsuccess = () => resolve(new TvwCardStore(request.result));
      request.onerror = () => reject(request.error);
    });
  }

  constructor(db) {
    this.db = db;
    this.copy = false;    // another tab keeps the card: this one writes nothing
    this.pending = 0;     // write transactions not yet committed
    this.failure = null;  // the last write's fault, shown on the page
  }

  // The stored image, or null when this browser has none yet.
  load() {
    return new Promise((resolve, reject) => {
      const tx = this.db.transaction(['meta', 'blocks'], 'readonly');
      let image = null;
      tx.objectStore('meta').get('card').onsuccess = (e) => {
        const meta = e.target.result;
        if (!meta) return;
        image = new Uint8Array(meta.bytes);
        tx.objectStore('blocks').openCursor().onsuccess = (c) => {
          const cursor = c.target.result;
          if (!cursor) return;
          if (cursor.key * TVW_BLOCK < image.length) image.set(new Uint8Array(cursor.value), cursor.key * TVW_BLOCK);
          cursor.continue();
        };
      };
      tx.oncomplete = () => resolve(image);
      tx.onerror = () => reject(tx.error);
    });
  }

  // Replaces the stored card with `image` (its blocks that are not all zero).
  replace(image) {
    if (this.copy) return Promise.resolve(true);
    const tx = this.db.transaction(['meta', 'blocks'], 'readwrite');
    const blocks = tx.objectStore('blocks');
    blocks.clear();
    tx.objectStore('meta').put({ bytes: image.length }, 'card');
    for (let b = 0, n = image.length / TVW_BLOCK; b < n; b++) {
      const block = image.subarray(b * TVW_BLOCK, (b + 1) * TVW_BLOCK);
      if (block.some((x) => x !== 0)) blocks.put(block.slice().buffer, b);
    }
    return this.track(tx);
  }

  // Stores blocks that the machine wrote: [[number, Uint8Array of 512], ...].
  put(written) {
    if (this.copy) return Promise.resolve(true);
    const tx = this.db.transaction(['blocks'], 'readwrite');
    const blocks = tx.objectStore('blocks');
    for (const [number, bytes] of written) blocks.put(bytes.slice().buffer, number);
    return this.track(tx);
  }

  track(tx) {
    this.pending++;
    return new Promise((resolve) => {
      tx.oncomplete = () => { this.pending--; resolve(true); };
      tx.onerror = tx.onabort = () => {
        this.pending--;
        this.failure = String(tx.error);
        resolve(false);
      };
    });
  }
}

// Only one tab keeps the card: resolves true in the tab that holds the lock until it closes,
// false in another, which then runs on a copy, so that two machines never write one card.
function tvwHoldCardLock() {
  if (!navigator.locks) return Promise.resolve(true);
  return new Promise((resolve) => {
    navigator.locks.request('tvwriter-card', { ifAvailable: true }, (lock) => {
      resolve(lock !== null);
      return lock ? new Promise(() => {}) : undefined;
    });
  });
}
