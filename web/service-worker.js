// Keeps the site in a cache of its build, so that the page starts and plays
// with sound without a network once it has been loaded. A new build is a new
// worker (its build name differs), which takes over and drops the old cache.
'use strict';

const Build = '@BUILD@';
const Cache = `velmora-${Build}`;
const Files = [@FILES@];

self.addEventListener('install', event => {
  event.waitUntil(caches.open(Cache).then(async cache => {
    // What the page already put there (the player it loaded) is not fetched again.
    for (const file of Files) {
      if (!await cache.match(file)) await cache.add(file);
    }
  }).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => {
  event.waitUntil(caches.keys()
    .then(names => Promise.all(names.filter(name => name.startsWith('velmora-') && name !== Cache)
      .map(name => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache, the test options of an address
// aside; anything else from the network.
self.addEventListener('fetch', event => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== location.origin) return;
  event.respondWith(caches.open(Cache)
    .then(cache => cache.match(event.request, { ignoreSearch: true }))
    .then(cached => cached || fetch(event.request)));
});
