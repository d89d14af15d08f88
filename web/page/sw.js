// The page's service worker: the page's own files are kept in a cache, so the page starts
// without the network (installed or not). Every request goes to the network first, so a
// rebuilt page is seen at once, and the cache follows it; only when the network fails is the
// cached copy used. Requests to other origins are left alone.
'use strict';
const CACHE = 'tvwriter-page';
const FILES = ['./', 'index.html', 'style.css', 'keymap.js', 'card.js', 'card_store.js', 'osk.js', 'page.js',
               'tvwriter.js', 'tvwriter.wasm', 'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const request = e.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  e.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const cached = await cache.match(request, { ignoreSearch: true });
      if (cached) return cached;
      throw error;
    }
  })());
});
