// The card kept in the browser (IndexedDB): its size and generation in 'meta', and every
// chunk of it that was ever written or held anything in 'chunks', keyed [generation, chunk].
// Chunks the machine writes go in a transaction of their own after the frame that wrote them,
// so a saved file survives a reload or a closed tab. A new card is written under the next
// generation, chunk group by chunk group; one last transaction switches the meta record to it
// and deletes the old generation, so the kept card is whole at every moment: the old one until
// the switch, the new one after it.
'use strict';

class TvwCardStore {
  static open() {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open('tvwriter', 2);
      request.onupgradeneeded = (e) => {
        const db = request.result;
        if (e.oldVersion < 1) db.createObjectStore('meta');
        db.createObjectStore('chunks');
        if (e.oldVersion === 1) TvwCardStore.migrateBlocks(request.transaction);
      };
      request.onsuccess = () => resolve(new TvwCardStore(request.result));
      request.onerror = () => reject(request.error);
    });
  }

  // The first version of the store kept one object per 512-byte block: they become chunks.
  static migrateBlocks(tx) {
    const chunks = new Map();
    tx.objectStore('meta').get('card').onsuccess = (e) => {
      const meta = e.target.result;
      if (!meta) return tx.db.deleteObjectStore('blocks');
      tx.objectStore('blocks').openCursor().onsuccess = (c) => {
        const cursor = c.target.result;
        if (cursor) {
          const index = Math.floor(cursor.key * TVW_BLOCK / TVW_CHUNK);
          if (!chunks.has(index)) chunks.set(index, new Uint8Array(TVW_CHUNK));
          chunks.get(index).set(new Uint8Array(cursor.value), cursor.key * TVW_BLOCK % TVW_CHUNK);
          return cursor.continue();
        }
        for (const [index, chunk] of chunks) tx.objectStore('chunks').put(chunk, [0, index]);
        tx.objectStore('meta').put({ bytes: meta.bytes, generation: 0 }, 'card');
        tx.db.deleteObjectStore('blocks');
      };
    };
  }

  constructor(db) {
    this.db = db;
    this.copy = false;       // another tab keeps the card: this one writes nothing
    this.card = null;        // the kept card (a TvwCard) as loaded or last replaced
    this.generation = null;  // its generation; null while there is none
    this.pending = 0;        // write transactions not yet committed
    this.failure = null;     // the last write's fault, shown on the page
  }

  // The kept card (a TvwCard), or null when this browser has none yet. Its chunks come a
  // group at a time, so that a card full of data does not stop the page while it loads.
  async load() {
    const meta = await TvwCardStore.request(this.db.transaction(['meta']).objectStore('meta').get('card'));
    if (!meta) return null;
    const chunks = new Map();
    for (let from = 0; ;) {
      const store = this.db.transaction(['chunks']).objectStore('chunks');
      const range = IDBKeyRange.bound([meta.generation, from], [meta.generation, Infinity]);
      const [keys, values] = await Promise.all([TvwCardStore.request(store.getAllKeys(range, 256)),
                                                TvwCardStore.request(store.getAll(range, 256))]);
      keys.forEach((key, i) => chunks.set(key[1], values[i]));
      if (keys.length < 256) break;
      from = keys[keys.length - 1][1] + 1;
    }
    this.generation = meta.generation;
    if (!this.copy) this.dropOtherGenerations();
    this.card = new TvwCard(meta.bytes, chunks);
    return this.card;
  }

  // What a replacement cut short left behind.
  dropOtherGenerations() {
    const tx = this.db.transaction(['chunks'], 'readwrite');
    tx.objectStore('chunks').delete(IDBKeyRange.upperBound([this.generation], true));
    tx.objectStore('chunks').delete(IDBKeyRange.lowerBound([this.generation + 1]));
  }

  // Makes `card` the kept card; true when it is kept. Until then the kept card stays as it
  // was (and takes the writes of a machine that still runs on it).
  async replace(card) {
    if (this.copy) return true;
    const next = this.generation === null ? 0 : this.generation + 1;
    const indices = [...card.chunks.keys()];
    card.takeDirty();  // every chunk goes now; what the machine writes meanwhile, after the switch
    // A replacement cut short earlier in this tab left chunks under `next`: they would come
    // back as the new card's where it holds none.
    const clear = this.db.transaction(['chunks'], 'readwrite');
    clear.objectStore('chunks').delete(IDBKeyRange.lowerBound([next]));
    if (!(await this.track(clear))) return false;
    for (let first = 0; first < indices.length; first += 64) {
      const tx = this.db.transaction(['chunks'], 'readwrite');
      for (const index of indices.slice(first, first + 64)) tx.objectStore('chunks').put(card.chunks.get(index), [next, index]);
      if (!(await this.track(tx))) return false;
    }
    const tx = this.db.transaction(['meta', 'chunks'], 'readwrite');
    tx.objectStore('meta').put({ bytes: card.size, generation: next }, 'card');
    tx.objectStore('chunks').delete(IDBKeyRange.upperBound([next], true));
    if (!(await this.track(tx))) return false;
    this.card = card;
    this.generation = next;
    this.failure = null;
    return this.put(card);
  }

  // Stores the chunks of the kept card written since the last call (another card: nothing).
  async put(card) {
    if (this.copy || card !== this.card || card.dirty.size === 0) return true;
    const tx = this.db.transaction(['chunks'], 'readwrite');
    const taken = card.takeDirty();
    for (const index of taken) tx.objectStore('chunks').put(card.chunks.get(index), [this.generation, index]);
    const ok = await this.track(tx);
    if (!ok) taken.forEach((index) => card.dirty.add(index));  // tried again with the next write
    return ok;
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

  static request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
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
