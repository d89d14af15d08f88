// The page's service worker: the page's own files are kept in a cache, so the page starts
// without the network (installed or not). Every request goes to the network first, so a
// rebuilt page is seen at once, and the cache follows it; only when the network fails is the
// cached copy used. Other requests (other files, other origins) are left alone.
'use strict';
const CACHE = 'tvwriter-page';
const FILES = ['./', 'index.html', 'style.css', 'keymap.js', 'card.js', 'card_store.js', 'osk.js', 'page.js',
               'batch_worker.js', 'tvwriter.js', 'tvwriter.wasm', 'tvwriter-batch.js', 'tvwriter-batch.wasm',
               'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  const name = url.pathname.slice(new URL(self.registration.scope).pathname.length) || './';
  if (e.request.method !== 'GET' || url.origin !== self.location.origin || !FILES.includes(name)) return;
  e.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(e.request);
      if (response.ok) await cache.put(name, response.clone());  // one copy of each file, whatever its query
      return response;
    } catch (error) {
      const cached = await cache.match(name);
      if (cached) return cached;
      throw error;
    }
  })());
});
